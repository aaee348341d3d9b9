// The About box, the product values behind it, and the help: every context's topic, the help
// window with its contents, and F1 finding the topic of what has the focus.
#include "AboutBox.h"
#include "HelpRouter.h"
#include "HelpWindow.h"
#include "PingMonitor.h"
#include "PingPage.h"
#include "ProductInfo.h"
#include "ScriptedPrompts.h"
#include "PageServer.h"
#include "TestEnvironment.h"
#include "UpdateCheck.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <QTreeView>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>
#include <QTest>
#include <QScopeGuard>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui_AboutBox.h"

using namespace vq;
using namespace vq::test;

// Tests the About box, the version values it shows, and the help router and window, all against
// the veloqua.qhc collection in the build folder.
class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    void productValues();
    void aboutBox_data();
    void aboutBox();
    void aboutBoxLooks();
    void everyContextHasItsTopic();
    void helpWindowShowsTopicAndContents();
    void missingHelpFileIsReported();
    void helpContextOf();
    void f1OpensTheTopicOfTheFocus();
    void helpStaysUsableBesideAModalDialog();
    void pingHelpNamesTheWindowsTexts();
    void updateDescriptionUrl_data();
    void updateDescriptionUrl();
    void updateCheckAsksThroughTheProgramsPrompts();
};

// Checks that every value ProductVersionValues returns is non-empty, and that the names come in a
// fixed order.
void TestAboutBox::productValues()
{
    const VersionValues values = ProductVersionValues();
    QStringList names;
    for (const auto &[name, value] : values) {
        names << name;
        QVERIFY2(!value.isEmpty(), qPrintable(name));
    }
    // The fixed order of names, without those the build leaves empty (Comments).
    QCOMPARE(names, (QStringList{"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                                 "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Author", "PubDate"}));
    // These lookups show that VersionValue ignores the case of the name: "fileversion",
    // "LegalTradeMarks" and "PUBDATE" all find their values.
    QCOMPARE(VersionValue(values, "fileversion"), QString(VQ_PRODUCT_VERSION));
    QCOMPARE(VersionValue(values, "LegalTradeMarks"), VersionValue(values, "LegalTrademarks"));
    // A name that has no value gives an empty string rather than failing.
    QCOMPARE(VersionValue(values, "Comments"), QString());
    QCOMPARE(VersionValue(values, "PUBDATE"), QString(VQ_PUBLICATION_DATE));
}

void TestAboutBox::aboutBox_data()
{
    // The values handed to the box go in, and the texts its six labels show come out.
    QTest::addColumn<VersionValues>("values");
    QTest::addColumn<QStringList>("shown"); // ProductName, Version, Copyright, TradeMarks, Label2, Label3
    const VersionValues full{{"FileDescription", "Veloqua"}, {"FileVersion", "2.10.3.1"}, {"LegalCopyright", "(C) T"},
                             {"LegalTrademarks", "TM"}, {"Author", "A. Author"}, {"PubDate", "2026-12-11"}};
    QTest::newRow("version cut to five characters") << full << QStringList{"Veloqua", "Version 2.10.", "(C) T", "TM", "A. Author", "2026-12-11"};
    // "1.0" is shorter than five characters, so it is shown whole. Values left out give empty
    // labels.
    QTest::newRow("short version whole, no date")
        << VersionValues{{"FileDescription", "V"}, {"FileVersion", "1.0"}} << QStringList{"V", "Version 1.0", "", "", "", ""};
    QTest::newRow("names in any case") << VersionValues{{"filedescription", "V"}, {"FILEVERSION", "3.1.4"}, {"legaltrademarks", "TM"}, {"pubdate", "d"}}
                                       << QStringList{"V", "Version 3.1.4", "", "TM", "", "d"};
    // Even with no values the version label keeps its "Version " prefix.
    QTest::newRow("no values") << VersionValues{} << QStringList{"", "Version ", "", "", "", ""};
}

void TestAboutBox::aboutBox()
{
    QFETCH(VersionValues, values);
    QFETCH(QStringList, shown);
    QMainWindow owner;
    owner.setWindowTitle("Veloqua");
    owner.setWindowTitle("Veloqua - testing"); // the caption at the moment the box opens counts
    TAboutBox box(&owner, values);
    // The title is "About " followed by the owner's caption as it is when the box is built.
    QCOMPARE(box.windowTitle(), QString("About Veloqua - testing"));
    QStringList got;
    for (const char *name : {"ProductName", "Version", "Copyright", "TradeMarks", "Label2", "Label3"})
        got << box.findChild<QLabel *>(name)->text();
    QCOMPARE(got, shown);
    // Label1 is not taken from the values, so it is only checked for being non-empty.
    QVERIFY(!box.findChild<QLabel *>("Label1")->text().isEmpty());
    QCOMPARE(box.size(), QSize(338, 250));
    // 1000 is the context whose topic everyContextHasItsTopic expects to be titled "About
    // Veloqua".
    QCOMPARE(HelpRouter::HelpContextOf(&box), 1000);

    // OK closes it.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Button1 is OK: clicking it hides the box and sets the result to Accepted.
    box.findChild<QPushButton *>("Button1")->click();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

void TestAboutBox::aboutBoxLooks()
{
    QMainWindow owner;
    owner.setWindowTitle("Veloqua");
    TAboutBox box(&owner);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // From top to bottom: the title row, then the full-width lines in their order.
    int last = -1;
    // Each widget's top edge must lie below the one before, and its bottom edge inside the box.
    for (const char *name : {"Version", "Copyright", "TradeMarks", "Label2", "Label1", "Label3", "Button1"}) {
        QWidget *w = box.findChild<QWidget *>(name);
        const int y = w->mapTo(&box, QPoint(0, 0)).y();
        QVERIFY2(y > last, name);
        QVERIFY2(w->mapTo(&box, QPoint(0, w->height())).y() <= box.height(), name);
        last = y;
    }
    // A screenshot is saved only when VQ_ABOUTBOX_PNG names a file, so a person can look at the
    // layout.
    const QString png = qEnvironmentVariable("VQ_ABOUTBOX_PNG");
    if (!png.isEmpty())
        box.grab().save(png);
}

void TestAboutBox::everyContextHasItsTopic()
{
    HelpRouter router;
    router.setHelpFile(BinaryDir() + "/veloqua.qhc");
    const QList<std::pair<int, QByteArray>> topics{{200, "<title>Veloqua</title>"}, {300, "<title>Standard tests</title>"},
                                                   {400, "<title>Personal tests</title>"}, {500, "<title>Comparisons</title>"},
                                                   {600, "<title>Ping</title>"}, {700, "<title>System Information</title>"},
                                                   {800, "<title>Profiles</title>"}, {900, "<title>Settings</title>"},
                                                   {1000, "<title>About Veloqua</title>"}};
    QSet<QUrl> seen;
    // A separate engine opens the same collection so that each page's raw HTML can be read and
    // searched for its title.
    QHelpEngine engine(BinaryDir() + "/veloqua.qhc");
    engine.setReadOnly(true);
    // Without setupData the engine has no documentation registered, and fileData would return
    // nothing.
    QVERIFY(engine.setupData());
    for (const auto &[context, title] : topics) {
        const QUrl url = router.topicOf(context);
        QVERIFY2(url.isValid() && !url.isEmpty(), qPrintable(QString::number(context)));
        QVERIFY2(engine.fileData(url).contains(title), qPrintable(url.toString()));
        seen.insert(url);
    }
    // Nine contexts giving nine distinct URLs means no two contexts share a topic.
    QCOMPARE(seen.size(), topics.size());
    // 250 falls between known contexts and has no topic of its own, so it maps to an empty URL.
    QVERIFY(router.topicOf(250).isEmpty());
}

void TestAboutBox::helpWindowShowsTopicAndContents()
{
    // The scripted prompts record every message, so the test can check that showing help asks
    // nothing.
    ScriptedPrompts prompts;
    HelpRouter router(&prompts);
    router.setHelpFile(BinaryDir() + "/veloqua.qhc");
    // showContext creates the help window on first use and returns true once the topic is shown.
    QVERIFY(router.showContext(600));
    HelpWindow *window = router.window();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->currentTopic(), router.topicOf(600));
    QVERIFY(window->browser()->toPlainText().contains("how quickly a server answers"));

    QVERIFY(router.showContents());
    QCOMPARE(router.window(), window); // one window, reused
    QCOMPARE(window->currentTopic(), router.topicOf(200));
    auto *contents = window->findChild<QHelpContentWidget *>("HelpContents");
    QVERIFY(contents);
    // QTRY_COMPARE retries, allowing the contents model to fill after showContents has returned.
    QTRY_COMPARE(contents->model()->rowCount(), 1);
    const QModelIndex top = contents->model()->index(0, 0);
    // One root with nine children, one per topic. Index 7 is the eighth child, Settings, which is
    // context 900 in the list above.
    QCOMPARE(contents->model()->rowCount(top), 9);
    QCOMPARE(contents->model()->index(7, 0, top).data().toString(), QString("Settings"));

    // A context without a topic of its own shows the first page.
    QVERIFY(router.showContext(4242));
    QCOMPARE(window->currentTopic(), router.topicOf(200));
    // Falling back to the first page for context 4242 is not reported through a prompt.
    QCOMPARE(prompts.asked().size(), 0);

    const QString png = qEnvironmentVariable("VQ_HELP_PNG");
    if (!png.isEmpty()) {
        QVERIFY(router.showContext(300));
        window->grab().save(png);
    }
}

void TestAboutBox::missingHelpFileIsReported()
{
    ScriptedPrompts prompts;
    // The one expected message is answered with OK.
    prompts.answerButton(MsgButton::Ok);
    HelpRouter router(&prompts);
    router.setHelpFile("/nonexistent/veloqua.qhc");
    // With no help file, showContents fails, reports the path in a message and builds no window.
    QVERIFY(!router.showContents());
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked()[0].text, QString("The help file /nonexistent/veloqua.qhc cannot be found."));
    QVERIFY(!router.window());
}

void TestAboutBox::helpContextOf()
{
    QMainWindow main;
    main.setObjectName("TMainFrm");
    auto *tabs = new QTabWidget(&main);
    main.setCentralWidget(tabs);
    // Three pages, tsQuickCompare, tsPeriod and tsCurrent, share context 500. TabSheet3 maps to
    // 200.
    const QList<std::pair<const char *, int>> pages{{"tsGlobal", 300}, {"tsLocal", 400}, {"tsQuickCompare", 500},
                                                    {"tsPeriod", 500}, {"tsCurrent", 500}, {"tsPing", 600},
                                                    {"tsSysInfo", 700}, {"TabSheet3", 200}};
    QList<QLineEdit *> edits;
    for (const auto &[name, context] : pages) {
        auto *page = new QWidget;
        page->setObjectName(name);
        edits << new QLineEdit(page);
        tabs->addTab(page, name);
    }
    for (int i = 0; i < pages.size(); ++i) {
        // The context follows the page a widget sits on, so the current tab is set before each
        // lookup.
        tabs->setCurrentIndex(i);
        QCOMPARE(HelpRouter::HelpContextOf(edits[i]), pages[i].second);
        // The tab bar belongs to the page it shows.
        QCOMPARE(HelpRouter::HelpContextOf(tabs->tabBar()), pages[i].second);
    }
    // The main window outside any page has the general context 200.
    QCOMPARE(HelpRouter::HelpContextOf(&main), 200);
    // Dialogs are matched by object name. Each line edit is owned by its dialog and goes away with
    // it at the end of the loop.
    for (const auto &[name, context] : {std::pair{"TFrmUserInfo", 200}, std::pair{"TFrmProfileInfo", 800},
                                        std::pair{"TFrmSelectProfile", 800}, std::pair{"TFrmSettings", 900}}) {
        QDialog dialog;
        dialog.setObjectName(name);
        QCOMPARE(HelpRouter::HelpContextOf(new QLineEdit(&dialog)), context);
    }
    QWidget loose;
    // A widget with no known name up its parent chain and no property gets 0.
    QCOMPARE(HelpRouter::HelpContextOf(&loose), 0);
    loose.setProperty("helpContext", 700); // a widget's own context comes first
    QCOMPARE(HelpRouter::HelpContextOf(&loose), 700);
}

void TestAboutBox::f1OpensTheTopicOfTheFocus()
{
    HelpRouter router;
    router.setHelpFile(BinaryDir() + "/veloqua.qhc");
    // After installF1, pressing F1 anywhere opens the topic of the widget with the focus.
    router.installF1();
    QMainWindow main;
    main.setObjectName("TMainFrm");
    auto *tabs = new QTabWidget(&main);
    main.setCentralWidget(tabs);
    auto *ping = new QWidget;
    ping->setObjectName("tsPing");
    auto *server = new QLineEdit(ping);
    tabs->addTab(new QWidget, "Standard tests");
    tabs->addTab(ping, "Ping");
    tabs->setCurrentWidget(ping);
    main.show();
    // The window must be active for setFocus and the key click to reach the line edit.
    QVERIFY(QTest::qWaitForWindowActive(&main));
    server->setFocus();
    QTest::keyClick(server, Qt::Key_F1);
    QVERIFY(router.window() && router.window()->isVisible());
    QCOMPARE(router.window()->currentTopic(), router.topicOf(600));

    QMainWindow owner;
    owner.setWindowTitle("Veloqua");
    TAboutBox box(&owner);
    box.show();
    // F1 on the box's button finds the box's context 1000, and the router reuses its one window.
    QTest::keyClick(box.findChild<QPushButton *>("Button1"), Qt::Key_F1);
    QCOMPARE(router.window()->currentTopic(), router.topicOf(1000));
}

namespace {

// Records the addresses handed to the desktop.
class DesktopLinks : public QObject
{
    Q_OBJECT
public:
    // Each URL passed to open, in the order received.
    QList<QUrl> opened;
public Q_SLOTS:
    // The slot name must match the "open" string given to QDesktopServices::setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

// A click as a person makes it: through the window, where a modal dialog may block it.
void ClickAt(QWidget *widget, const QPoint &at)
{
    // The point is mapped from widget to window coordinates, because the click is sent to the
    // window's QWindow and not to the widget.
    QWidget *window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
}

// Where the link to href sits in the browser's viewport.
QPoint LinkPosition(QTextBrowser *browser, const QString &href)
{
    // Walks every block and fragment of the document until it finds an anchor whose href matches
    // exactly.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isAnchor() && f.charFormat().anchorHref() == href) {
                QTextCursor cursor(browser->document());
                // Aims at the middle of the link text rather than its first character.
                cursor.setPosition(f.position() + f.length() / 2);
                // cursorRect is in viewport coordinates, which is what ClickAt expects for the
                // viewport.
                return browser->cursorRect(cursor).center();
            }
        }
    }
    // A null point tells the caller that no such link was found.
    return {};
}

} // namespace

void TestAboutBox::helpStaysUsableBesideAModalDialog()
{
    DesktopLinks desktop;
    // Any qthelp link the help hands to the desktop is recorded here instead of being opened, and
    // the test expects none.
    QDesktopServices::setUrlHandler(QStringLiteral("qthelp"), &desktop, "open");
    // The guard removes the handler whichever way the test leaves, so later tests see the default
    // handling.
    const auto unregister = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("qthelp")); });

    HelpRouter router;
    router.setHelpFile(BinaryDir() + "/veloqua.qhc");
    router.installF1();
    QMainWindow owner;
    owner.setWindowTitle("Veloqua");
    owner.show();
    TAboutBox box(&owner);
    // The About box has a fixed border: no minimise or maximise buttons.
    QVERIFY(!(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(box.windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(box.windowFlags() & Qt::WindowCloseButtonHint);

    QUrl afterContents, afterLink;
    // Stays true unless the click on the contents changes the topic away from the About page.
    bool blocked = true;
    // A zero-delay timer runs inside the event loop of box.exec() below, while the About box is
    // the active modal widget.
    QTimer::singleShot(0, this, [&] {
        auto *modal = qobject_cast<TAboutBox *>(QApplication::activeModalWidget());
        QVERIFY(modal);
        QTest::keyClick(modal->findChild<QPushButton *>("Button1"), Qt::Key_F1);
        HelpWindow *help = router.window();
        QVERIFY(help && help->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QCOMPARE(help->currentTopic(), router.topicOf(1000));
        QVERIFY(!help->isModal());

        // One click on the contents' "Ping" opens it, though the About box is open.
        auto *contents = help->findChild<QHelpContentWidget *>("HelpContents");
        QTRY_COMPARE(contents->model()->rowCount(), 1);
        const QModelIndex top = contents->model()->index(0, 0);
        contents->expand(top);
        QModelIndex ping;
        for (int i = 0; i < contents->model()->rowCount(top); ++i)
            if (contents->model()->index(i, 0, top).data().toString() == "Ping")
                ping = contents->model()->index(i, 0, top);
        QVERIFY(ping.isValid());
        ClickAt(contents->viewport(), contents->visualRect(ping).center());
        afterContents = help->currentTopic();
        // If the topic is still the About page after the click, the modal box swallowed it.
        blocked = afterContents == router.topicOf(1000);

        // A link between pages opens its topic in the help window.
        QVERIFY(router.showContents());
        const QPoint link = LinkPosition(help->browser(), "ping.html");
        QVERIFY(!link.isNull());
        ClickAt(help->browser()->viewport(), link);
        afterLink = help->currentTopic();
        // Accepting the box ends box.exec(), so the checks below run after the dialog has closed.
        modal->accept();
    });
    box.exec();
    QVERIFY2(!blocked, "the help window took no click while the dialog was open");
    QCOMPARE(afterContents, router.topicOf(600));
    QCOMPARE(afterLink, router.topicOf(600));
    QCOMPARE(desktop.opened, QList<QUrl>());
    // The help stays open after the dialog has gone.
    QVERIFY(router.window() && router.window()->isVisible());
}

void TestAboutBox::pingHelpNamesTheWindowsTexts()
{
    // Every control the Ping topic names in bold is a text of the Ping page.
    TPingMonitor monitor;
    // The page is built around a monitor so that its labels, buttons and log exist as the program
    // shows them.
    TPingPage page(&monitor);
    QSet<QString> texts;
    // Collects label texts, button texts and the column headers of the lvPing log into one set of
    // names.
    for (const QLabel *label : page.findChildren<QLabel *>())
        texts.insert(label->text());
    for (const QPushButton *button : page.findChildren<QPushButton *>())
        texts.insert(button->text());
    const QTreeView *log = page.findChild<QTreeView *>("lvPing");
    for (int c = 0; c < log->model()->columnCount(); ++c)
        texts.insert(log->model()->headerData(c, Qt::Horizontal).toString());

    QHelpEngine engine(BinaryDir() + "/veloqua.qhc");
    engine.setReadOnly(true);
    QVERIFY(engine.setupData());
    HelpRouter router;
    router.setHelpFile(BinaryDir() + "/veloqua.qhc");
    const QString html = QString::fromUtf8(engine.fileData(router.topicOf(600)));
    // Captures bold text that holds no further tags.
    const QRegularExpression bold(QStringLiteral("<b>([^<]*)</b>"));
    int named = 0;
    for (auto it = bold.globalMatch(html); it.hasNext(); ++named) {
        // simplified() collapses the line breaks and runs of blanks the HTML may hold, so the term
        // compares to a widget text.
        const QString term = it.next().captured(1).simplified();
        QVERIFY2(texts.contains(term), qPrintable(term));
    }
    // Requiring at least five bold terms keeps the check from passing on a page that names none.
    QVERIFY(named >= 5);
}

void TestAboutBox::updateDescriptionUrl_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("url");
    // The scheme, host and port are kept. Path and query are dropped and replaced by
    // /updates/veloqua/veloqua.upd.
    QTest::newRow("default service") << "http://127.0.0.1:8177/Veloqua/wsVeloqua.asmx"
                                     << "http://127.0.0.1:8177/updates/veloqua/veloqua.upd";
    QTest::newRow("named host, no port") << "http://speed.example.test/Veloqua/wsVeloqua.asmx?x=1"
                                         << "http://speed.example.test/updates/veloqua/veloqua.upd";
    // An IPv6 host keeps its brackets and its port.
    QTest::newRow("IPv6") << "http://[::1]:9000/svc" << "http://[::1]:9000/updates/veloqua/veloqua.upd";
}

void TestAboutBox::updateDescriptionUrl()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, url);
    QCOMPARE(UpdateDescriptionUrl(endpoint), url);
}

void TestAboutBox::updateCheckAsksThroughTheProgramsPrompts()
{
    PageServer server; // publishes no update: every path is a 404
    ScriptedPrompts prompts;
    prompts.answerButton(MsgButton::Ok);
    QMainWindow window;
    window.show();
    // The URL is derived from the local server's host the same way the program derives it from its
    // service address.
    const QString url = UpdateDescriptionUrl("http://" + server.host() + "/Veloqua/wsVeloqua.asmx");
    // No update is installed, so the check reports failure after one message to the user.
    QVERIFY(!CheckForUpdates(&window, &prompts, url));
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked()[0].caption, QString("Check for updates"));
#if VQ_UPDATE_HAS_RELEASE_KEY
    // The check fetches the description exactly once and quotes the URL and the 404 status in its
    // message.
    QCOMPARE(server.requestCount("/updates/veloqua/veloqua.upd"), 1);
    QVERIFY2(prompts.asked()[0].text.startsWith("Could not check for updates:\n" + url + " answered HTTP 404"),
             qPrintable(prompts.asked()[0].text));
#else
    // The library as it is installed knows no release key: nothing is asked of the server.
    QCOMPARE(server.requestCount("/updates/veloqua/veloqua.upd"), 0);
    QVERIFY2(prompts.asked()[0].text.startsWith("This copy of Veloqua does not install updates itself"),
             qPrintable(prompts.asked()[0].text));
#endif
}

// QTEST_MAIN builds a QApplication, which the dialogs and help window need.
QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
