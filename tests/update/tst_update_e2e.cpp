// A whole update on loopback: an installed program (a stand-in with the real update library
// and the real Kestrun) asks the reference service, downloads a signed newer version, ends, and
// Kestrun puts the new files in place and starts the new version, which reports itself.
#include "ReferenceService.h"
#include "TestEnvironment.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq::test;

class TestUpdateEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void updateReplacesTheProgramAndStartsIt();
};

void TestUpdateEndToEnd::updateReplacesTheProgramAndStartsIt()
{
    const QString tests = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString program = dir.filePath("program");
    const QString payload = dir.filePath("payload");
    QVERIFY(QDir().mkpath(program));
    QVERIFY(QDir().mkpath(payload));
    // The installed, older version; the new one replaces the program and a data file, and adds one.
    // Both carry the test suite's copy of the update library, the one that knows the key the
    // updates here are signed with.
    const QList<std::pair<QString, QString>> installed{{tests + "/vq_update_host_old", "updatehost"},
                                                        {BinaryDir() + "/kestrun", "kestrun"},
                                                        {BinaryDir() + "/../tests/lib/libveloqua-update.so", "libveloqua-update.so"}};
    for (const auto &[from, name] : installed)
        QVERIFY2(QFile::copy(from, program + '/' + name), qPrintable(from));
    QVERIFY(WriteAll(program + "/Sites.xtr", "old data"));
    const QList<std::pair<QString, QString>> shipped{{tests + "/vq_update_host_new", "updatehost"},
                                                      {BinaryDir() + "/kestrun", "kestrun"},
                                                      {BinaryDir() + "/../tests/lib/libveloqua-update.so", "libveloqua-update.so"}};
    for (const auto &[from, name] : shipped)
        QVERIFY(QFile::copy(from, payload + '/' + name));
    QVERIFY(WriteFiles(payload, {{"Sites.xtr", "new data"}, {"NEWS", "what is new"}}));

    const QString updates = dir.filePath("updates");
    const QString made = MakeUpdate(payload, "1.0.1", updates);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    ReferenceService service;
    QVERIFY2(service.start({"--updates", updates}), qPrintable(service.log()));

    const QString report = dir.filePath("report");
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VQ_UPDATE_HOST_REPORT", report);
    env.insert("TMPDIR", dir.path());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(program + "/updatehost",
               {"--check", QStringLiteral("http://127.0.0.1:%1/updates/veloqua/veloqua.upd").arg(service.port())});
    QVERIFY(host.waitForFinished(30000));
    const QByteArray said = host.readAllStandardOutput();
    QVERIFY2(host.exitCode() == 0, said.constData());
    QVERIFY(said.startsWith("asked: Veloqua 1.0.1 is available (you have 1.0.0)."));

    // Kestrun waits for the program, pauses 5 s, unpacks and starts the new version.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(report), QByteArray("1.0.1 " + QFile::encodeName(program) + "/updatehost\n"), 5000);
    QCOMPARE(ReadAll(program + "/Sites.xtr"), QByteArray("new data"));
    QCOMPARE(ReadAll(program + "/NEWS"), QByteArray("what is new"));
    QCOMPARE(ReadAll(program + "/updatehost"), ReadAll(tests + "/vq_update_host_new"));
    QVERIFY(QFileInfo(program + "/updatehost").isExecutable());
    // autodel.sh removes the copy Kestrun ran from and then itself; the installed Kestrun stays.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(program + "/kestrun-update") && !QFile::exists(program + "/autodel.sh"), 10000);
    QVERIFY(QFileInfo(program + "/kestrun").isExecutable());
    QCOMPARE(QDir(program).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"NEWS", "Sites.xtr", "kestrun", "libveloqua-update.so", "updatehost"}));
    QCOMPARE(QDir(dir.path()).entryList({"veloqua-update-*"}), QStringList()); // the download is gone
}

QTEST_GUILESS_MAIN(TestUpdateEndToEnd)
#include "tst_update_e2e.moc"
