// The check of the computer around a run: the readers of /proc on prepared files, the verdict on
// table cases, and real traffic on a loopback interface of the test's own network namespace
// beside a fake run (marked) and without it (not marked).
#include "LoadCounters.h"
#include "RunCheck.h"
#include "RunFigures.h"
#include "RunRecorder.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::history;
using platform::LinuxLoadCounters;
using platform::TInterfaceCounters;
using platform::TProcessorTimes;

namespace {

// Two header lines, three interface lines in differing layouts (eth0 with its received count
// joined to the colon, wlan0 packed with single blanks) and a line with too few fields;
// readersOnPreparedFiles expects lo, eth0 and wlan0 back in this order and the short line dropped.
const QByteArray kNetDev = "Inter-|   Receive                                                |  Transmit\n"
                           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
                           "    lo:  123456     100    0    0    0     0          0         0   123456     100    0    0    0     0       0          0\n"
                           "  eth0:98765432109 70000    0    3    0     0          0        12  5555555    4000    0    0    0     0       0          0\n"
                           "wlan0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
                           "  bad0: 1 2 3\n";

// The aggregate cpu line is the one read: its fields alone give the totals checked in
// readersOnPreparedFiles, so cpu0 and intr must not change them.
const QByteArray kStat = "cpu  100 5 50 800 20 3 2 1 40 0\n"
                         "cpu0 50 2 25 400 10 1 1 0 20 0\n"
                         "intr 12345\n";

// Two header lines, then one station line whose quality and level carry a trailing dot; they must
// still parse as 54 and -56.
const QByteArray kWireless = "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
                             " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
                             " wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n";

// 192.168.1.0/24 and 10.0.0.0/8 on eth0, a default route on wlan0 and a more specific one
// through eth1 for 10.1.0.0/16 with a worse metric than a second one on eth2.
const QByteArray kRoutes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                           "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                           "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n"
                           "eth1\t0000010A\t00000000\t0001\t0\t0\t200\t0000FFFF\t0\t0\t0\n"
                           "eth2\t0000010A\t00000000\t0001\t0\t0\t50\t0000FFFF\t0\t0\t0\n"
                           "down0\t0000020A\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n";

// IPv6 routing table with no header line, written as proc/net/ipv6_route and passed to
// RouteInterface beside kRoutes; the IPv6 rows of routeInterface_data are judged against it.
const QByteArray kRoutes6 =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     wlan0\n"
    "fd000000000000000000000000000002 80 00000000000000000000000000000000 00 00000000000000000000000000000000 00000000 00000003 00000000 80200001     eth0\n"
    "20010db8000000000000000000000000 20 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// Creates missing parent folders and truncates, so a test can rewrite a counter file between a
// checker's Start and Finish and the second read sees only the new content.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// One /proc/net/dev line without headers: received bytes in the first field and sent bytes in the
// ninth, every other field zero.
QByteArray NetDevLine(const QString &name, quint64 received, quint64 sent)
{
    return QStringLiteral("%1: %2 0 0 0 0 0 0 0 %3 0 0 0 0 0 0 0\n").arg(name).arg(received).arg(sent).toLatin1();
}

// A cpu line with busy time in the user field and idle time in the idle field, so the busy share
// is busy / (busy + idle): StatLine(90, 10) is 90 %.
QByteArray StatLine(quint64 busy, quint64 idle)
{
    return QStringLiteral("cpu  %1 0 0 %2 0 0 0 0 0 0\n").arg(busy).arg(idle).toLatin1();
}

// Sends `bytes` from a server on loopback to a client, the client reading everything.
qint64 Transfer(qint64 bytes, QList<QTcpSocket *> &keep, QTcpServer &server)
{
    // The client is parented to the server and listed in keep, so it outlives this call and the
    // caller decides when to delete it; the accepted sender is a child of the server too.
    auto *client = new QTcpSocket(&server);
    keep.append(client);
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Returns -1 when no connection arrives within 10 s, which the callers' comparison against the
    // byte count turns into a failure.
    if (!server.waitForNewConnection(10000))
        return -1;
    QTcpSocket *sender = server.nextPendingConnection();
    const QByteArray block(64 * 1024, 'v');
    // Writes in 64 KiB blocks, the last one cut to what is left: 2 MiB is 32 full blocks, 8 MiB is
    // 128.
    for (qint64 left = bytes; left > 0; left -= block.size())
        sender->write(block.left(int(std::min<qint64>(left, block.size()))));
    qint64 received = 0;
    // readyRead is delivered from the event loop that qWait spins below, so connecting after the
    // writes misses nothing; received is captured by reference, hence the connection is dropped
    // before returning.
    const QMetaObject::Connection reading = QObject::connect(client, &QTcpSocket::readyRead, client, [client, &received] {
        received += client->readAll().size();
    });
    QElapsedTimer timer;
    timer.start();
    // Gives up after 30 s and returns the short count, so a stalled transfer fails the caller's
    // comparison instead of hanging.
    while (received < bytes && timer.elapsed() < 30000)
        QTest::qWait(5);
    QObject::disconnect(reading);
    return received;
}

} // namespace

// QtTest runs these private slots in declaration order, each *_data slot feeding the slot of the
// same name row by row.
class TestRunCheck : public QObject
{
    Q_OBJECT

private slots:
    void readersOnPreparedFiles();
    void routeInterface_data();
    void routeInterface();
    void verdict_data();
    void verdict();
    void checkerSamplesAndWifi();
    void recorderKeepsTheCheckedRun();
    void runningSystem();
    void loopbackTraffic();
    void loopbackTrafficInside_data();
    void loopbackTrafficInside();
};

void TestRunCheck::readersOnPreparedFiles()
{
    // The prepared files sit under a temporary root that LinuxLoadCounters takes in place of /, so
    // it reads root/proc/... instead of the machine's own files.
    QTemporaryDir root;
    WriteFile(root.filePath(QStringLiteral("proc/net/dev")), kNetDev);
    WriteFile(root.filePath(QStringLiteral("proc/stat")), kStat);
    WriteFile(root.filePath(QStringLiteral("proc/net/wireless")), kWireless);
    const LinuxLoadCounters counters(root.path());

    const QList<TInterfaceCounters> interfaces = counters.InterfaceCounters();
    QCOMPARE(interfaces.size(), 3); // the two header lines and the short line are skipped
    QCOMPARE(interfaces.at(1).name, QStringLiteral("eth0"));
    QCOMPARE(interfaces.at(1).receivedBytes, 98765432109ull); // the number touching the colon
    QCOMPARE(interfaces.at(1).sentBytes, 5555555ull);
    QCOMPARE(interfaces.at(2).name, QStringLiteral("wlan0"));

    // Guest time is already inside user time; idle and waiting for input/output are not busy.
    const std::optional<TProcessorTimes> times = counters.ProcessorTimes();
    QVERIFY(times);
    // 981 ticks in all, the first eight fields; busy is what remains after idle 800 and iowait 20,
    // 161.
    QCOMPARE(times->total, 100ull + 5 + 50 + 800 + 20 + 3 + 2 + 1);
    QCOMPARE(times->busy, 100ull + 5 + 50 + 3 + 2 + 1);

    const QList<platform::TWirelessSignal> wireless = counters.WirelessSignals();
    QCOMPARE(wireless.size(), 1);
    QCOMPARE(wireless.at(0).name, QStringLiteral("wlan0"));
    QCOMPARE(wireless.at(0).linkQuality, 54.0);
    QCOMPARE(wireless.at(0).level, -56.0);

    // Files that are not there give nothing rather than zeros.
    const LinuxLoadCounters empty(root.filePath(QStringLiteral("nowhere")));
    QVERIFY(empty.InterfaceCounters().isEmpty());
    QVERIFY(!empty.ProcessorTimes());
    QVERIFY(empty.WirelessSignals().isEmpty());
    // A single field that is not a number rejects the whole line rather than being read as zero.
    QVERIFY(!LinuxLoadCounters::ParseStat("cpu  1 2 x 4\n"));
}

void TestRunCheck::routeInterface_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("interface");
    QTest::newRow("default route") << "93.184.216.34" << "wlan0";
    QTest::newRow("local network") << "192.168.1.20" << "eth0";
    QTest::newRow("longest prefix wins") << "10.1.2.3" << "eth2";
    QTest::newRow("shorter prefix") << "10.9.9.9" << "eth0";
    QTest::newRow("route that is down is skipped") << "10.2.0.1" << "eth0";
    QTest::newRow("IPv4 loopback") << "127.0.0.53" << "lo";
    QTest::newRow("IPv6 loopback") << "::1" << "lo";
    QTest::newRow("IPv6 prefix") << "fd00::1234" << "eth0";
    QTest::newRow("IPv6 default") << "2a00:1450::1" << "wlan0";
    QTest::newRow("own IPv6 address goes through loopback") << "fd00::2" << "lo";
    QTest::newRow("reject route is skipped") << "2001:db8::1" << "wlan0";
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.168.1.7" << "eth0";
}

void TestRunCheck::routeInterface()
{
    QFETCH(QString, address);
    QFETCH(QString, interface);
    // RouteInterface is static and takes the table texts themselves, so this slot needs no files.
    QCOMPARE(LinuxLoadCounters::RouteInterface(QHostAddress(address), kRoutes, kRoutes6), interface);
}

void TestRunCheck::verdict_data()
{
    QTest::addColumn<QByteArray>("netStart");
    QTest::addColumn<QByteArray>("netEnd");
    QTest::addColumn<QByteArray>("statStart");
    QTest::addColumn<QByteArray>("statEnd");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<qint64>("ownBytes");
    QTest::addColumn<qint64>("otherBytes");
    QTest::addColumn<double>("busy");
    QTest::addColumn<QString>("reason"); // empty: not disturbed

    // quiet0 to quiet1 is 100 ticks with 10 busy, enough ticks and only 10 %, so in the rows that
    // use them only traffic can disturb.
    const QByteArray quiet0 = StatLine(0, 0);
    const QByteArray quiet1 = StatLine(10, 90);
    // 1,000,000 bytes of the run with 2 downloads: 1,062,048 on the wire are its own.
    QTest::newRow("quiet") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'100'000, 50'000) << quiet0 << quiet1
                           << "eth0" << qint64(1'000'000) << qint64(87'952) << 10.0 << "";
    // The limit is a tenth of the run's own bytes, 100,000: 1,162,049 − 1,062,048 = 100,001 is
    // over it and is named in the reason with thousands separators.
    QTest::newRow("just over a tenth") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'162'049, 0) << quiet0 << quiet1
                                       << "eth0" << qint64(1'000'000) << qint64(100'001) << 10.0
                                       << "other traffic on eth0: 100,001 bytes beside the run's 1,000,000";
    // Exactly 100,000 is not over the limit, so no reason is given.
    QTest::newRow("a tenth exactly") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'162'048, 0) << quiet0 << quiet1
                                     << "eth0" << qint64(1'000'000) << qint64(100'000) << 10.0 << "";
    // On eth0 received and sent add up: 1,062,048 + 200,000 − 1,062,048 = 200,000.
    QTest::newRow("sent bytes count too") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'062'048, 200'000) << quiet0
                                          << quiet1 << "eth0" << qint64(1'000'000) << qint64(200'000) << 10.0
                                          << "other traffic on eth0: 200,000 bytes beside the run's 1,000,000";
    // On lo each byte shows as both received and sent; 1,062,048 each way leaves 0 other bytes, so
    // only one direction counts there.
    QTest::newRow("loopback counts each packet once") << NetDevLine("lo", 0, 0) << NetDevLine("lo", 1'062'048, 1'062'048)
                                                      << quiet0 << quiet1 << "lo" << qint64(1'000'000) << qint64(0) << 10.0 << "";
    // Ticks go from 100/100 to 1050/150, 950 busy of 1,000, 95 %; the wire total 1,000,000 lies
    // below the run's 1,062,048 and still gives 0 other bytes, not a negative count.
    QTest::newRow("busy processors") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'000'000, 0) << StatLine(100, 100)
                                     << StatLine(1050, 150) << "eth0" << qint64(1'000'000) << qint64(0) << 95.0
                                     << "processors busy 95 % of the run";
    // 90 busy of 100 ticks: the load limit is more than 90 %, so exactly 90 passes.
    QTest::newRow("90 % is not more than 90 %") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'000'000, 0) << StatLine(0, 0)
                                                << StatLine(90, 10) << "eth0" << qint64(1'000'000) << qint64(0) << 90.0 << "";
    // Both reasons are joined with "; ", traffic first: 3,000,000 − 1,062,048 = 1,937,952 bytes
    // and 99 of 100 ticks.
    QTest::newRow("both") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 3'000'000, 0) << StatLine(0, 0) << StatLine(99, 1)
                          << "eth0" << qint64(1'000'000) << qint64(1'937'952) << 99.0
                          << "other traffic on eth0: 1,937,952 bytes beside the run's 1,000,000; processors busy 99 % of the run";
    // The chosen interface is missing from the end sample, so otherBytes is -1 and traffic alone
    // cannot mark the run.
    QTest::newRow("interface gone: traffic unknown") << NetDevLine("eth0", 0, 0) << NetDevLine("eth1", 9'000'000, 0) << quiet0
                                                     << quiet1 << "eth0" << qint64(1'000'000) << qint64(-1) << 10.0 << "";
    // An end count below the start count is taken as a reset and gives -1 rather than a wrapped
    // difference.
    QTest::newRow("counter reset: traffic unknown") << NetDevLine("eth0", 5'000'000, 0) << NetDevLine("eth0", 10, 0) << quiet0
                                                    << quiet1 << "eth0" << qint64(1'000'000) << qint64(-1) << 10.0 << "";
    // 49 ticks in all is below the 50 needed, so busy is -1 and the load gives no verdict.
    QTest::newRow("too few ticks to judge the load") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'062'048, 0)
                                                     << StatLine(0, 0) << StatLine(49, 0) << "eth0" << qint64(1'000'000)
                                                     << qint64(0) << -1.0 << "";
    QTest::newRow("fifty ticks are enough") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 1'062'048, 0) << StatLine(0, 0)
                                            << StatLine(48, 2) << "eth0" << qint64(1'000'000) << qint64(0) << 96.0
                                            << "processors busy 96 % of the run";
    // Equal samples give zero ticks and an unknown load; zero own bytes and zero wire bytes give 0
    // other bytes.
    QTest::newRow("no time passed: load unknown") << NetDevLine("eth0", 0, 0) << NetDevLine("eth0", 0, 0) << quiet1 << quiet1
                                                  << "eth0" << qint64(0) << qint64(0) << -1.0 << "";
}

void TestRunCheck::verdict()
{
    QFETCH(QByteArray, netStart);
    QFETCH(QByteArray, netEnd);
    QFETCH(QByteArray, statStart);
    QFETCH(QByteArray, statEnd);
    QFETCH(QString, interface);
    QFETCH(qint64, ownBytes);
    QFETCH(qint64, otherBytes);
    QFETCH(double, busy);
    QFETCH(QString, reason);
    // Samples are parsed from the row texts; Judge gets the interface and the run's bytes with two
    // downloads, the count the table's expected figures assume.
    const TLoadSample start{LinuxLoadCounters::ParseNetDev(netStart), LinuxLoadCounters::ParseStat(statStart)};
    const TLoadSample end{LinuxLoadCounters::ParseNetDev(netEnd), LinuxLoadCounters::ParseStat(statEnd)};
    const TRunCheck check = TRunChecker::Judge(start, end, {interface}, {ownBytes, 2});
    QVERIFY(check.checked);
    QCOMPARE(check.interfaceName, interface);
    QCOMPARE(check.otherBytes, otherBytes);
    QCOMPARE(check.processorBusy, busy);
    QCOMPARE(check.reason, reason);
    // disturbed must follow exactly from a reason being present.
    QCOMPARE(check.disturbed, !reason.isEmpty());
}

void TestRunCheck::checkerSamplesAndWifi()
{
    QTemporaryDir root;
    const QString dev = root.filePath(QStringLiteral("proc/net/dev"));
    const QString stat = root.filePath(QStringLiteral("proc/stat"));
    // Route and wireless files are written once; dev and stat are rewritten between Start and
    // Finish, which read them at those moments.
    WriteFile(root.filePath(QStringLiteral("proc/net/route")), kRoutes);
    WriteFile(root.filePath(QStringLiteral("proc/net/ipv6_route")), kRoutes6);
    WriteFile(root.filePath(QStringLiteral("proc/net/wireless")), kWireless);
    const LinuxLoadCounters counters(root.path());

    // The run went out through the default route (wlan0): its signal is kept.
    WriteFile(dev, NetDevLine("wlan0", 0, 0) + NetDevLine("eth0", 0, 0));
    WriteFile(stat, StatLine(0, 0));
    TRunChecker checker(counters);
    checker.Start();
    WriteFile(dev, NetDevLine("wlan0", 2'000'000, 0) + NetDevLine("eth0", 50'000'000, 0));
    WriteFile(stat, StatLine(20, 80));
    // One download here, so the run's share is 1,061,024 and wlan0's 2,000,000 leaves 938,976
    // other bytes, far over a tenth; the remote address reaches wlan0 through the default route.
    TRunCheck check = checker.Finish({1'000'000, 1}, {QStringLiteral("93.184.216.34")});
    QCOMPARE(check.interfaceName, QStringLiteral("wlan0"));
    QVERIFY(check.disturbed); // eth0's traffic is not the run's business, wlan0's is
    QCOMPARE(check.otherBytes, 2'000'000 - 1'061'024);
    // wlan0 has a row in the wireless file, so its level and quality come with the verdict.
    QCOMPARE(check.wifiLevel, std::optional<double>(-56));
    QCOMPARE(check.wifiQuality, std::optional<double>(54));

    // Through eth0 there is no signal to keep; no address known means the default route.
    checker.Start();
    check = checker.Finish({1'000'000, 1}, {QStringLiteral("192.168.1.2")});
    QCOMPARE(check.interfaceName, QStringLiteral("eth0"));
    QVERIFY(!check.wifiLevel);
    checker.Start();
    QCOMPARE(checker.Finish({1, 1}, {}).interfaceName, QStringLiteral("wlan0"));
    // Without a start there is no verdict.
    QVERIFY(!checker.Finish({1, 1}, {}).checked);
}

void TestRunCheck::recorderKeepsTheCheckedRun()
{
    QTemporaryDir root;
    const QString dev = root.filePath(QStringLiteral("proc/net/dev"));
    WriteFile(root.filePath(QStringLiteral("proc/net/route")), kRoutes);
    WriteFile(root.filePath(QStringLiteral("proc/stat")), StatLine(0, 0));
    WriteFile(dev, NetDevLine("eth0", 0, 0));
    const LinuxLoadCounters counters(root.path());
    // The history store sits in a folder under the same temporary root and must open before the
    // recorder gets it.
    THistoryStore store(THistoryStore::FileIn(root.filePath(QStringLiteral("data"))));
    QVERIFY(store.Open());
    TRunRecorder recorder(store, counters);

    TRunFigures figures;
    figures.SetSites({{QStringLiteral("lan.example"), QVariant()}});
    TRunContext context;
    context.list = TRunList::Personal;
    context.profile = QStringLiteral("Home");
    // The dev file is raised below between RunStarted and RunEnded, so the two samples differ only
    // in eth0's received bytes.
    recorder.RunStarted(context);
    TFileResult page;
    page.bytes = 100'000;
    page.remoteAddress = QStringLiteral("192.168.1.2");
    figures.SetRowFigures(0, 100'000, 100, true, 100'000);
    figures.SetRowFiles(0, {page});
    figures.SetTotals(100'000, 100, 100'000);
    // 500,000 on eth0 against 100,000 run bytes in one download: 500,000 − (100,000 + 6,000 +
    // 1,024) = 392,976 other bytes, the figure in the reason below.
    WriteFile(dev, NetDevLine("eth0", 500'000, 0));
    const THistoryRun kept = recorder.RunEnded(figures, true);
    QVERIFY2(kept.id > 0, qPrintable(recorder.ErrorString()));
    QVERIFY(kept.started.isValid() && kept.finished >= kept.started);

    const QList<THistoryRun> runs = store.Runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).list, TRunList::Personal);
    QCOMPARE(runs.at(0).totalBytes, 100'000);
    QCOMPARE(runs.at(0).check.interfaceName, QStringLiteral("eth0"));
    QVERIFY(runs.at(0).check.disturbed);
    QCOMPARE(runs.at(0).check.reason, QStringLiteral("other traffic on eth0: 392,976 bytes beside the run's 100,000"));

    // A history that cannot be written does not lose the verdict for the page.
    THistoryStore closed(root.filePath(QStringLiteral("never-opened.sqlite")));
    TRunRecorder failing(closed, counters);
    failing.RunStarted(context);
    const THistoryRun lost = failing.RunEnded(figures, true);
    QCOMPARE(lost.id, -1);
    QVERIFY(lost.check.checked);
    QVERIFY(!failing.ErrorString().isEmpty());
}

void TestRunCheck::runningSystem()
{
    // Default construction reads the machine's own /proc, so only facts any Linux system has are
    // checked: a lo interface, some processor ticks and lo as the way to 127.0.0.1.
    const LinuxLoadCounters counters;
    bool loopback = false;
    for (const TInterfaceCounters &c : counters.InterfaceCounters())
        loopback = loopback || c.name == QLatin1String("lo");
    QVERIFY(loopback);
    const auto before = counters.ProcessorTimes();
    QVERIFY(before && before->total > 0 && before->busy <= before->total);
    QCOMPARE(counters.InterfaceForAddress(QHostAddress::LocalHost), QStringLiteral("lo"));
}

// The traffic part needs a loopback interface that carries nothing but the test's own bytes: the
// machine's own loopback is shared with everything else that runs. The test runs again inside
// a network namespace of its own.
void TestRunCheck::loopbackTraffic()
{
    // The result tells whether a namespace could be made, plus the rerun's exit code and its text
    // output.
    const auto run = test::RerunInOwnNetwork(QStringLiteral("loopbackTrafficInside"), 60000);
    if (!run.allowed)
        QSKIP(qPrintable(QStringLiteral("this system does not let a test make a network namespace: ") + run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QString &output = run.output;
    // The rerun's QtTest text output must hold a PASS line for each data row; a skipped or missing
    // row would show none.
    QVERIFY2(output.contains(QLatin1String("PASS   : TestRunCheck::loopbackTrafficInside(alone)")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : TestRunCheck::loopbackTrafficInside(beside other traffic)")),
             qPrintable(output));
}

void TestRunCheck::loopbackTrafficInside_data()
{
    QTest::addColumn<qint64>("otherTraffic");
    QTest::addColumn<bool>("disturbed");
    QTest::newRow("alone") << qint64(0) << false;
    // 2 MiB beside an 8 MiB run is far over the tenth, about 0.8 MiB, that marks a run.
    QTest::newRow("beside other traffic") << qint64(2 * 1024 * 1024) << true;
}

void TestRunCheck::loopbackTrafficInside()
{
    // Outside its own namespace lo carries other programs' bytes, so this slot only runs in the
    // rerun.
    if (!test::InOwnNetwork())
        QSKIP("runs inside the network namespace that loopbackTraffic makes");
    QFETCH(qint64, otherTraffic);
    QFETCH(bool, disturbed);
    // The real interface counters of this namespace; the processors' times from a quiet file,
    // since the machine's processors are shared with everything else too.
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("proc/net")));
    // A link to /proc/self/net/dev makes the counters read this namespace's real interface totals
    // while proc/stat stays a prepared file.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/net/dev"), root.filePath(QStringLiteral("proc/net/dev"))));
    WriteFile(root.filePath(QStringLiteral("proc/stat")), StatLine(0, 0));
    const LinuxLoadCounters counters(root.path());

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> sockets;
    constexpr qint64 kRunBytes = 8 * 1024 * 1024;
    TRunChecker checker(counters);
    checker.Start();
    // Written after Start: 100 ticks at 10 % busy, enough ticks and far under 90 %, so the load
    // never marks the run and only traffic decides.
    WriteFile(root.filePath(QStringLiteral("proc/stat")), StatLine(10, 90));
    QCOMPARE(Transfer(kRunBytes, sockets, server), kRunBytes);          // the fake run
    if (otherTraffic > 0)
        QCOMPARE(Transfer(otherTraffic, sockets, server), otherTraffic); // someone else's download
    const TRunCheck check = checker.Finish({kRunBytes, 1}, {QStringLiteral("127.0.0.1")});
    // The client sockets are deleted only after Finish, so their closing packets fall outside the
    // measured span.
    qDeleteAll(sockets);
    QCOMPARE(check.interfaceName, QStringLiteral("lo"));
    QCOMPARE(check.disturbed, disturbed);
    if (disturbed) {
        // The lower bound allows for the run's real overhead being smaller than its assumed share,
        // up to 7 % of 8 MiB; the upper one for the second transfer's own packet headers, up to 10
        // % on top.
        QVERIFY2(check.otherBytes >= otherTraffic - kRunBytes * 7 / 100 && check.otherBytes <= otherTraffic * 11 / 10,
                 qPrintable(QString::number(check.otherBytes)));
        QVERIFY2(check.reason.startsWith(QLatin1String("other traffic on lo: ")), qPrintable(check.reason));
    } else {
        // Alone, what is left beside the run must stay under 1 % of it, 83,886 bytes.
        QVERIFY2(check.otherBytes < kRunBytes / 100, qPrintable(QString::number(check.otherBytes)));
        QVERIFY(check.reason.isEmpty());
    }
}

// Runs without a GUI application; the moc output for this file's Q_OBJECT class is included right
// after.
QTEST_GUILESS_MAIN(TestRunCheck)
#include "tst_runcheck.moc"
