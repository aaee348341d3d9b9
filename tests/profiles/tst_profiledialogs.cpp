/*
 * Drives the three profile dialogs (user info, profile info in its new and edit modes, and the
 * profile chooser) through their generated forms, then through WidgetProfileDialogs, which shows
 * them modally. Every test builds its dialogs over the same lookup tables and computer facts, so
 * combo indexes map to known ids. ISP index 0 and 1 give ids 7 and 8, and connection index 0 and 1
 * give 3 and 4. Error prompts go to a ScriptedPrompts object, which records each message and
 * answers with a button queued before the click that raises it. Modal calls block, so whenModal
 * arms a polling timer before each call and acts on the dialog from inside its event loop.
 */
#include "ProfileFieldWidgets.h"
#include "ProfileInfo.h"
#include "ProfileLookups.h"
#include "ScriptedPrompts.h"
#include "SelectProfile.h"
#include "UserInfo.h"
#include "WidgetProfileDialogs.h"

#include "ui_ProfileInfo.h"
#include "ui_SelectProfile.h"
#include "ui_UserInfo.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace vq;

namespace {

// Builds the lookup tables every test shares: two ISPs with ids 7 and 8, two connection types with
// ids 3 and 4, two countries keyed by code with upper-case names, and two states, one of them the
// "--" entry.
StaticProfileLookups lookups()
{
    StaticProfileLookups l;
    l.isps = {{7, QStringLiteral("Comcast")}, {8, QStringLiteral("Verizon")}};
    l.connectionTypes = {{3, QStringLiteral("Cable")}, {4, QStringLiteral("DSL")}};
    l.countries = {{QStringLiteral("DE"), QStringLiteral("GERMANY")},
                   {QStringLiteral("US"), QStringLiteral("UNITED STATES")}};
    l.states = {{QStringLiteral("--"), QStringLiteral("--")}, {QStringLiteral("NY"), QStringLiteral("NY")}};
    return l;
}

// Builds the computer facts the dialogs are filled from. Manufacturer and model stay empty, so
// Prefill has nothing to put in those editable fields until a test sets them.
ComputerFacts facts()
{
    ComputerFacts f;
    f.processorName = QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz");
    f.processorSpeed = QStringLiteral("1800");
    f.osName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    f.osVersion = QStringLiteral(" Build 6.1.0 #1 SMP");
    f.macAddress = QStringLiteral("54-E1-AD-AA-BB-CC");
    f.machineName = QStringLiteral("laptop");
    f.ipAddress = QStringLiteral("83.12.0.1");
    f.timeZoneBias = -60;
    return f;
}

// Runs an action on the modal dialog as soon as it is shown.
void whenModal(std::function<void(QWidget *)> action)
{
    // The timer has no parent and is freed with deleteLater once it fires with a modal widget
    // present. It polls every 10 ms because the modal dialog only appears after the caller enters
    // its blocking call.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopping before the action runs means the action fires once, even if it opens
            // another modal widget.
            timer->stop();
            timer->deleteLater();
            // The action runs inside the dialog's own exec loop, so a click that accepts or
            // rejects ends the blocking call the test made after arming the timer.
            action(modal);
        }
    });
    timer->start();
}

// Compared exactly with the text the dialog passes to the prompts object, so any change of wording
// must be made here too.
const QString kIspMissing = QStringLiteral("Please, fill the ISP name");
const QString kConnectionMissing = QStringLiteral("Please, fill the Connection type");
const QString kCountryMissing = QStringLiteral("Please, fill the Country name");

} // namespace

// Each slot is one Qt Test case, run in declaration order by QTEST_MAIN. A slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class TestProfileDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void userInfoIsPrefilled();
    void userInfoOkChecks_data();
    void userInfoOkChecks();
    void userInfoHandsBackItsFields();
    void newProfileChecks_data();
    void newProfileChecks();
    void newProfileCannotBeCancelled();
    void editProfilePreselects();
    void editProfileSpeedAndMissingValues_data();
    void editProfileSpeedAndMissingValues();
    void selectProfile();
    void modalDialogs();
    void fixedDialogsLook();
};

// Prefill puts the facts into read-only fields, preselects the country by its code and leaves the
// ISP and satisfaction unchosen. A second call with a known manufacturer and model overwrites
// those editable fields.
void TestProfileDialogs::userInfoIsPrefilled()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmUserInfo dlg(prompts, l);
    dlg.Prefill(facts(), QStringLiteral("US"));
    Ui::TFrmUserInfo *f = dlg.form();

    QCOMPARE(dlg.windowTitle(), QStringLiteral("User info"));
    QCOMPARE(f->edtProcessorName->text(), facts().processorName);
    QCOMPARE(f->edtProcessorSpeed->text(), QStringLiteral("1800"));
    QCOMPARE(f->edtOSVersion->text(), QStringLiteral(" Build 6.1.0 #1 SMP"));
    // The integer bias of -60 is shown as its decimal text.
    QCOMPARE(f->edtTimeZone->text(), QStringLiteral("-60"));
    for (QLineEdit *display : {f->edtProcessorName, f->edtProcessorSpeed, f->edtOSName, f->edtOSVersion,
                               f->edtMacAddress, f->edtMachineName, f->edtIpAddress, f->edtTimeZone})
        QVERIFY(display->isReadOnly());
    QVERIFY(!f->edtManufacturer->isReadOnly());
    QVERIFY(f->edtManufacturer->text().isEmpty()); // unknown: left for the user
    ComputerFacts known = facts();
    known.manufacturer = QStringLiteral("LENOVO");
    known.model = QStringLiteral("ThinkPad T14");
    dlg.Prefill(known, QStringLiteral("US"));
    QCOMPARE(f->edtManufacturer->text(), QStringLiteral("LENOVO"));
    QCOMPARE(f->edtModel->text(), QStringLiteral("ThinkPad T14"));
    QCOMPARE(f->edtManufacturerLabel->text(), QStringLiteral("Computer  manufacturer:"));
    QCOMPARE(f->edtCountry->currentText(), QStringLiteral("UNITED STATES"));
    // An index of -1 means nothing is selected, so the user has to choose an ISP and a
    // satisfaction level.
    QCOMPARE(f->edtISP->currentIndex(), -1);
    QCOMPARE(f->edtSatisfaction->currentIndex(), -1);
    QCOMPARE(f->edtSatisfaction->count(), 5);
    // With no speed typed yet, the unit combo starts on Kbps.
    QCOMPARE(f->cbxContractedSpeed->currentText(), QStringLiteral("Kbps"));
    QCOMPARE(f->edtISP->itemText(1), QStringLiteral("Verizon"));
    // Focus goes to the first field the user is expected to type in.
    QCOMPARE(dlg.focusWidget(), f->edtManufacturer);
}

void TestProfileDialogs::userInfoOkChecks_data()
{
    QTest::addColumn<int>("isp");
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("country");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    // Columns are combo indexes, with -1 meaning nothing chosen. The checks run ISP, connection
    // type and country in that order and stop at the first gap, so with all three missing only the
    // ISP message appears and focus lands on edtISP.
    QTest::newRow("nothing chosen") << -1 << -1 << -1 << kIspMissing << "edtISP";
    QTest::newRow("no ISP") << -1 << 0 << 1 << kIspMissing << "edtISP";
    QTest::newRow("no connection type") << 0 << -1 << 1 << kConnectionMissing << "edtConnectionType";
    QTest::newRow("no country") << 0 << 0 << -1 << kCountryMissing << "edtCountry";
    QTest::newRow("complete") << 1 << 1 << 0 << QString() << QString();
}

void TestProfileDialogs::userInfoOkChecks()
{
    QFETCH(int, isp);
    QFETCH(int, connection);
    QFETCH(int, country);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmUserInfo dlg(prompts, l);
    dlg.Prefill(facts(), QStringLiteral("US"));
    dlg.form()->edtISP->setCurrentIndex(isp);
    dlg.form()->edtConnectionType->setCurrentIndex(connection);
    dlg.form()->edtCountry->setCurrentIndex(country);
    // The Ok answer has to be queued before the click, because the error prompt is raised inside
    // the click handler. A complete row queues nothing and then asserts that no prompt was asked.
    if (!message.isEmpty())
        prompts.answerButton(MsgButton::Ok);
    // The dialog is shown so that isVisible tells whether OK closed it.
    dlg.show();

    dlg.form()->BitBtn1->click();

    QCOMPARE(dlg.isVisible(), !message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(prompts.asked().size(), 0);
        // Index 1 in both lists maps to ids 8 and 4 through the lookup tables.
        QCOMPARE(dlg.ISPId(), 8);
        QCOMPARE(dlg.ConnectionTypeId(), 4);
    } else {
        // A QDialog that has not been closed still reports Rejected as its default result.
        QCOMPARE(dlg.result(), int(QDialog::Rejected)); // still open: no result yet
        QCOMPARE(prompts.asked().size(), 1);
        QCOMPARE(prompts.asked().at(0).text, message);
        QCOMPARE(prompts.asked().at(0).icon, MsgIcon::Error);
        QCOMPARE(dlg.focusWidget()->objectName(), focus);
    }
}

// Input() returns the computer facts together with the user's choices. It converts combo indexes
// into ids, keeps the state text and the country's name, and rebuilds the speed from the trimmed
// number and the chosen unit, so " 16 " with unit index 1 gives "16 Mbps".
void TestProfileDialogs::userInfoHandsBackItsFields()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmUserInfo dlg(prompts, l);
    dlg.Prefill(facts(), QStringLiteral("US"));
    Ui::TFrmUserInfo *f = dlg.form();
    f->edtModel->setText(QStringLiteral("T480"));
    f->edtISP->setCurrentIndex(0);
    f->edtConnectionType->setCurrentIndex(0);
    f->edtContractedSpeed->setText(QStringLiteral(" 16 "));
    f->cbxContractedSpeed->setCurrentIndex(1);
    f->edtState->setCurrentIndex(1);
    // Manufacturer, zip code and satisfaction stay empty: accepted.
    dlg.BitBtn1Click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    const UserInput in = dlg.Input();
    QCOMPARE(in.processorName, facts().processorName);
    QCOMPARE(in.osVersion, facts().osVersion);
    QCOMPARE(in.manufacturer, QString());
    QCOMPARE(in.model, QStringLiteral("T480"));
    QCOMPARE(in.profile.macAddress, facts().macAddress);
    QCOMPARE(in.profile.ipAddress, QStringLiteral("83.12.0.1"));
    QCOMPARE(in.profile.ispId, 7);
    QCOMPARE(in.profile.connectionTypeId, 3);
    QCOMPARE(in.profile.contractedSpeed, QStringLiteral("16 Mbps"));
    QCOMPARE(in.profile.state, QStringLiteral("NY"));
    QCOMPARE(in.profile.country, QStringLiteral("UNITED STATES")); // the name, not the code
    QCOMPARE(in.profile.satisfaction, QString());
    QCOMPARE(in.profile.zipCode, QString());
}

void TestProfileDialogs::newProfileChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listsChosen");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QString>("focus");
    // The duplicate check ignores case and surrounding blanks, so "home" and "  Work " clash with
    // the existing "Home" and "Work".
    QTest::newRow("existing name, other case") << "home" << true
                                               << "Profile name already exists.\r\nPlease, choose another name"
                                               << "edtProfileName";
    QTest::newRow("existing name with blanks") << "  Work " << true
                                               << "Profile name already exists.\r\nPlease, choose another name"
                                               << "edtProfileName";
    QTest::newRow("empty name") << "" << true << "Please, fill the Profile name" << "edtProfileName";
    // These characters would break the name's use as a config key and section name, so they are
    // refused.
    QTest::newRow("equals sign") << "a=b" << true
                                 << "A profile name cannot contain \"=\", \"[\", \"]\" or a line break.\r\n"
                                    "Please, choose another name"
                                 << "edtProfileName";
    // The name is checked before the lists: with no ISP chosen, a duplicate name is still reported
    // first.
    QTest::newRow("name checked before the lists") << "Work" << false
                                                   << "Profile name already exists.\r\nPlease, choose another name"
                                                   << "edtProfileName";
    QTest::newRow("then the lists") << "Café" << false << kIspMissing << "edtISP";
    // A non-ASCII name is accepted and handed back unchanged.
    QTest::newRow("new name") << "Café" << true << QString() << QString();
}

void TestProfileDialogs::newProfileChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, listsChosen);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmProfileInfo dlg(prompts, l);
    // PrepareNew receives the existing profile names for the duplicate check, along with the facts
    // whose country and address go into the input.
    dlg.PrepareNew(facts(), {QStringLiteral("Home"), QStringLiteral("Work")});
    dlg.form()->edtProfileName->setText(name);
    if (listsChosen) {
        dlg.form()->edtISP->setCurrentIndex(0);
        dlg.form()->edtConnectionType->setCurrentIndex(0);
    }
    if (!message.isEmpty())
        prompts.answerButton(MsgButton::Ok);
    dlg.show();

    // The OK button of the new-profile form is btnOk, while the user-info form uses BitBtn1.
    dlg.form()->btnOk->click();

    QCOMPARE(dlg.isVisible(), !message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        const ProfileInput in = dlg.Input();
        QCOMPARE(in.name, name);
        QCOMPARE(in.country, QStringLiteral("UNITED STATES"));
        QCOMPARE(in.ipAddress, QStringLiteral("83.12.0.1"));
        QCOMPARE(in.contractedSpeed, QStringLiteral(" Kbps")); // nothing typed: the unit alone
    } else {
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(prompts.asked().size(), 1);
        QCOMPARE(prompts.asked().at(0).text, message);
        QCOMPARE(dlg.focusWidget()->objectName(), focus);
    }
}

// In new mode the dialog gives no way out except OK. There is no close button hint and Cancel is
// hidden, and both Escape and close() leave it open with no result.
void TestProfileDialogs::newProfileCannotBeCancelled()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmProfileInfo dlg(prompts, l);
    dlg.PrepareNew(facts(), {});
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Profile information"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dlg.focusWidget(), dlg.form()->edtProfileName);
    dlg.show();
    // The test waits until the window is exposed, so that the layout geometry and hidden state are
    // final before they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.form()->btnCancel->isHidden());
    // OK stands in the middle of the dialog.
    const int okCentre = dlg.form()->btnOk->geometry().center().x();
    // A tolerance of 2 pixels allows for rounding when the width or the button size is odd.
    QVERIFY(qAbs(okCentre - dlg.width() / 2) <= 2);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
}

// PrepareEdit shows the stored profile. The name is read-only with its mark hidden, Cancel is
// shown and focus goes to ISP. Each combo is matched by the stored id or text, and the country is
// matched by its stored name and mapped back to its code.
void TestProfileDialogs::editProfilePreselects()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmProfileInfo dlg(prompts, l);
    ProfileValues stored;
    stored.ispId = 8;
    stored.satisfaction = QStringLiteral("Very Satisfied");
    stored.connectionId = 4;
    stored.zipCode = QStringLiteral("10115");
    stored.state = QStringLiteral("NY");
    stored.country = QStringLiteral("GERMANY");
    stored.speed = QStringLiteral("2 Mbps");
    dlg.PrepareEdit(QStringLiteral("Home"), facts(), stored);
    Ui::TFrmProfileInfo *f = dlg.form();

    QCOMPARE(f->edtProfileName->text(), QStringLiteral("Home"));
    QVERIFY(f->edtProfileName->isReadOnly());
    QVERIFY(f->edtProfileNameMark->isHidden());
    QVERIFY(!f->btnCancel->isHidden());
    QCOMPARE(dlg.focusWidget(), f->edtISP);
    QCOMPARE(f->edtISP->currentText(), QStringLiteral("Verizon"));
    QCOMPARE(f->edtSatisfaction->currentText(), QStringLiteral("Very Satisfied"));
    QCOMPARE(f->edtConnectionType->currentText(), QStringLiteral("DSL"));
    QCOMPARE(f->edtZipCode->text(), QStringLiteral("10115"));
    QCOMPARE(f->edtState->currentText(), QStringLiteral("NY"));
    QCOMPARE(f->edtCountry->currentData().toString(), QStringLiteral("DE"));
    // Splitting the stored speed keeps the blank before the unit with the number, so "2 Mbps"
    // becomes "2 " and Mbps.
    QCOMPARE(f->edtContractedSpeed->text(), QStringLiteral("2 "));
    QCOMPARE(f->cbxContractedSpeed->currentText(), QStringLiteral("Mbps"));
    QCOMPARE(f->edtIpAddress->text(), QStringLiteral("83.12.0.1"));

    // No duplicate check in this mode: OK goes through with the profile's own name.
    dlg.btnOkClick();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const ProfileInput in = dlg.Input();
    QCOMPARE(in.name, QStringLiteral("Home"));
    QCOMPARE(in.ispId, 8);
    QCOMPARE(in.connectionTypeId, 4);
    // The number and unit join back into exactly the stored text.
    QCOMPARE(in.contractedSpeed, QStringLiteral("2 Mbps"));
    QCOMPARE(in.country, QStringLiteral("GERMANY"));
    QCOMPARE(prompts.asked().size(), 0);

    // Cancel closes it in this mode.
    TFrmProfileInfo again(prompts, l);
    again.PrepareEdit(QStringLiteral("Home"), facts(), stored);
    again.show();
    again.form()->btnCancel->click();
    QVERIFY(!again.isVisible());
}

void TestProfileDialogs::editProfileSpeedAndMissingValues_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    // With "bare number" there is no "bps" in the stored text, so the whole text becomes the
    // number and no unit is selected, which leaves currentText empty.
    QTest::newRow("kilobits") << "512 Kbps" << "512 " << "Kbps";
    QTest::newRow("bare number") << "512" << "512" << "";
    QTest::newRow("nothing stored") << "" << "" << "";
}

void TestProfileDialogs::editProfileSpeedAndMissingValues()
{
    QFETCH(QString, speed);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmProfileInfo dlg(prompts, l);
    ProfileValues stored; // no ids, and names the tables do not know
    // Id 99 is in neither lookup table, and the stored connection id is never set, so neither list
    // can preselect anything.
    stored.ispId = 99;
    stored.country = QStringLiteral("ATLANTIS");
    stored.satisfaction = QStringLiteral("Delighted");
    stored.speed = speed;
    dlg.PrepareEdit(QStringLiteral("Home"), facts(), stored);
    Ui::TFrmProfileInfo *f = dlg.form();
    QCOMPARE(f->edtContractedSpeed->text(), number);
    QCOMPARE(f->cbxContractedSpeed->currentText(), unit);
    QCOMPARE(f->edtISP->currentIndex(), -1);
    QCOMPARE(f->edtConnectionType->currentIndex(), -1);
    QCOMPARE(f->edtCountry->currentIndex(), -1);
    QCOMPARE(f->edtSatisfaction->currentIndex(), -1);
    QCOMPARE(f->edtState->currentIndex(), -1);
}

// The chooser takes no prompts or lookups, and its heading and names are set after construction.
// Select is enabled only while a row is selected. Create new ends the dialog with its own result
// code, CreateNew, instead of Accepted.
void TestProfileDialogs::selectProfile()
{
    TFrmSelectProfile dlg;
    Ui::TFrmSelectProfile *f = dlg.form();
    dlg.SetHeading(QStringLiteral("Your external machine name has changed from a to b"));
    dlg.AddNames({QStringLiteral("Home"), QStringLiteral("Büro")});
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Select profile"));
    QCOMPARE(f->Label2->text(), QStringLiteral("Your external machine name has changed from a to b"));
    QCOMPARE(f->Label1->text(), QStringLiteral("Please, select a profile from the list\nor click the \"Create new\" "
                                               "button\nto create a new profile:"));
    QVERIFY(!f->btnSelect->isEnabled());
    f->btnSelect->click(); // disabled: nothing happens
    QCOMPARE(dlg.result(), int(QDialog::Rejected));

    f->lbxProfiles->setCurrentRow(1);
    QVERIFY(f->btnSelect->isEnabled());
    // Clearing the selection disables Select again, even though a current row was set.
    f->lbxProfiles->clearSelection();
    QVERIFY(!f->btnSelect->isEnabled());
    f->lbxProfiles->setCurrentRow(1);
    f->btnSelect->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // The selected name is returned as listed, non-ASCII characters included.
    QCOMPARE(dlg.SelectedName(), QStringLiteral("Büro"));

    TFrmSelectProfile create;
    create.form()->btnCreate->click();
    QCOMPARE(create.result(), int(TFrmSelectProfile::CreateNew));
}

// WidgetProfileDialogs runs each dialog modally and turns its result into a return value. A
// cancelled dialog gives an empty optional or false, the chooser gives a SelectProfileResult, and
// NewProfile gives a ProfileInput directly because that dialog refuses to be rejected. Each
// whenModal call must come before the blocking call it serves.
void TestProfileDialogs::modalDialogs()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    WidgetProfileDialogs dialogs(prompts, l);

    whenModal([](QWidget *w) {
        auto *dlg = qobject_cast<TFrmUserInfo *>(w);
        QVERIFY(dlg);
        dlg->form()->edtISP->setCurrentIndex(0);
        dlg->form()->edtConnectionType->setCurrentIndex(1);
        dlg->form()->BitBtn1->click();
    });
    // The "DE" code preselects the country, so the input carries its name, and connection index 1
    // gives id 4.
    const std::optional<UserInput> user = dialogs.UserInfo(facts(), QStringLiteral("DE"));
    QVERIFY(user);
    QCOMPARE(user->profile.country, QStringLiteral("GERMANY"));
    QCOMPARE(user->profile.connectionTypeId, 4);

    // BitBtn2 closes the user-info dialog without accepting, so UserInfo returns an empty
    // optional.
    whenModal([](QWidget *w) { qobject_cast<TFrmUserInfo *>(w)->form()->BitBtn2->click(); });
    QVERIFY(!dialogs.UserInfo(facts(), QStringLiteral("US")));

    whenModal([](QWidget *w) {
        auto *dlg = qobject_cast<TFrmProfileInfo *>(w);
        QVERIFY(dlg);
        dlg->reject(); // refused in this mode
        QVERIFY(dlg->isVisible());
        // The surrounding blanks are trimmed before the name is handed back.
        dlg->form()->edtProfileName->setText(QStringLiteral(" Café "));
        dlg->form()->edtISP->setCurrentIndex(1);
        dlg->form()->edtConnectionType->setCurrentIndex(0);
        dlg->form()->btnOk->click();
    });
    const ProfileInput created = dialogs.NewProfile(facts(), {QStringLiteral("Home")});
    QCOMPARE(created.name, QStringLiteral("Café"));
    QCOMPARE(created.ispId, 8);

    whenModal([](QWidget *w) { qobject_cast<TFrmProfileInfo *>(w)->form()->btnCancel->click(); });
    // Default ProfileValues are enough here, since the dialog is cancelled at once.
    QVERIFY(!dialogs.EditProfile(QStringLiteral("Home"), facts(), ProfileValues{}));

    whenModal([](QWidget *w) {
        auto *dlg = qobject_cast<TFrmSelectProfile *>(w);
        QVERIFY(dlg);
        dlg->form()->lbxProfiles->setCurrentRow(0);
        dlg->form()->btnSelect->click();
    });
    SelectProfileResult chosen = dialogs.SelectProfile(QStringLiteral("heading"), {QStringLiteral("Work")});
    QCOMPARE(chosen.choice, SelectProfileResult::Select);
    QCOMPARE(chosen.name, QStringLiteral("Work"));

    whenModal([](QWidget *w) { qobject_cast<TFrmSelectProfile *>(w)->form()->btnCancel->click(); });
    chosen = dialogs.SelectProfile(QStringLiteral("heading"), {QStringLiteral("Work")});
    QCOMPARE(chosen.choice, SelectProfileResult::Cancel);
    // None of the five dialogs raised a prompt, because every one was either complete or
    // cancelled.
    QCOMPARE(prompts.asked().size(), 0);
}

void TestProfileDialogs::fixedDialogsLook()
{
    test::ScriptedPrompts prompts;
    const StaticProfileLookups l = lookups();
    TFrmUserInfo user(prompts, l);
    user.Prefill(facts(), QStringLiteral("US"));
    TFrmProfileInfo edit(prompts, l);
    edit.PrepareEdit(QStringLiteral("Home"), facts(), ProfileValues{});
    TFrmSelectProfile chooser;
    // No minimise or maximise buttons on dialogs of a fixed size.
    for (QDialog *dlg : std::initializer_list<QDialog *>{&user, &edit, &chooser}) {
        QVERIFY(dlg->windowFlags() & Qt::CustomizeWindowHint);
        QVERIFY(!(dlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    }
    // The speed unit lists show their whole entries.
    for (QComboBox *units : {user.form()->cbxContractedSpeed, edit.form()->cbxContractedSpeed}) {
        units->adjustSize();
        // The size hint must exceed the text width of "Mbps" by more than 20 pixels, so the unit
        // is not cut off next to the drop-down button.
        QVERIFY(units->sizeHint().width() > units->fontMetrics().horizontalAdvance(QStringLiteral("Mbps")) + 20);
    }
    // Read-only fields take the dialog's face.
    for (QLineEdit *field : {edit.form()->edtProfileName, user.form()->edtMachineName}) {
        QVERIFY(field->isReadOnly());
        // Equal Base and Window colours make a read-only field look like the dialog's background.
        QCOMPARE(field->palette().color(QPalette::Base), field->palette().color(QPalette::Window));
    }
    // An editable field keeps a Base colour distinct from the window, so the user can tell it
    // apart from the read-only ones.
    QVERIFY(user.form()->edtManufacturer->palette().color(QPalette::Base) != user.form()->edtManufacturer->palette().color(QPalette::Window));
    // Without a visible parent the chooser opens centred on the screen.
    CentreDialog(&chooser);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A tolerance of 2 pixels on each axis allows for integer rounding when the dialog is centred.
    QVERIFY(qAbs(chooser.geometry().center().x() - screen.center().x()) <= 2);
    QVERIFY(qAbs(chooser.geometry().center().y() - screen.center().y()) <= 2);
}

QTEST_MAIN(TestProfileDialogs)
#include "tst_profiledialogs.moc"
