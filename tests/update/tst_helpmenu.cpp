// The Help menu of the main window: the About box, the help's contents, F1 by help context,
// and "Check for updates" when no update is to be had.
#include "AboutBox.h"
#include "ConfigFile.h"
#include "HelpRouter.h"
#include "HelpWindow.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ui_MainFrm.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

using namespace vq;
using namespace vq::test;

// Drives the Help menu actions of a fully built main window, with prompts answered by script and
// the update check pointed at a local reference service.
class TestHelpMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aboutShowsTheBoxOverTheWindow();
    void contentsAndF1OpenTheirTopics();
    void checkForUpdatesWithoutAnUpdateKeepsTheProgram();

private:
    // Started once in initTestCase and shared by every test. The members below are rebuilt for
    // each test in init.
    ReferenceService m_service;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<FakeAutostart> m_autostart;
    // The main window keeps references to the prompts, autostart and this module, so those must
    // outlive it.
    std::unique_ptr<TdmMain> m_dm;
    std::unique_ptr<TMainFrm> m_frm;
};

void TestHelpMenu::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
}

void TestHelpMenu::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_autostart = std::make_unique<FakeAutostart>();
    m_dm = std::make_unique<TdmMain>(BinaryDir());
    const QString file = m_env->configFile();
    // CloseMinimize=1 and a registered user are written before the window reads the file.
    m_env->writeConfig("veloqua", "[Config]\nCloseMinimize=1\n" + RegisteredUserConfig());
    // The service address goes into the config, so "Check for updates" asks the local reference
    // service.
    ConfigFile(file).Write(cfg::ServerURL, m_service.endpoint());
    m_frm = std::make_unique<TMainFrm>(*m_prompts, *m_autostart, *m_dm, file);
    // FormCreate must succeed before the window is shown, or later actions run on a half-built
    // window.
    QVERIFY(m_frm->FormCreate());
    m_frm->HelpRouter1->setHelpFile(BinaryDir() + "/veloqua.qhc"); // the tests' program folder has none
    m_frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frm.get()));
}

void TestHelpMenu::cleanup()
{
    // The window is destroyed before the module it refers to. The other members are replaced by
    // the next init.
    m_frm.reset();
    m_dm.reset();
}

void TestHelpMenu::aboutShowsTheBoxOverTheWindow()
{
    m_frm->setWindowTitle("Veloqua - busy"); // the caption of the moment counts
    QString caption;
    QWidget *parent = nullptr;
    // The About action runs the box modally, so this timer fires inside that loop to record the
    // box and close it with OK.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<TAboutBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        parent = box->parentWidget();
        box->findChild<QPushButton *>("Button1")->click();
    });
    // trigger returns only after the lambda above has closed the box.
    m_frm->form()->About1->trigger();
    QCOMPARE(caption, QString("About Veloqua - busy"));
    QCOMPARE(parent, m_frm.get());
    // No TAboutBox is left among the window's children once it has closed.
    QCOMPARE(m_frm->findChildren<TAboutBox *>().size(), 0); // destroyed once closed
}

void TestHelpMenu::contentsAndF1OpenTheirTopics()
{
    HelpRouter *help = m_frm->HelpRouter1;
    // Contents opens the help window on the first page, context 200.
    m_frm->form()->Contents1->trigger();
    QVERIFY(help->window() && help->window()->isVisible());
    QCOMPARE(help->window()->currentTopic(), help->topicOf(200));

    // F1 on each page opens the page's topic.
    const QList<std::pair<int, int>> pages{{TMainFrm::tsGlobal, 300}, {TMainFrm::tsLocal, 400}, {TMainFrm::tsQuickCompare, 500},
                                           {TMainFrm::tsPeriod, 500}, {TMainFrm::tsCurrent, 500}, {TMainFrm::tsPing, 600},
                                           {TMainFrm::tsSysInfo, 700}};
    for (const auto &[page, context] : pages) {
        m_frm->form()->PageControl1->setCurrentIndex(page);
        QWidget *target = m_frm->form()->PageControl1->currentWidget();
        const auto edits = target->findChildren<QWidget *>();
        // F1 goes to the page's first child widget, or to the page itself if it has none.
        QWidget *focus = edits.isEmpty() ? target : edits.first();
        QTest::keyClick(focus, Qt::Key_F1);
        QCOMPARE(help->window()->currentTopic(), help->topicOf(context));
    }
    // The last page set in the loop is tsSysInfo, so F1 on the tab bar gives that page's context
    // 700.
    QTest::keyClick(m_frm->form()->PageControl1->tabBar(), Qt::Key_F1);
    QCOMPARE(help->window()->currentTopic(), help->topicOf(700));
    QCOMPARE(HelpRouter::HelpContextOf(m_frm.get()), 200);
    // The settings form has context 900 even though it is not shown.
    QCOMPARE(HelpRouter::HelpContextOf(m_frm->FrmSettings), 900);
}

void TestHelpMenu::checkForUpdatesWithoutAnUpdateKeepsTheProgram()
{
    // The one message the check shows is answered with OK.
    m_prompts->answerButton(MsgButton::Ok);
    // Counts closed signals, to prove the failed check does not end the program.
    QSignalSpy closed(m_frm.get(), &TMainFrm::closed);
    m_frm->form()->Checkforupdates1->trigger();
    QCOMPARE(m_prompts->asked().size(), 1);
#if VQ_UPDATE_HAS_RELEASE_KEY
    // The description URL is built from the service's host and port, and the service publishes no
    // update, so the answer is a 404.
    const QString url = QStringLiteral("http://127.0.0.1:%1/updates/veloqua/veloqua.upd").arg(m_service.port());
    QVERIFY2(m_prompts->asked()[0].text.startsWith("Could not check for updates:\n" + url + " answered HTTP 404"),
             qPrintable(m_prompts->asked()[0].text));
#else
    // The window's library, as it is installed, knows no release key: it says where updates
    // come from and asks the service nothing.
    QVERIFY2(m_prompts->asked()[0].text.startsWith("This copy of Veloqua does not install updates itself: its updates "
                                                   "come from the package manager"),
             qPrintable(m_prompts->asked()[0].text));
#endif
    // After the message the window stays open, emits no closed signal and is not ending.
    QVERIFY(m_frm->isVisible());
    QCOMPARE(closed.size(), 0);
    QVERIFY(!m_frm->endingProgram());
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
