// The run history in the main window: runs started from the window kept in the data folder and
// found again after a restart, a stopped run kept as stopped, the History window over them with
// the connection report printed and saved, a history that cannot be opened, the disturbed mark
// set by real traffic beside a run (in a network namespace of the test's own) and not without
// it, and the spread of periodic runs.
// VQ_SAVE_PAGES=DIR keeps a picture of the History window and the printed report (PDF) there.
#include "ConfigFile.h"
#include "HistoryStore.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "HistoryWiring.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PageServer.h"
#include "PdfPrompts.h"
#include "PeriodicSpread.h"
#include "RegisteredUser.h"
#include "RunFigures.h"
#include "TestEnvironment.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "ui_MainFrm.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vq;
using namespace vq::history;
using test::PageServer;

namespace {

using test::PdfPrompts;
using test::PdfText;

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The main window of a registered user (profile "Default", 16 Mbps) over a scratch configuration,
// its runs going to the pages of a local server without asking the service.
struct Window {
    // prepare: called with the data folder before the window exists.
    explicit Window(const std::function<void(const QString &)> &prepare = {})
    {
        env.writeConfig(QStringLiteral("veloqua"), test::RegisteredUserConfig() + "[Config]\nProxyLoaded=1\n");
        if (prepare)
            prepare(QFileInfo(env.configFile()).absolutePath());
        start();
    }
    ~Window() { frm.reset(); } // while its pages' server still answers

    // A new start of the program on the same configuration.
    void start()
    {
        frm.reset();
        frm = std::make_unique<TMainFrm>(prompts, autostart, dm, env.configFile());
        frm->Runner()->setProgressInterval(0);
        // A standard run without the service: no profile check, no upload.
        frm->Runner()->setStandardRunGate([] { return true; });
        frm->Runner()->setStandardRunCompleted({});
    }
    QString site(const char *path) const { return server.host() + QLatin1String(path); }
    void click(TTestPage *page) { QTest::mouseClick(page->StartButton(), Qt::LeftButton); }
    QString status() const { return frm->form()->StatusBar1->currentMessage(); }

    PageServer server;
    test::TestEnvironment env;
    PdfPrompts prompts;
    test::FakeAutostart autostart;
    TdmMain dm{test::BinaryDir()};
    std::unique_ptr<TMainFrm> frm;
};

// Someone else's download on loopback beside the run: the bytes go from one socket to another,
// each end in a thread of its own, so that it needs nothing of the event loop the run uses.
class CompetingDownload
{
public:
    explicit CompetingDownload(qint64 bytes)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_receiver = std::thread([this] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            char block[64 * 1024];
            for (ssize_t n; peer >= 0 && (n = ::read(peer, block, sizeof block)) > 0;)
                m_received += n;
            ::close(peer);
        });
        m_sender = std::thread([address, bytes] {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                const QByteArray block(64 * 1024, 'o');
                for (qint64 left = bytes; left > 0;) {
                    const ssize_t n = ::write(s, block.constData(), size_t(std::min<qint64>(left, block.size())));
                    if (n <= 0)
                        break;
                    left -= n;
                }
            }
            ::close(s);
        });
    }
    ~CompetingDownload() { Finish(); }
    // Waits for the download to end; the bytes that arrived.
    qint64 Finish()
    {
        if (m_sender.joinable())
            m_sender.join();
        if (m_receiver.joinable())
            m_receiver.join();
        if (m_listener >= 0)
            ::close(std::exchange(m_listener, -1));
        return m_received;
    }

private:
    int m_listener = -1;
    std::atomic<qint64> m_received{0};
    std::thread m_receiver;
    std::thread m_sender;
};

const QDateTime kNow(QDate(2026, 12, 12), QTime(16, 0));

THistoryRun KeptRun(int daysAgo, double megabits, const QString &profile = QStringLiteral("Default"))
{
    THistoryRun run;
    run.started = kNow.addDays(-daysAgo).addSecs(-3600);
    run.finished = run.started.addSecs(30);
    run.profile = profile;
    run.contractedSpeed = QStringLiteral("16 Mbps");
    run.completed = true;
    run.bytesPerSecond = megabits * 1e6 / 8;
    run.totalMicroseconds = 30'000'000;
    run.totalBytes = qint64(run.bytesPerSecond * 30);
    run.check.checked = true;
    return run;
}

} // namespace

class TestHistoryWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsKeptAcrossARestart();
    void historyThatCannotBeOpened_data();
    void historyThatCannotBeOpened();
    void connectionReportPrintedAndSaved();
    void periodicRunsSpread();
    void disturbedMark();
    void disturbedMarkInside();
};

void TestHistoryWindow::runsKeptAcrossARestart()
{
    Window w;
    w.server.setRoute("/a", PageServer::Page(QByteArray(3000, 'a')));
    w.server.setRoute("/b", PageServer::Page(QByteArray(5000, 'b')));
    w.server.setRoute("/slow", PageServer::Paced(4000000, 200000)); // twenty seconds unless stopped

    // A standard run to its end, then a personal run stopped in its first row.
    w.frm->StandardFigures()->SetSites({{w.site("/a"), 101}, {w.site("/b"), 102}});
    w.click(w.frm->StandardPage());
    w.frm->PersonalFigures()->SetSites({{w.site("/slow"), QVariant()}, {w.site("/a"), QVariant()}});
    QObject::connect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), [&](int, qint64 bytes) {
        if (bytes > 30000 && w.frm->PersonalPage()->StartButton()->text() == TTestPage::StopText())
            w.click(w.frm->PersonalPage());
    });
    w.click(w.frm->PersonalPage());
    QVERIFY(w.prompts.asked().isEmpty());
    const qint64 stoppedBytes = w.frm->PersonalFigures()->Row(0).bytes;
    QVERIFY(stoppedBytes > 30000 && stoppedBytes < 4000000);

    {
        // What another program finds in the data folder.
        THistoryStore store(THistoryStore::FileIn(w.frm->dataFolder()));
        QVERIFY(store.Open());
        const QList<THistoryRun> runs = store.Runs();
        QCOMPARE(runs.size(), 2);
        const THistoryRun &standard = runs.at(0);
        QCOMPARE(standard.list, TRunList::Standard);
        QVERIFY(standard.completed);
        QCOMPARE(standard.profile, QStringLiteral("Default"));
        QCOMPARE(standard.contractedSpeed, QStringLiteral("16 Mbps"));
        QCOMPARE(standard.totalBytes, 8000);
        QVERIFY(standard.check.checked);
        QCOMPARE(standard.sites.size(), 2);
        QCOMPARE(standard.sites.at(1).siteId, 102);
        QCOMPARE(standard.sites.at(1).bytes, 5000);
        QVERIFY(standard.sites.at(1).final);

        const THistoryRun &personal = runs.at(1);
        QCOMPARE(personal.list, TRunList::Personal);
        QVERIFY(!personal.completed);
        QCOMPARE(personal.sites.size(), 2);
        QCOMPARE(personal.sites.at(0).bytes, stoppedBytes);
        QVERIFY(!personal.sites.at(0).final);
        QCOMPARE(personal.sites.at(1).bytes, 0);
    }

    // A new start: "History" of the View menu shows both runs, and a run made while the window
    // is open joins them.
    w.start();
    w.frm->form()->History1->trigger();
    HistoryWindow *history = w.frm->History()->Window();
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->lblReportProfile->text(), QStringLiteral("Profile \"Default\", contracted 16 Mbps"));
    QCOMPARE(history->view->tblRuns->rowCount(), 1);
    history->view->cbxList->setCurrentIndex(1);
    QCOMPARE(history->view->tblRuns->rowCount(), 1);
    QVERIFY(history->view->tblRuns->item(0, 0)->text().endsWith(QLatin1String("(stopped)")));
    w.frm->PersonalFigures()->SetSites({{w.site("/b"), QVariant()}});
    w.click(w.frm->PersonalPage());
    QCOMPARE(history->view->tblRuns->rowCount(), 2);
    QCOMPARE(history->view->tblRuns->item(0, 1)->text(), QStringLiteral("5,000"));
    QCOMPARE(w.prompts.unexpectedCount(), 0);
}

void TestHistoryWindow::historyThatCannotBeOpened_data()
{
    QTest::addColumn<QByteArray>("content"); // of the history file; empty: a history of a newer version
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kept");
    QTest::newRow("written by a newer version") << QByteArray() << QStringLiteral("Runs are not kept in the history: ") << 0;
    QTest::newRow("damaged file") << QByteArray("this is not a database, only text for the test\n")
                                  << QStringLiteral("The run history ") << 1;
}

void TestHistoryWindow::historyThatCannotBeOpened()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, kept);
    QString file;
    Window w([&](const QString &folder) {
        file = THistoryStore::FileIn(folder);
        if (content.isEmpty()) {
            QVERIFY(THistoryStore(file).Open());
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(THistoryStore::kSchemaVersion + 1)));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        } else
            WriteFile(file, content.repeated(200));
    });
    // The window works on: runs are measured and shown, the status bar says it once after the
    // first run, not again.
    w.server.setRoute("/a", PageServer::Page(QByteArray(3000, 'a')));
    w.frm->PersonalFigures()->SetSites({{w.site("/a"), QVariant()}});
    w.click(w.frm->PersonalPage());
    QVERIFY2(w.status().startsWith(message), qPrintable(w.status()));
    QVERIFY(!w.frm->PersonalPage()->LastTestValue()->text().isEmpty());
    w.click(w.frm->PersonalPage());
    QCOMPARE(w.status(), QString());
    QVERIFY(w.prompts.asked().isEmpty());
    QCOMPARE(w.frm->History()->Store().RunCount(), kept ? 2 : 0);
    if (kept) // the damaged bytes were set aside, not emptied
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("history.sqlite.damaged-*")}).size(), 1);
    if (content.isEmpty()) {
        // Once the file can be opened (here: its version is ours again), the next run is kept.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ours"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(THistoryStore::kSchemaVersion)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("ours"));
        w.click(w.frm->PersonalPage());
        QCOMPARE(w.status(), QString());
        QCOMPARE(w.frm->History()->Store().RunCount(), 1);
    }
}

void TestHistoryWindow::connectionReportPrintedAndSaved()
{
    Window w;
    THistoryStore &store = w.frm->History()->Store();
    // Counted (4, 8, 12 and 16 Mbit/s): median 10, one below half of 16, three below 80 %.
    for (const auto &[days, megabits] : {std::pair{1, 8.0}, {5, 12.0}, {10, 16.0}, {29, 4.0}})
        QVERIFY(store.Add(KeptRun(days, megabits)) > 0);
    THistoryRun busy = KeptRun(2, 1.0);
    busy.check.disturbed = true;
    busy.check.reason = QStringLiteral("processors busy 97 % of the run");
    THistoryRun stopped = KeptRun(3, 2.0);
    stopped.completed = false;
    QVERIFY(store.Add(busy) > 0 && store.Add(stopped) > 0);
    QVERIFY(store.Add(KeptRun(33, 20.0)) > 0);                          // before the default period
    QVERIFY(store.Add(KeptRun(4, 1.0, QStringLiteral("Office"))) > 0); // another profile

    w.frm->form()->History1->trigger();
    HistoryWindow *history = w.frm->History()->Window();
    QVERIFY(history);
    history->SetClock([] { return kNow; });
    QCOMPARE(history->dteReportFrom->date(), kNow.date().addDays(-30));

    QTemporaryDir dir;
    w.prompts.pdf = dir.filePath(QStringLiteral("report.pdf"));
    w.prompts.answerPrint(true);
    QTest::mouseClick(history->btnPrintReport, Qt::LeftButton);
    const QString text = PdfText(w.prompts.pdf).simplified();
    for (const char *line : {"Connection report", "Profile: Default", "Contracted speed: 16.00 Mbit/s", "Runs counted: 4",
                             "Median speed: 10.00 Mbit/s", "Below 50 % of the contracted speed: 1 of 4",
                             "Below 80 % of the contracted speed: 3 of 4", "Left out, computer busy: 1",
                             "Left out, stopped: 1", "Speed by time of day"})
        QVERIFY2(text.contains(QLatin1String(line)), qPrintable(line + QStringLiteral(" in ") + text));

    // A longer period takes the older run in; the document says the same as the page.
    history->dteReportFrom->setDate(kNow.date().addDays(-40));
    const QString html = dir.filePath(QStringLiteral("report"));
    w.prompts.answerSave(html);
    QTest::mouseClick(history->btnSaveReport, Qt::LeftButton);
    QFile saved(html + QStringLiteral(".html"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray document = saved.readAll();
    QVERIFY(document.contains("<title>Connection report - "));
    QVERIFY(document.contains("<tr><th>Runs counted:</th><td>5</td></tr>"));
    QVERIFY(document.contains("<tr><th>Median speed:</th><td>12.00 Mbit/s</td></tr>"));
    QVERIFY(document.contains("class=\"bar"));
    QXmlStreamReader xml(document);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(w.prompts.unexpectedCount(), 0);

    // A history that cannot be read gives no report of no runs: the user is told, nothing saved.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(store.Path());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE runs RENAME TO runs_away")));
        const qsizetype asked = w.prompts.asked().size();
        w.prompts.answerButton(MsgButton::Ok);
        QTest::mouseClick(history->btnSaveReport, Qt::LeftButton);
        QCOMPARE(w.prompts.asked().size(), asked + 1);
        QVERIFY2(w.prompts.asked().constLast().text.startsWith(QLatin1String("The connection report could not be made: ")),
                 qPrintable(w.prompts.asked().constLast().text));
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE runs_away RENAME TO runs")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    if (const QByteArray keep = qgetenv("VQ_SAVE_PAGES"); !keep.isEmpty()) {
        // For the pictures: a month of runs every five hours (so every hour of the day comes
        // round), slower in the evenings, a few of them with a busy computer.
        for (int h = 5; h < 30 * 24; h += 5) {
            const int hour = kNow.addSecs(-h * 3600).time().hour();
            THistoryRun run = KeptRun(0, (hour >= 19 && hour <= 22 ? 7.0 : 14.5) + (h % 7) * 0.2);
            run.started = kNow.addSecs(-h * 3600 + 600);
            run.check.disturbed = h % 155 == 0;
            if (run.check.disturbed) {
                run.bytesPerSecond /= 3;
                run.check.reason = QStringLiteral("other traffic on wlan0: 41,000,000 bytes beside the run's 18,000,000");
            }
            QVERIFY(store.Add(run) > 0);
        }
        const QString folder = QString::fromLocal8Bit(keep);
        history->SetClock([] { return kNow; });
        w.prompts.pdf = folder + QStringLiteral("/connection-report.pdf");
        QFile::remove(w.prompts.pdf);
        w.prompts.answerPrint(true);
        QVERIFY(history->PrintReport());
        history->view->cbxPeriod->setCurrentIndex(2);
        QTest::qWait(3000); // time for a screenshot of the whole screen from outside
        history->grab().save(folder + QStringLiteral("/history-window.png"));
    }
}

void TestHistoryWindow::periodicRunsSpread()
{
    Window w;
    QSignalSpy requested(w.frm.get(), &TMainFrm::runRequested);
    QTimer *wait = w.frm->PeriodicSpread()->Wait();
    // Hourly: each run waits a different moment of the first six minutes, cut at five.
    w.frm->SetRefreshInterval(0);
    QSet<int> delays;
    for (int i = 0; i < 50; ++i) {
        w.frm->Timer1Timer();
        QVERIFY(wait->isActive());
        QVERIFY2(wait->interval() >= 0 && wait->interval() <= 300000, qPrintable(QString::number(wait->interval())));
        delays.insert(wait->interval());
    }
    QVERIFY(delays.size() > 40);
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 0);

    // A short interval: the run comes within its first tenth.
    w.frm->Timer1->setInterval(2000);
    w.frm->Timer1Timer();
    QVERIFY(wait->interval() <= 200);
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, 10000);
    QVERIFY(requested.at(0).at(0).toBool()); // an automatic run

    // Turning the periodic runs off drops the run still waiting.
    w.frm->SetRefreshInterval(0);
    w.frm->Timer1Timer();
    w.frm->SetRefreshInterval(4);
    QVERIFY(!wait->isActive());
}

void TestHistoryWindow::disturbedMark()
{
    // The interface counters have to be this test's alone: the check runs in a network namespace
    // of its own, whose loopback interface nothing else uses.
    const auto run = test::RerunInOwnNetwork(QStringLiteral("disturbedMarkInside"), 120000);
    if (!run.allowed)
        QSKIP(qPrintable(QStringLiteral("this system does not let a test make a network namespace: ") + run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QString &output = run.output;
    QVERIFY2(output.contains(QLatin1String("PASS   : TestHistoryWindow::disturbedMarkInside()")), qPrintable(output));
}

void TestHistoryWindow::disturbedMarkInside()
{
    if (!test::InOwnNetwork())
        QSKIP("runs inside the network namespace that disturbedMark makes");
    // The namespace's own interface counters; the processors' times from a file that says they
    // were busy a tenth of the run, since the machine's processors are shared with everything.
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("proc/net")));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/net/dev"), root.filePath(QStringLiteral("proc/net/dev"))));
    const QString stat = root.filePath(QStringLiteral("proc/stat"));

    Window w;
    w.frm->History()->SetLoadCountersRoot(root.path());
    constexpr qint64 kRunBytes = 2'000'000;
    w.server.setRoute("/big", PageServer::Paced(kRunBytes, 8'000'000));
    w.frm->PersonalFigures()->SetSites({{w.site("/big"), QVariant()}});
    qint64 otherBytes = 0;
    std::unique_ptr<CompetingDownload> other;
    QObject::connect(w.frm->Runner(), &TTestRunner::rowStarted, w.frm.get(), [&] {
        WriteFile(stat, "cpu  10 0 0 90 0 0 0 0 0 0\n");
        if (otherBytes > 0)
            other = std::make_unique<CompetingDownload>(otherBytes);
    });
    QObject::connect(w.frm->Runner(), &TTestRunner::rowFinished, w.frm.get(), [&] {
        if (other)
            QCOMPARE(other->Finish(), otherBytes);
    });
    QLabel *mark = w.frm->History()->DisturbedMark();
    QLabel *speed = w.frm->PersonalPage()->SpeedValue();

    // Beside a download one and a half times its size: marked, in the status bar and on the
    // run's totals, and kept so.
    otherBytes = 3'000'000;
    WriteFile(stat, "cpu  0 0 0 0 0 0 0 0 0 0\n");
    w.click(w.frm->PersonalPage());
    QCOMPARE(w.frm->PersonalFigures()->Row(0).bytes, kRunBytes);
    QVERIFY(w.frm->History()->LastRun());
    const THistoryRun marked = *w.frm->History()->LastRun();
    QVERIFY2(marked.check.disturbed, qPrintable(QString::number(marked.check.otherBytes)));
    QVERIFY2(marked.check.reason.startsWith(QLatin1String("other traffic on lo: ")), qPrintable(marked.check.reason));
    QVERIFY(!mark->isHidden());
    QCOMPARE(mark->text(), QStringLiteral("Run disturbed: ") + marked.check.reason);
    QVERIFY(speed->toolTip().contains(marked.check.reason));
    QVERIFY(w.frm->PersonalPage()->LastTestValue()->toolTip().contains(marked.check.reason));
    QCOMPARE(w.status(), QString());
    if (const QByteArray keep = qgetenv("VQ_SAVE_PAGES"); !keep.isEmpty()) {
        w.frm->ViewPageClick(TMainFrm::tsLocal);
        w.frm->resize(900, 640);
        w.frm->grab().save(QString::fromLocal8Bit(keep) + QStringLiteral("/disturbed-mark.png"));
    }

    // The same run alone: no mark, and the earlier run's is gone.
    otherBytes = 0;
    other.reset();
    WriteFile(stat, "cpu  0 0 0 0 0 0 0 0 0 0\n");
    w.click(w.frm->PersonalPage());
    const THistoryRun quiet = *w.frm->History()->LastRun();
    QVERIFY(quiet.check.checked);
    QVERIFY2(!quiet.check.disturbed, qPrintable(quiet.check.reason));
    QCOMPARE(quiet.check.interfaceName, QStringLiteral("lo"));
    QVERIFY(mark->isHidden());
    QVERIFY(speed->toolTip().isEmpty());

    const QList<THistoryRun> runs = w.frm->History()->Store().Runs();
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).check.disturbed && !runs.at(1).check.disturbed);
    QCOMPARE(runs.at(0).check.reason, marked.check.reason);
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
