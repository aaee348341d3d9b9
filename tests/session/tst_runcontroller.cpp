/*
 * Drives TRunController against a local page server and checks how a run is started, refused,
 * nested, stopped and ended. Each test builds a Runs fixture, whose two lists point at server
 * paths, and then calls Start. Start returns only after the run has ended, so the checks that
 * follow read the final figures, status text and signal counts. Handlers on rowStarted and
 * rowProgress act in the middle of a run by calling Start or Stop or changing the personal list. A
 * profile gate callback acts in the same way while the gate is being asked.
 */
#include "Error.h"
#include "PageServer.h"
#include "RunController.h"
#include "RunFigures.h"
#include "Session.h"
#include "TestRunner.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace vq;
using test::PageServer;

// Lets these enums and the start result travel in QVariant, which the data table columns and the
// signal spy arguments need.
Q_DECLARE_METATYPE(vq::TRunKind)
Q_DECLARE_METATYPE(vq::TGateAnswer)
Q_DECLARE_METATYPE(vq::TRunController::TStart)

namespace {

// A runner with the two lists over pages of a local server; each list names the paths given.
struct Runs {
    // Members are built in declaration order, so the server, session, runner and both figure
    // tables exist before the controller takes them, and the server already listens when the body
    // reads its host. /ok answers a small page and /gone a 404, so a /gone row counts as failed.
    explicit Runs(const QStringList &standardPaths = {}, const QStringList &personalPaths = {})
        : controller(runner, session, standard, personal)
    {
        server.setRoute("/ok", PageServer::Page("<html>fine</html>"));
        server.setRoute("/gone", PageServer::Status(404, "Not Found", "<html>gone</html>"));
        standard.SetSites(rows(standardPaths));
        personal.SetSites(rows(personalPaths));
        runner.setProgressInterval(0);
    }
    QList<TSiteRow> rows(const QStringList &paths) const
    {
        QList<TSiteRow> out;
        for (const QString &p : paths)
            out.append({server.host() + p, QVariant()});
        return out;
    }
    // Gives the captions those rows would carry, to compare with what a figure table shows.
    QStringList sites(const QStringList &paths) const
    {
        QStringList out;
        for (const TSiteRow &r : rows(paths))
            out.append(r.caption);
        return out;
    }

    PageServer server;
    TSession session;
    TTestRunner runner;
    TRunFigures standard;
    TRunFigures personal;
    TRunController controller;
};

} // namespace

class TestRunController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Registered so the spies can hold the TRunKind argument of runStarting and runEnded and
    // value<TRunKind>() can read it back.
    void initTestCase() { qRegisterMetaType<TRunKind>(); }
    void start_data();
    void start();
    void triggersDuringARunAreIgnored();
    void stoppedRunClearsWhatItDidNotReach();
    void personalListWaitsForTheRun();
    void completionFailureEndsTheRunFirst();
};

// One row per start case: the kind started, the gate answer if any, the expected result, how many
// requests reach the server and the status text left behind.
void TestRunController::start_data()
{
    QTest::addColumn<TRunKind>("kind");
    QTest::addColumn<std::optional<TGateAnswer>>("gate"); // none: no gate set
    QTest::addColumn<TRunController::TStart>("expected");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("status");

    using S = TRunController::TStart;
    const QString none;
    const std::optional<TGateAnswer> noGate;
    QTest::newRow("standard, no gate") << TRunKind::Standard << noGate << S::Ran << 2 << none;
    QTest::newRow("standard, profile fits") << TRunKind::Standard << std::optional(TGateAnswer::Passed) << S::Ran << 2 << none;
    // A gate that cannot reach its service, or that refuses, stops the standard run before any
    // request is made.
    QTest::newRow("standard, service unreachable")
        << TRunKind::Standard << std::optional(TGateAnswer::ServiceFailed) << S::ServiceFailed << 0 << none;
    QTest::newRow("standard, profile refused") << TRunKind::Standard << std::optional(TGateAnswer::Closed) << S::GateClosed << 0 << none;
    // The gate stands in front of the standard list only.
    QTest::newRow("personal passes a closed gate")
        << TRunKind::Personal << std::optional(TGateAnswer::ServiceFailed) << S::Ran << 2 << QStringLiteral("1 of 2 sites failed (see the marked rows)");
}

void TestRunController::start()
{
    QFETCH(TRunKind, kind);
    QFETCH(std::optional<TGateAnswer>, gate);
    QFETCH(TRunController::TStart, expected);
    QFETCH(int, requests);
    QFETCH(QString, status);

    // Both lists have two rows, so a run makes two requests; the personal list holds one failing
    // path, which gives the "1 of 2" status.
    Runs r({"/ok", "/ok"}, {"/ok", "/gone"});
    int asked = 0;
    if (gate)
        r.controller.setProfileGate([&] {
            ++asked;
            return *gate;
        });
    QSignalSpy started(&r.controller, &TRunController::runStarting);
    QSignalSpy ended(&r.controller, &TRunController::runEnded);

    QCOMPARE(r.controller.Start(kind), expected);
    QCOMPARE(r.server.requests().size(), requests);
    // The gate is asked exactly once, and only for a standard start; a personal start never calls
    // it.
    QCOMPARE(asked, gate && kind == TRunKind::Standard ? 1 : 0);
    QCOMPARE(r.controller.StatusText(), status);
    // Start returns with the run already over, so neither flag may remain set.
    QVERIFY(!r.controller.Busy());
    QVERIFY(!r.controller.Running());
    QCOMPARE(r.runner.FTestKind, std::uint8_t(2));
    const bool ran = expected == TRunController::TStart::Ran;
    QCOMPARE(started.size(), ran ? 1 : 0);
    QCOMPARE(ended.size(), ran ? 1 : 0);
    if (ran) {
        QCOMPARE(ended.first().at(0).value<TRunKind>(), kind);
        QCOMPARE(ended.first().at(1).toInt(), 1); // the last row reached
        // Only the list that ran gets a last-test time; the other stays unset.
        QVERIFY(r.controller.Figures(kind).LastTest().isValid());
        QVERIFY(!r.controller.Figures(kind == TRunKind::Standard ? TRunKind::Personal : TRunKind::Standard).LastTest().isValid());
    }
}

void TestRunController::triggersDuringARunAreIgnored()
{
    // The standard list has one row and the personal list two; row 0 of the personal run is where
    // the nested starts are tried.
    Runs r({"/ok"}, {"/ok", "/ok"});
    std::optional<TRunKind> runningSeen;
    QList<TRunController::TStart> nested;
    connect(&r.controller, &TRunController::rowStarted, this, [&](TRunKind, int row) {
        if (row != 0)
            return;
        // Read from inside the run, Running names the kind in progress.
        runningSeen = r.controller.Running();
        nested.append(r.controller.Start(TRunKind::Standard));
        nested.append(r.controller.Start(TRunKind::Personal));
    });
    QCOMPARE(r.controller.Start(TRunKind::Personal), TRunController::TStart::Ran);
    QVERIFY(runningSeen == std::optional(TRunKind::Personal));
    QVERIFY(nested == QList<TRunController::TStart>({TRunController::TStart::Busy, TRunController::TStart::Busy}));
    QCOMPARE(r.standard.Row(0).measured, false); // the standard list was never touched

    // While the gate asks (its dialogs run the event loop), a trigger is ignored too.
    std::optional<TRunController::TStart> duringGate;
    // The gate callback calls Start again; the controller already counts as busy while the gate is
    // being asked.
    r.controller.setProfileGate([&] {
        duringGate = r.controller.Start(TRunKind::Personal);
        return TGateAnswer::Closed;
    });
    // The Closed answer makes the standard start return GateClosed, and the Start made inside the
    // gate has returned Busy.
    QCOMPARE(r.controller.Start(TRunKind::Standard), TRunController::TStart::GateClosed);
    QVERIFY(duringGate == std::optional(TRunController::TStart::Busy));
}

void TestRunController::stoppedRunClearsWhatItDidNotReach()
{
    // A first run fails on two sites of four; a second run is stopped on its second row. The
    // rows it did not reach show nothing of the first run, and the status bar counts the one
    // failure of this run among the two sites it reached.
    Runs r({}, {"/gone", "/slow", "/gone2", "/ok"});
    // Answers quickly on the first run, so only /gone and /gone2 fail: two of four.
    r.server.setRoute("/slow", PageServer::Page("<html>quick this time</html>"));
    r.server.setRoute("/gone2", PageServer::Status(500, "Internal Server Error", "<html>no</html>"));
    QCOMPARE(r.controller.Start(TRunKind::Personal), TRunController::TStart::Ran);
    QCOMPARE(r.personal.FailedSites(), 2);
    QCOMPARE(r.controller.StatusText(), QStringLiteral("2 of 4 sites failed (see the marked rows)"));

    r.server.setRoute("/slow", PageServer::Paced(4000000, 200000)); // twenty seconds unless stopped
    // Stop is called from inside the second row once more than 30000 bytes have arrived, so
    // runEnded reports row index 1 as the last row reached.
    connect(&r.runner, &TTestRunner::rowProgress, this, [&](int row, qint64 bytes) {
        if (row == 1 && bytes > 30000)
            r.controller.Stop();
    });
    QSignalSpy ended(&r.controller, &TRunController::runEnded);
    QCOMPARE(r.controller.Start(TRunKind::Personal), TRunController::TStart::Ran);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(1).toInt(), 1);
    QVERIFY(r.personal.Row(0).failed());
    QVERIFY(r.personal.Row(1).bytes > 30000); // the stopped row keeps its progress
    for (int row : {2, 3}) {
        const TSiteFiguresRow &f = r.personal.Row(row);
        QVERIFY2(!f.measured && !f.final && f.bytes == 0 && f.failure.isEmpty(), qPrintable(f.site.caption));
    }
    // The failed count covers only the rows this run reached: /gone fails and the stopped /slow
    // row does not count.
    QCOMPARE(r.personal.FailedSites(), 1);
    QCOMPARE(r.controller.StatusText(), QStringLiteral("1 of 2 sites failed (see the marked rows)"));
}

void TestRunController::personalListWaitsForTheRun()
{
    Runs r({}, {"/ok", "/ok"});
    // during differs from the current list in its second row, while same equals it.
    const QStringList during = r.sites({"/ok", "/new"});
    const QStringList same = r.sites({"/ok", "/ok"});

    // Asked for during a run: shown once it has ended.
    connect(&r.controller, &TRunController::rowStarted, this, [&](TRunKind, int row) {
        if (row == 0)
            r.controller.SetPersonalSites(during);
    });
    r.controller.Start(TRunKind::Personal);
    // The new list replaces the figures after the run ends, so its first row is unmeasured even
    // though /ok was just measured.
    QCOMPARE(r.personal.Captions(), during);
    QVERIFY(!r.personal.Row(0).measured);

    // The same list as shown: the figures just measured stay.
    disconnect(&r.controller, &TRunController::rowStarted, this, nullptr);
    // Outside a run the list is applied at once, bringing back the two /ok rows.
    r.controller.SetPersonalSites(same);
    connect(&r.controller, &TRunController::rowStarted, this, [&](TRunKind, int row) {
        if (row == 0)
            r.controller.SetPersonalSites(same);
    });
    r.controller.Start(TRunKind::Personal);
    QCOMPARE(r.personal.Captions(), same);
    // Because the pending list equals the one shown, the figures of the run just finished are
    // kept.
    QVERIFY(r.personal.Row(1).final);

    // A gate that refuses leaves no request behind either.
    disconnect(&r.controller, &TRunController::rowStarted, this, nullptr);
    // The gate changes the list while the controller is busy; once the gate refuses, the request
    // is still applied.
    r.controller.setProfileGate([&] {
        r.controller.SetPersonalSites(during);
        return TGateAnswer::Closed;
    });
    r.controller.Start(TRunKind::Standard);
    QCOMPARE(r.personal.Captions(), during);
}

void TestRunController::completionFailureEndsTheRunFirst()
{
    Runs r({"/ok"});
    // The completion hook for a standard run throws, so Start throws after the last row.
    r.runner.setStandardRunCompleted([](const TStandardRunResult &) { throw Error(QStringLiteral("upload failed")); });
    bool endedFirst = false;
    // Set when runEnded fires; a true value after the throw shows that the signal came before the
    // exception left Start.
    connect(&r.controller, &TRunController::runEnded, this, [&] { endedFirst = true; });
    QVERIFY_THROWS_EXCEPTION(Error, r.controller.Start(TRunKind::Standard));
    QVERIFY(endedFirst);
    QVERIFY(!r.controller.Busy());
    QVERIFY(!r.standard.LastTest().isValid()); // no "Last test:" time
    // An empty hook lets the next standard run complete and record its time.
    r.runner.setStandardRunCompleted({});
    QCOMPARE(r.controller.Start(TRunKind::Standard), TRunController::TStart::Ran);
    QVERIFY(r.standard.LastTest().isValid());
}

QTEST_MAIN(TestRunController)
#include "tst_runcontroller.moc"
