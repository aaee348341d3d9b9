#include "ConfigFile.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace vq;

// The desktop program as separate processes: the single-instance hand-over and the ending by a
// signal, against a scratch configuration.
class TestInstance : public QObject
{
    Q_OBJECT

private:
    static void startProgram(QProcess &p, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("veloqua.instance.info=true;veloqua.prompts.info=true"));
        p.setProcessEnvironment(env);
        p.start(test::BinaryDir() + QStringLiteral("/veloqua"), args);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    }
    static bool waitForLine(QProcess &p, QByteArray &seen, const QByteArray &line, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!seen.contains(line) && t.elapsed() < ms) {
            p.waitForReadyRead(200);
            seen += p.readAllStandardError();
        }
        return seen.contains(line);
    }

private Q_SLOTS:
    void secondStartHandsOver();
    void startUpDialogComesForwardAndSignalsEndIt_data();
    void startUpDialogComesForwardAndSignalsEndIt();
    void signalDuringTheProfileChooser();
    void signalsEndThroughTheClosingPath_data();
    void signalsEndThroughTheClosingPath();
};

void TestInstance::secondStartHandsOver()
{
    test::TestEnvironment env;
    const QString config = env.configFile();
    env.writeConfig(QStringLiteral("veloqua"), test::RegisteredUserConfig());
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    ConfigFile(config).Write(cfg::ServerURL, service.endpoint());
    QProcess first;
    startProgram(first, {QStringLiteral("/m")});
    QByteArray firstLog;
    QVERIFY2(waitForLine(first, firstLog, "started, window hidden"), firstLog.constData());
    QVERIFY(QFileInfo::exists(config));
    QFile f(config);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const QDateTime modified = QFileInfo(config).lastModified();

    QProcess second;
    startProgram(second, {});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.readAllStandardError().contains("asked the running copy to show its window"), "no hand-over");
    QVERIFY2(waitForLine(first, firstLog, "window shown at the request of a second start"), firstLog.constData());

    // The second start touched no file.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(QFileInfo(config).lastModified(), modified);

    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);

    // With the first copy gone, a new start is the first copy again.
    QProcess third;
    startProgram(third, {QStringLiteral("-M")});
    QByteArray thirdLog;
    QVERIFY2(waitForLine(third, thirdLog, "started, window hidden"), thirdLog.constData());
    third.terminate();
    QVERIFY(third.waitForFinished(15000));
}

void TestInstance::startUpDialogComesForwardAndSignalsEndIt_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestInstance::startUpDialogComesForwardAndSignalsEndIt()
{
    // A first start without the service and without cache files stops at the "will terminate"
    // box. A second start brings that box forward, not the window behind it; a signal then
    // ends the program at once, and nothing of the window is written.
    QFETCH(int, signalNumber);
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), test::RegisteredUserConfig());
    ConfigFile(env.configFile()).Write(cfg::ServerURL, QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx"));
    QProcess first;
    startProgram(first, {});
    QByteArray firstLog;
    QVERIFY2(waitForLine(first, firstLog, "message box \"Tavistel Veloqua\" open"), firstLog.constData());

    QProcess second;
    startProgram(second, {});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(waitForLine(first, firstLog, "start-up dialog \"Tavistel Veloqua\" brought forward"), firstLog.constData());
    QVERIFY2(!firstLog.contains("window shown"), firstLog.constData());

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(first.processId()), signalNumber);
    QVERIFY(first.waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    firstLog += first.readAllStandardError();
    QVERIFY2(firstLog.contains("ended during the start-up"), firstLog.constData());
    QVERIFY2(!firstLog.contains("started, window"), firstLog.constData());
    QVERIFY(!ConfigFile(env.configFile()).SectionExists(QStringLiteral("Position")));
}

void TestInstance::signalDuringTheProfileChooser()
{
    // The active profile is of another network, and another profile fits this one: the
    // start-up asks which to use. A logout then ends the program instead of going on after it.
    test::TestEnvironment env;
    QByteArray config = test::RegisteredUserConfig(QStringLiteral("10.1.2.3"));
    config.replace("[Profiles]\nDefault=1\n", "[Profiles]\nDefault=1\nOffice=2\n");
    config += "[PrfOffice]\nIPAddress=127.0.0.1\n";
    env.writeConfig(QStringLiteral("veloqua"), config);
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    ConfigFile(env.configFile()).Write(cfg::ServerURL, service.endpoint());
    QProcess p;
    startProgram(p, {});
    QByteArray log;
    QVERIFY2(waitForLine(p, log, "profile chooser open"), log.constData());
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(p.exitCode(), 0);
    log += p.readAllStandardError();
    QVERIFY2(log.contains("ended during the start-up"), log.constData());
    QVERIFY2(!log.contains("message box"), log.constData()); // no "cannot continue" box after it
    QVERIFY(!ConfigFile(env.configFile()).SectionExists(QStringLiteral("Position")));
    QCOMPARE(ConfigFile(env.configFile()).Read(cfg::LastProfile), QStringLiteral("Default"));
}

void TestInstance::signalsEndThroughTheClosingPath_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestInstance::signalsEndThroughTheClosingPath()
{
    QFETCH(int, signalNumber);
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"),
                    "[Config]\nCloseMinimize=1\nPingServer=ping.example\n" + test::RegisteredUserConfig());
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    ConfigFile(env.configFile()).Write(cfg::ServerURL, service.endpoint());
    QProcess p;
    startProgram(p, {});
    QByteArray log;
    QVERIFY2(waitForLine(p, log, "started, window shown"), log.constData());
    ::kill(static_cast<pid_t>(p.processId()), signalNumber);
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // The settings kept on exit are written, as on File "Exit" (CloseMinimize does not hide it).
    ConfigFile c(env.configFile());
    // At least the stored default: the window grows to show its tab captions whole.
    QVERIFY(c.Read(cfg::Width) >= 690);
    QVERIFY(c.ValueExists(QStringLiteral("Position"), QStringLiteral("Left")));
    QCOMPARE(c.Read(cfg::CloseMinimize), true);
    QCOMPARE(c.Read(cfg::PingServer), QStringLiteral("ping.example"));
}

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
