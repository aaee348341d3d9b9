// The pinger: echoes to loopback, a timeout inside network namespaces made here, and the ping
// monitor's cycle, log and interval.
#include "DateTimeText.h"
#include "IcmpEcho.h"
#include "PingMonitor.h"
#include "PingSite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

using namespace vq;

namespace {

bool run(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A network namespace of the test's own, with only its loopback interface, removed afterwards.
class Namespace
{
public:
    Namespace()
        : m_name(QStringLiteral("vqping%1").arg(::getpid()))
    {
        m_ok = run({"ip", "netns", "add", m_name});
        if (m_ok)
            m_ok = exec({"ip", "link", "set", "lo", "up"});
    }
    ~Namespace()
    {
        if (m_ok || QFile::exists("/run/netns/" + m_name))
            run({"ip", "netns", "delete", m_name});
    }
    bool ok() const { return m_ok; }
    bool exec(const QStringList &command) { return run(QStringList{"ip", "netns", "exec", m_name} + command); }

    // Runs a function on a thread that has entered the namespace.
    template<typename F>
    bool inside(F f)
    {
        bool entered = false;
        std::thread t([&] {
            const int fd = ::open(QFile::encodeName("/run/netns/" + m_name).constData(), O_RDONLY | O_CLOEXEC);
            entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                ::close(fd);
            if (entered)
                f();
        });
        t.join();
        return entered;
    }

private:
    QString m_name;
    bool m_ok = false;
};

// A ping that waits until the test lets it go.
struct HeldPing {
    QSemaphore release;
    QSemaphore returned;
    std::atomic<int> calls{0};
    int result = 7;
    TPinger::PingFunction function()
    {
        return [this](const QString &) {
            ++calls;
            release.acquire();
            const int r = result;
            returned.release(); // nothing of this object is touched after it
            return r;
        };
    }
};

} // namespace

class TestPing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void echoLoopback_data();
    void echoLoopback();
    void namesAndFailures();
    void insideNamespace();
    void timeoutWithoutPrivileges();
    void pingerSkipsWhileBusy();
    void pingerGoneMidPing();
    void monitorCycle();
    void monitorWithRealPing();
    void interval_data();
    void interval();
};

void TestPing::echoLoopback_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void TestPing::echoLoopback()
{
    QFETCH(QString, address);
    if (address.contains(u':') && !QFile::exists("/proc/net/if_inet6"))
        QSKIP("no IPv6 on this machine");
    QElapsedTimer clock;
    clock.start();
    const int ms = PingHost(address);
    QVERIFY2(ms >= 0, "no echo reply from loopback");
    QVERIFY(ms <= clock.elapsed());
    QVERIFY(ms < 1000);
}

void TestPing::namesAndFailures()
{
    QVERIFY(PingHost(QStringLiteral("localhost")) >= 0); // from the hosts file
    QCOMPARE(PingHost(QString()), -1);
    // A host text that still holds a port or a path names no host: it fails at once, without a
    // name query.
    QCOMPARE(PingHost(QStringLiteral("127.0.0.1:80/x y")), -1);
}

// Inside a namespace of our own: the datagram socket once the ping group admits us, and a real
// timeout once the namespace's loopback ignores echo requests.
void TestPing::insideNamespace()
{
    Namespace ns;
    if (!ns.ok())
        QSKIP("network namespaces cannot be made here");
    QVERIFY(ns.exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}));
    int datagram = -2, raw = -2, datagram6 = -2, raw6 = -2;
    QVERIFY(ns.inside([&] {
        using platform::IcmpSocketKind;
        const QHostAddress v4(QStringLiteral("127.0.0.1")), v6(QStringLiteral("::1"));
        datagram = platform::IcmpEcho(v4, 5000, IcmpSocketKind::Datagram);
        raw = platform::IcmpEcho(v4, 5000, IcmpSocketKind::Raw);
        if (QFile::exists("/proc/net/if_inet6")) {
            datagram6 = platform::IcmpEcho(v6, 5000, IcmpSocketKind::Datagram);
            raw6 = platform::IcmpEcho(v6, 5000, IcmpSocketKind::Raw);
        }
    }));
    QVERIFY(datagram >= 0);
    QVERIFY(raw >= 0);
    if (QFile::exists("/proc/net/if_inet6")) {
        QVERIFY(datagram6 >= 0);
        QVERIFY(raw6 >= 0);
    }

    QVERIFY(ns.exec({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}));
    int lost = -2;
    qint64 waited = 0;
    QVERIFY(ns.inside([&] {
        QElapsedTimer clock;
        clock.start();
        lost = PingHost(QStringLiteral("127.0.0.1"));
        waited = clock.elapsed();
    }));
    QCOMPARE(lost, -1);
    QVERIFY2(waited >= 4990 && waited < 10000, qPrintable(QString::number(waited)));
}

// The five-second timeout, where no root is needed: this test runs itself again in a user and
// network namespace of its own (unshare), whose loopback ignores echo requests.
void TestPing::timeoutWithoutPrivileges()
{
    if (qEnvironmentVariableIsSet("VQ_PING_OWN_NAMESPACE")) {
        auto write = [](const char *path, const QByteArray &value) {
            QFile f(QString::fromLatin1(path));
            return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
        };
        if (!run({"ip", "link", "set", "lo", "up"}) || !write("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
            ::_exit(77); // no loopback to ping here
        write("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(PingHost(QStringLiteral("127.0.0.1")), -1);
        QVERIFY2(clock.elapsed() >= 4990 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        return;
    }
    if (!run({"unshare", "--user", "--map-root-user", "--net", "true"}))
        QSKIP("user and network namespaces cannot be made here");
    QProcess self;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VQ_PING_OWN_NAMESPACE", "1");
    self.setProcessEnvironment(env);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start("unshare", {"--user", "--map-root-user", "--net", QCoreApplication::applicationFilePath(),
                           "timeoutWithoutPrivileges"});
    QVERIFY(self.waitForFinished(30000));
    const QByteArray said = self.readAll();
    if (self.exitCode() == 77)
        QSKIP("the namespace's loopback cannot be set up here");
    QVERIFY2(self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0, said.constData());
}

// A ping asked for while one runs is skipped; the running one still reports once.
void TestPing::pingerSkipsWhileBusy()
{
    HeldPing held;
    TPinger pinger;
    pinger.setPingFunction(held.function());
    QSignalSpy done(&pinger, &TPinger::PingDone);
    QVERIFY(pinger.Ping(QStringLiteral("a")));
    QVERIFY(!pinger.Ping(QStringLiteral("b")));
    QVERIFY(pinger.isBusy());
    held.release.release();
    QVERIFY(done.wait(5000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(0).toString(), QStringLiteral("a"));
    QCOMPARE(done.first().at(1).toInt(), 7);
    QCOMPARE(held.calls.load(), 1);
    QVERIFY(!pinger.isBusy());
}

// Closing the window mid-ping neither waits for the ping nor delivers its result to nothing.
void TestPing::pingerGoneMidPing()
{
    HeldPing held;
    auto *pinger = new TPinger;
    pinger->setPingFunction(held.function());
    QVERIFY(pinger->Ping(QStringLiteral("a")));
    QElapsedTimer clock;
    clock.start();
    delete pinger;
    QVERIFY(clock.elapsed() < 1000);
    held.release.release();
    QVERIFY(held.returned.tryAcquire(1, 5000));
    QCoreApplication::processEvents();
}

void TestPing::monitorCycle()
{
    HeldPing held;
    TPingMonitor monitor;
    monitor.pinger()->setPingFunction(held.function());
    QDateTime now(QDate(2026, 3, 4), QTime(10, 20, 30));
    monitor.setClock([&] { return now; });
    QSignalSpy results(&monitor, &TPingMonitor::pingResult);

    // An empty server: nothing at all.
    QVERIFY(!monitor.Timer2Timer());
    QCOMPARE(held.calls.load(), 0);

    // A scheme is cut off and the box rewritten; only the first "://" counts.
    monitor.setServer(QStringLiteral("http://host.example/a://b"));
    QVERIFY(monitor.Timer2Timer());
    QCOMPARE(monitor.server(), QStringLiteral("host.example/a://b"));
    QVERIFY(!monitor.Timer2Timer()); // due while running: skipped
    held.result = 0;
    held.release.release();
    QVERIFY(results.wait(5000));
    QCOMPARE(results.last().at(0).toString(), QStringLiteral("host.example/a://b"));
    QCOMPARE(monitor.log()->rowCount(), 1);
    QCOMPARE(monitor.log()->index(0, 1).data().toString(), QStringLiteral("0"));
    QCOMPARE(monitor.log()->index(0, 0).data().toString(), DateTimeToStr(QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30))));

    // The next row goes on top; a lost reply reads "Timeout".
    now = now.addSecs(60);
    held.result = -1;
    held.release.release();
    QVERIFY(monitor.Timer2Timer());
    QVERIFY(results.wait(5000));
    QCOMPARE(monitor.log()->rowCount(), 2);
    QCOMPARE(monitor.log()->index(0, 1).data().toString(), QStringLiteral("Timeout"));
    QCOMPARE(monitor.log()->index(0, 0).data().toString(), DateTimeToStr(now));
    QCOMPARE(monitor.log()->index(1, 1).data().toString(), QStringLiteral("0"));
    QCOMPARE(monitor.log()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Interval (ms)"));

    // "Clear results", then one more row into the empty log; exact midnight shows no time.
    monitor.Button6Click();
    QCOMPARE(monitor.log()->rowCount(), 0);
    now = QDateTime(QDate(2026, 3, 5), QTime(0, 0));
    held.result = 12;
    held.release.release();
    QVERIFY(monitor.Timer2Timer());
    QVERIFY(results.wait(5000));
    QCOMPARE(monitor.log()->rowCount(), 1);
    QCOMPARE(monitor.log()->index(0, 0).data().toString(), DateTimeToStr(QDateTime(QDate(2026, 3, 5), QTime(10, 0))).section(u' ', 0, -2));
    QCOMPARE(monitor.log()->index(0, 1).data().toString(), QStringLiteral("12"));
}

void TestPing::monitorWithRealPing()
{
    TPingMonitor monitor;
    QSignalSpy results(&monitor, &TPingMonitor::pingResult);
    monitor.setServer(QStringLiteral("icmp://127.0.0.1"));
    QVERIFY(monitor.Timer2Timer());
    QVERIFY(results.wait(10000));
    QVERIFY(results.first().at(1).toInt() >= 0);
    QCOMPARE(monitor.server(), QStringLiteral("127.0.0.1"));
}

void TestPing::interval_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("proposed");
    QTest::addColumn<int>("minutes");
    QTest::newRow("1 to 2") << 1 << 2 << 2;
    QTest::newRow("stored 5") << 1 << 5 << 5;
    QTest::newRow("step down from 1") << 1 << 0 << 1;
    QTest::newRow("step up from 360") << 360 << 361 << 360;
    QTest::newRow("the top") << 359 << 360 << 360;
    QTest::newRow("same value restarts too") << 3 << 3 << 3;
}

// The period follows the number shown, and the count-down starts anew at the change.
void TestPing::interval()
{
    QFETCH(int, start);
    QFETCH(int, proposed);
    QFETCH(int, minutes);
    TPingMonitor monitor;
    monitor.UpDown1ChangingEx(start);
    QSignalSpy changed(&monitor, &TPingMonitor::intervalChanged);
    monitor.UpDown1ChangingEx(proposed);
    QCOMPARE(monitor.interval(), minutes);
    QCOMPARE(monitor.timer()->interval(), minutes * 60000);
    QVERIFY(monitor.timer()->isActive());
    QVERIFY(monitor.timer()->remainingTime() > minutes * 60000 - 1000);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toInt(), minutes);
}

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
