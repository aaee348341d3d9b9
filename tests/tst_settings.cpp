/*
 * Tests the settings dialog through the small Dialog wrapper, which builds it over scripted
 * prompts and a fake autostart and fills its site list directly. Each test queues the answers to
 * the dialog's questions before it clicks, because the question is asked during the click. It then
 * checks the site list, the questions recorded and which buttons are enabled. The data-driven
 * tests pair a _data table with a slot that fetches its columns by name, and cover adding,
 * removing, moving and dragging sites, the proxy controls, the autostart box and the values round
 * trip.
 */
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "SiteListBox.h"
#include "TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace vq;

namespace {

// Members are built in declaration order, so prompts and autostart exist before dlg is given
// references to them; moving dlg above them would hand it unbuilt objects.
struct Dialog {
    explicit Dialog(const QStringList &sites = {})
        : dlg(prompts, autostart)
    {
        // Adding straight to the list widget skips the Add button, so setting up asks no
        // questions.
        dlg.ListBox1()->addItems(sites);
    }
    QStringList sites() const { return dlg.Sites(); }
    // A row of -1 leaves the list without a current item, which is how the "none selected" case is
    // made.
    void select(int row) { dlg.ListBox1()->setCurrentRow(row); }

    test::ScriptedPrompts prompts;
    test::FakeAutostart autostart;
    TFrmSettings dlg;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addSite_data();
    void addSite();
    void removeAsksFirst();
    void buttonStates_data();
    void buttonStates();
    void moveButtons();
    void dragDrop_data();
    void dragDrop();
    void dropBelowTheLastEntry();
    void proxyControls_data();
    void proxyControls();
    void startWithSessionFollowsTheEntry();
    void valuesRoundTrip();
};

void TestSettings::addSite_data()
{
    // An invalid value is turned into std::nullopt in addSite, which the scripted prompt reports
    // as a cancelled input.
    QTest::addColumn<QVariant>("answer"); // invalid: the user cancels
    QTest::addColumn<QStringList>("expected");
    // An empty refusal means no error box is expected, so only the input question is recorded.
    QTest::addColumn<QString>("refusal"); // the error shown, when the address is refused
    QTest::newRow("scheme and slash dropped") << QVariant("http://a.example/") << QStringList{"a", "a.example"} << "";
    QTest::newRow("capital scheme kept") << QVariant("HTTP://a.example/") << QStringList{"a", "HTTP://a.example"} << "";
    QTest::newRow("https kept") << QVariant("https://s.example/x/") << QStringList{"a", "https://s.example/x"} << "";
    // Only one trailing slash is removed: "b.example//" becomes "b.example/".
    QTest::newRow("one slash only") << QVariant("b.example//") << QStringList{"a", "b.example/"} << "";
    QTest::newRow("duplicates allowed") << QVariant("a") << QStringList{"a", "a"} << "";
    QTest::newRow("a query without \"=\"") << QVariant("q.example/?x") << QStringList{"a", "q.example/?x"} << "";
    QTest::newRow("cancel") << QVariant() << QStringList{"a"} << "";
    QTest::newRow("empty") << QVariant("") << QStringList{"a"} << "";
    QTest::newRow("scheme alone") << QVariant("http://") << QStringList{"a"} << "";
    // The list is kept as keys of the configuration file, which such addresses do not survive.
    QTest::newRow("query with \"=\"")
        << QVariant("http://q.example/?a=1&b=2") << QStringList{"a"}
        << "The site \"q.example/?a=1&b=2\" was not added: the personal site list cannot keep an address that "
           "contains \"=\".";
    QTest::newRow("begins with \";\"") << QVariant(";x.example") << QStringList{"a"}
                                      << "The site \";x.example\" was not added: the personal site list cannot keep "
                                         "an address that begins with \";\".";
    // The error quotes the address after it has been trimmed, so "[::1]:8080/" is reported as
    // "[::1]:8080", just as the "=" case above is reported without its scheme.
    QTest::newRow("begins with \"[\"") << QVariant("[::1]:8080/") << QStringList{"a"}
                                      << "The site \"[::1]:8080\" was not added: the personal site list cannot keep "
                                         "an address that begins with \"[\".";
}

void TestSettings::addSite()
{
    QFETCH(QVariant, answer);
    QFETCH(QStringList, expected);
    QFETCH(QString, refusal);
    Dialog d({"a"});
    d.prompts.answerInput(answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt);
    if (!refusal.isEmpty())
        d.prompts.answerButton(MsgButton::Ok);
    d.dlg.btnAdd()->click();
    QCOMPARE(d.sites(), expected);
    // One question is recorded for the input, plus one more for the error box when the address is
    // refused.
    QCOMPARE(d.prompts.asked().size(), refusal.isEmpty() ? 1 : 2);
    QCOMPARE(d.prompts.asked().at(0).caption, QStringLiteral("New site"));
    QCOMPARE(d.prompts.asked().at(0).text, QStringLiteral("Enter new site:"));
    if (!refusal.isEmpty()) {
        QCOMPARE(d.prompts.asked().at(1).caption, QStringLiteral("Error"));
        QCOMPARE(d.prompts.asked().at(1).text, refusal);
    }
}

void TestSettings::removeAsksFirst()
{
    Dialog d({"a", "b", "c"});
    d.select(1);
    QVERIFY(d.dlg.btnDelete()->isEnabled());
    // Answering No must leave the list as it was; the same question is checked below for its text
    // and its Yes/No buttons.
    d.prompts.answerButton(MsgButton::No);
    d.dlg.btnDelete()->click();
    QCOMPARE(d.sites(), QStringList({"a", "b", "c"}));
    QCOMPARE(d.prompts.asked().at(0).text, QStringLiteral("Confirm delete of b?"));
    QCOMPARE(d.prompts.asked().at(0).buttons, MsgButtons(MsgButton::Yes | MsgButton::No));
    d.prompts.answerButton(MsgButton::Yes);
    d.dlg.btnDelete()->click();
    QCOMPARE(d.sites(), QStringList({"a", "c"}));
    QVERIFY(!d.dlg.btnDelete()->isEnabled()); // nothing selected any more
    // The handler is called directly because the disabled button ignores clicks. With no selection
    // it must not ask, so the count stays at the two questions already answered.
    d.dlg.btnDeleteClick();                   // and then nothing happens
    QCOMPARE(d.prompts.asked().size(), 2);
}

void TestSettings::buttonStates_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("remove");
    // A selected row of -1 means no row is current, and then all three buttons are off.
    QTest::newRow("none selected") << 3 << -1 << false << false << false;
    QTest::newRow("first") << 3 << 0 << false << true << true;
    QTest::newRow("middle") << 3 << 1 << true << true << true;
    QTest::newRow("last") << 3 << 2 << true << false << true;
    QTest::newRow("only one") << 1 << 0 << false << false << true;
}

void TestSettings::buttonStates()
{
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(bool, up);
    QFETCH(bool, down);
    QFETCH(bool, remove);
    QStringList sites;
    // The sites are named after their rows, "0", "1", ..., only to fill the list.
    for (int i = 0; i < count; ++i)
        sites.append(QString::number(i));
    Dialog d(sites);
    d.select(selected);
    QCOMPARE(d.dlg.btnMoveUp()->isEnabled(), up);
    QCOMPARE(d.dlg.btnMoveDown()->isEnabled(), down);
    QCOMPARE(d.dlg.btnDelete()->isEnabled(), remove);
}

void TestSettings::moveButtons()
{
    Dialog d({"a", "b", "c"});
    // The handler is called directly since the button is disabled with nothing selected.
    d.dlg.btnMoveDownClick(); // nothing selected: nothing moves
    QCOMPARE(d.sites(), QStringList({"a", "b", "c"}));
    d.select(0);
    d.dlg.btnMoveDown()->click();
    QCOMPARE(d.sites(), QStringList({"b", "a", "c"}));
    // The selection follows the moved entry, so a second click moves the same entry again.
    QCOMPARE(d.dlg.ListBox1()->currentRow(), 1);
    d.dlg.btnMoveDown()->click();
    QCOMPARE(d.sites(), QStringList({"b", "c", "a"}));
    // "a" is now last, so moving down is switched off.
    QVERIFY(!d.dlg.btnMoveDown()->isEnabled());
    d.dlg.btnMoveUp()->click();
    QCOMPARE(d.sites(), QStringList({"b", "a", "c"}));
    QCOMPARE(d.dlg.ListBox1()->currentRow(), 1);
}

void TestSettings::dragDrop_data()
{
    QTest::addColumn<QStringList>("sites");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");
    const QStringList abcd{"a", "b", "c", "d"};
    // The target is the moved entry's final row. Taking "d" out of a,b,c,d leaves a,b,c, and
    // putting it in at row 1 gives a,d,b,c, with row 1 selected.
    QTest::newRow("upwards") << abcd << 3 << 1 << QStringList{"a", "d", "b", "c"} << 1;
    // Taking "a" from row 0 leaves b,c,d, and putting it in at row 2 gives b,c,a,d.
    QTest::newRow("downwards") << abcd << 0 << 2 << QStringList{"b", "c", "a", "d"} << 2;
    QTest::newRow("onto the last") << abcd << 1 << 3 << QStringList{"a", "c", "d", "b"} << 3;
    // A target one past the end, as a drop below the last entry gives, ends the same as a drop
    // onto the last entry.
    QTest::newRow("below the last") << abcd << 1 << 4 << QStringList{"a", "c", "d", "b"} << 3;
    QTest::newRow("onto itself") << abcd << 2 << 2 << abcd << 2;
    // With a single entry nothing moves and no row is selected afterwards.
    QTest::newRow("single entry") << QStringList{"a"} << 0 << 1 << QStringList{"a"} << -1;
    QTest::newRow("drag began on no entry") << abcd << -1 << 2 << abcd << -1;
}

void TestSettings::dragDrop()
{
    QFETCH(QStringList, sites);
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);
    Dialog d(sites);
    // The press records the source row that the drop then moves, so the two calls must come in
    // this order.
    d.dlg.ListBox1MouseDown(source);
    d.dlg.ListBox1DragDrop(target);
    QCOMPARE(d.sites(), expected);
    QCOMPARE(d.dlg.ListBox1()->currentRow(), selected);
    // The move buttons are only checked when the drop left a row selected.
    if (selected >= 0) {
        QCOMPARE(d.dlg.btnMoveUp()->isEnabled(), selected > 0);
        QCOMPARE(d.dlg.btnMoveDown()->isEnabled(), selected < expected.size() - 1);
    }
}

void TestSettings::dropBelowTheLastEntry()
{
    Dialog d({"a", "b"});
    // The dialog is given a size and shown so that the list has laid out its rows and
    // visualItemRect returns real geometry.
    d.dlg.resize(517, 393);
    d.dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d.dlg));
    // qobject_cast gives null if the list is not a SiteListBox, and the check below then stops the
    // test.
    auto *list = qobject_cast<SiteListBox *>(d.dlg.ListBox1());
    QVERIFY(list);
    const QRect first = list->visualItemRect(list->item(0));
    const QRect last = list->visualItemRect(list->item(1));
    QCOMPARE(list->dropIndexAt(first.center()), 0);
    QCOMPARE(list->dropIndexAt(last.center()), 1);
    // A point 20 pixels under the last row gives the entry count, here 2, which is the "below the
    // last" target of the drag-and-drop table.
    QCOMPARE(list->dropIndexAt(QPoint(last.center().x(), last.bottom() + 20)), 2);
    d.dlg.hide();
}

void TestSettings::proxyControls_data()
{
    // ie is the state the system-settings box must have after the click in proxyControls.
    QTest::addColumn<bool>("ie");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<bool>("proxyEnabled");
    QTest::addColumn<bool>("groupEnabled");
    QTest::newRow("own client, proxy on") << false << true << true << true;
    // With the program's own client the proxy box stays usable, but its group of fields is off
    // while the proxy is off.
    QTest::newRow("own client, proxy off") << false << false << true << false;
    QTest::newRow("system settings, proxy on") << true << true << false << false;
    QTest::newRow("system settings, proxy off") << true << false << false << false;
}

void TestSettings::proxyControls()
{
    QFETCH(bool, ie);
    QFETCH(bool, proxy);
    QFETCH(bool, proxyEnabled);
    QFETCH(bool, groupEnabled);
    Dialog d;
    d.dlg.cbProxy()->setChecked(proxy);
    // The box is first set to the opposite state, so that the real click below toggles it to ie
    // and runs the dialog's click handling.
    d.dlg.cbIeSettings()->setChecked(!ie);
    d.dlg.cbIeSettings()->click(); // as the user does it
    QCOMPARE(d.dlg.cbIeSettings()->isChecked(), ie);
    QCOMPARE(d.dlg.cbProxy()->isEnabled(), proxyEnabled);
    QCOMPARE(d.dlg.GroupBox1()->isEnabled(), groupEnabled);
    if (proxyEnabled) {
        // Clicking the proxy box toggles it, so the group's state flips from what the row started
        // with.
        d.dlg.cbProxy()->click();
        QCOMPARE(d.dlg.GroupBox1()->isEnabled(), !proxy);
    }
}

void TestSettings::startWithSessionFollowsTheEntry()
{
    Dialog d;
    // Each FormShow reads the autostart state again, so the box follows changes made between two
    // showings.
    d.autostart.enabled = true;
    d.dlg.FormShow();
    QVERIFY(d.dlg.cbStartWithWindows()->isChecked());
    d.autostart.enabled = false;
    d.dlg.FormShow();
    QVERIFY(!d.dlg.cbStartWithWindows()->isChecked());
}

void TestSettings::valuesRoundTrip()
{
    // The site "a.example" put in here is replaced by v.sites, as the comparison of the sites
    // further down shows.
    Dialog d({"a.example"});
    TSettingsValues v;
    v.multiplier = 3;
    v.refreshInterval = 2;
    v.useSkin = true;
    v.charts3D = false;
    v.startWithDesktop = true;
    v.closeMinimize = true;
    v.useWinInet = false;
    v.ipVersion = 6;
    v.siteSeconds = 120;
    v.proxyEnabled = true;
    v.proxyServer = QStringLiteral("proxy.example");
    v.proxyPort = QStringLiteral("3128");
    v.sites = QStringList{"b.example", "c.example/x"};
    d.dlg.SetValues(v);
    const TSettingsValues back = d.dlg.Values();
    QCOMPARE(back.multiplier, 3);
    QCOMPARE(back.refreshInterval, 2);
    QVERIFY(back.useSkin && !back.charts3D && back.startWithDesktop && back.closeMinimize);
    QVERIFY(!back.useWinInet && back.proxyEnabled);
    QCOMPARE(back.ipVersion, 6);
    // The stored value 6 picks the "IPv6 only" entry, and the seconds box shows its value with an
    // " s" suffix.
    QCOMPARE(d.dlg.cbIPVersion()->currentText(), QStringLiteral("IPv6 only"));
    QCOMPARE(back.siteSeconds, 120);
    QCOMPARE(d.dlg.seSiteSeconds()->text(), QStringLiteral("120 s"));
    QCOMPARE(back.proxyServer, QStringLiteral("proxy.example"));
    QCOMPARE(back.proxyPort, QStringLiteral("3128"));
    QCOMPARE(back.sites, v.sites);
    // The proxy group is enabled because the program's own client is used and the proxy is on.
    QVERIFY(d.dlg.GroupBox1()->isEnabled());

    // Indexes outside the lists select nothing (a stored IP version other than 4 or 6 is
    // automatic); the system's settings switch the proxy off.
    v.ipVersion = 5;
    v.siteSeconds = 0;
    v.multiplier = 9;
    v.refreshInterval = -4;
    v.useWinInet = true;
    d.dlg.SetValues(v);
    QCOMPARE(d.dlg.Values().multiplier, -1);
    QCOMPARE(d.dlg.Values().refreshInterval, -1);
    QCOMPARE(d.dlg.Values().ipVersion, 0);
    QCOMPARE(d.dlg.seSiteSeconds()->text(), QStringLiteral("No limit")); // off, as by default
    QVERIFY(!d.dlg.cbProxy()->isEnabled());
    // VQ_SAVE_PAGES=DIR keeps a picture of the dialog, to look at.
    if (qEnvironmentVariableIsSet("VQ_SAVE_PAGES")) {
        d.dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d.dlg));
        // The picture is written as settings.png inside the folder named by the variable.
        d.dlg.grab().save(qEnvironmentVariable("VQ_SAVE_PAGES") + QStringLiteral("/settings.png"));
    }

    // A fixed dialog without minimise and maximise buttons; the move buttons have a frame.
    QVERIFY(!(d.dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!d.dlg.btnMoveUp()->autoRaise());
    QVERIFY(!d.dlg.btnMoveDown()->autoRaise());
}

// QTEST_MAIN creates the application and runs each private slot in turn; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
