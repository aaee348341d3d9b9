// The whole update through the main window: a per-user installation made by cmake --install,
// "Check for updates" clicked in the window (with "Close (X) button minimizes" on, which must
// not keep it open) and answered yes, the reference service serving a signed newer version,
// Kestrun replacing the files, and the new version started and reporting itself.
#include "ConfigFile.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "TestEnvironment.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::test;

class TestUpdateWindow : public QObject
{
    Q_OBJECT

private slots:
    void checkForUpdatesInstallsTheNewVersion();
};

void TestUpdateWindow::checkForUpdatesInstallsTheNewVersion()
{
    const QString tests = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString prefix = dir.filePath("prefix");
    QProcess install;
    install.start("cmake", {"--install", BinaryDir() + "/..", "--prefix", prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    // The programs in their folder under lib (bin/veloqua leads there), the data in share/veloqua.
    const QString program = QFileInfo(QFileInfo(prefix + "/bin/veloqua").symLinkTarget()).absolutePath();
    QVERIFY2(program.startsWith(QFileInfo(prefix).canonicalFilePath() + "/lib/") && program.endsWith("/veloqua"), qPrintable(program));
    for (const char *name : {"veloqua", "kestrun", "libveloqua-update.so"})
        QVERIFY2(QFileInfo::exists(program + '/' + name), name);
    // What cmake --install puts in place never trusts the development key, whose private half
    // is in the tree; the test suite's own copy of the library does, and stands in for it here.
    const QByteArray developmentKey = ReadAll(qEnvironmentVariable("VQ_SOURCE_DIR") + "/update/keys/development.pub").trimmed().toLower();
    QCOMPARE(developmentKey.size(), 64);
    QVERIFY(!ReadAll(program + "/libveloqua-update.so").contains(developmentKey));
    QVERIFY(ReadAll(BinaryDir() + "/../tests/lib/libveloqua-update.so").contains(developmentKey));
    QVERIFY(QFile::remove(program + "/libveloqua-update.so"));
    QVERIFY(QFile::copy(BinaryDir() + "/../tests/lib/libveloqua-update.so", program + "/libveloqua-update.so"));
    const QString data = prefix + "/share/veloqua";
    for (const char *name : {"veloqua.qhc", "veloqua.qch", "Sites.xtr", "service-seed.json"})
        QVERIFY2(QFileInfo::exists(data + '/' + name), name);
    // The window as installed, in its older version, beside the real program.
    QVERIFY(QFile::copy(tests + "/vq_update_window_host_old", program + "/veloqua-host"));

    // The update, flat as scripts/make-update.sh makes it from a build: the program folder and
    // the data files, with the newer program and one file more.
    const QString payload = dir.filePath("payload");
    QVERIFY(QDir().mkpath(payload));
    for (const QString &folder : {program, data}) {
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(folder + '/' + name, payload + '/' + name));
    }
    QVERIFY(QFile::remove(payload + "/veloqua-host"));
    QVERIFY(QFile::copy(tests + "/vq_update_window_host_new", payload + "/veloqua-host"));
    QVERIFY(WriteAll(payload + "/NEWS", "what is new"));
    const QString updates = dir.filePath("updates");
    const QString made = MakeUpdate(payload, "1.0.1", updates);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    ReferenceService service;
    QVERIFY2(service.start({"--updates", updates}), qPrintable(service.log()));
    TestEnvironment env;
    env.writeConfig("veloqua-host", "[Config]\nCloseMinimize=1\n" + RegisteredUserConfig());
    const QString config = env.configFile("veloqua-host");
    ConfigFile(config).Write(cfg::ServerURL, service.endpoint());

    const QString report = dir.filePath("report");
    QProcess host;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("VQ_UPDATE_HOST_REPORT", report);
    penv.insert("VQ_CONFIG_FILE", config);
    penv.insert("TMPDIR", dir.path());
    penv.remove("DISPLAY");
    penv.remove("WAYLAND_DISPLAY");
    host.setProcessEnvironment(penv);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(program + "/veloqua-host", {"--check"});
    QVERIFY(host.waitForFinished(60000));
    const QByteArray said = host.readAllStandardOutput();
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0,
             qPrintable(QStringLiteral("status %1 code %2: ").arg(host.exitStatus()).arg(host.exitCode()) + said));
    QVERIFY2(said.startsWith("asked: Veloqua 1.0.1 is available (you have 1.0.0)."), said.constData());

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(report), QByteArray("1.0.1\n"), 5000);
    QCOMPARE(ReadAll(program + "/veloqua-host"), ReadAll(tests + "/vq_update_window_host_new"));
    QCOMPARE(ReadAll(program + "/NEWS"), QByteArray("what is new"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program + "/kestrun-update") && !QFile::exists(program + "/autodel.sh"), 10000);
    QVERIFY(QFileInfo(program + "/kestrun").isExecutable());
    QVERIFY(QFileInfo(program + "/veloqua").isExecutable());
    QVERIFY(QFileInfo::exists(program + "/Sites.xtr")); // the update's data files, read before share/veloqua's
    // The settings were written on the way out, as on every normal end.
    QVERIFY(ConfigFile(config).Read(cfg::CloseMinimize));
}

QTEST_GUILESS_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
