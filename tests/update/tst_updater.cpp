// The update library's check: signed descriptions, the questions it asks, the download and its
// checks, and how it starts Kestrun, against the reference service on loopback.
#include "EncryptIt.h"
#include "PageServer.h"
#include "ReferenceService.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "UpdateFixture.h"
#include "Updater.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sodium.h>

using namespace vq;
using namespace vq::test;
using namespace vq::update;

namespace {

// One call of the finisher hook, as recorded in place of launching a process: the program to run,
// its arguments and the folder to run it in. check() compares these with what the updater should
// have handed to Kestrun.
struct Started {
    QString finisher;
    QStringList args;
    QString folder;
};

// Signs the body bytes exactly as given with libsodium's detached signature and appends them as a
// final "Signature: <base64>" line, the form the description parser reads. The body must end in a
// newline, as every body passed here does, so that the signature starts its own line.
QByteArray Sign(const QByteArray &body, const QByteArray &secretKey)
{
    // The buffer has crypto_sign_BYTES zero bytes and is filled in place. The length output is
    // passed as nullptr because the signature's size is fixed.
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(body.constData()), quint64(body.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return body + "Signature: " + signature.toBase64() + "\n";
}

// The development key, which the tests' updates are signed with (scripts/make-update.sh).
QByteArray DevelopmentKey()
{
    // The key file holds hex text. trimmed() drops the trailing newline so that fromHex sees only
    // hex digits, for example 64 digits giving a 32-byte key.
    return QByteArray::fromHex(ReadAll(qEnvironmentVariable("VQ_SOURCE_DIR") + "/update/keys/development.pub").trimmed());
}

// Clicks Cancel on the update's progress dialog as soon as it shows; saw tells whether it did.
void CancelProgressWhenShown(QTimer &poll, bool &saw)
{
    // The lambda holds saw by reference, so the caller's bool must outlive the timer. Because the
    // timer is the connection's context, the connection ends when poll is destroyed.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&saw] {
        // The updater creates the dialog itself, so each tick searches the top-level widgets for
        // it by object name. A dialog that is not yet visible is skipped until a later tick.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (dialog && dialog->objectName() == "UpdateProgress" && dialog->isVisible()) {
                saw = true;
                // Inside the lambda, a failing QCOMPARE records the failure and returns from the
                // lambda only, before the click.
                QCOMPARE(dialog->windowTitle(), QString("Check for updates"));
                // When VQ_PROGRESS_PNG is set, the dialog is saved as an image to that path before
                // Cancel is clicked.
                if (!qEnvironmentVariableIsEmpty("VQ_PROGRESS_PNG"))
                    dialog->grab().save(qEnvironmentVariable("VQ_PROGRESS_PNG"));
                // The dialog must carry exactly one button, labelled Cancel; clicking it is how
                // the test ends the transfer.
                const auto buttons = dialog->findChildren<QPushButton *>();
                QCOMPARE(buttons.size(), 1);
                QCOMPARE(buttons[0]->text(), QString("Cancel"));
                buttons[0]->click();
            }
        }
    });
    // Ticks come every 50 ms, but they can only be handled while checkAndUpdate runs an event
    // loop. The callers' QVERIFY(sawDialog) depends on that.
    poll.start(50);
}

} // namespace

// Each private slot runs as one Qt Test function, and the _data slots feed it rows. initTestCase
// runs once first, so all functions share one temporary folder, one made update and one running
// reference service.
class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compareVersions_data();
    void compareVersions();
    void description_data();
    void description();
    void check_data();
    void check();
    void cancelDownload();
    void cancelDescription();
    void stalledOrEndlessTransfers_data();
    void stalledOrEndlessTransfers();
    void oneCheckAtATime();
    void descriptionOverHttps_data();
    void descriptionOverHttps();
    void serviceServesOnlyTheUpdate();
    void libraryExportsExactlyTwoFunctions();

private:
    // Builds an Updater on the default environment with the development key, version 1.0.0, the
    // fake program folder and a 10 s timeout. Its finisher hook appends to started instead of
    // launching anything, so prompts and started must outlive the returned Updater.
    Updater makeUpdater(ScriptedPrompts &prompts, QList<Started> &started);

    // Holds every file the run makes and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_program;   // the installed program's folder
    QString m_updates;   // what the service serves
    // Kept apart from m_updates so that each check() row can refill the served folder from it and
    // tamper with the copy only.
    QString m_pristine;  // the update as the script made it
    // Started once, serving m_updates. The rows change that folder's contents while it runs.
    ReferenceService m_service;
    // A fresh key pair for each run. A description signed with it is accepted only when the parse
    // is given m_testPublic.
    QByteArray m_testPublic, m_testSecret;
};

void TestUpdater::initTestCase()
{
    // libsodium must be initialised before any other call. A negative result means it could not
    // be, while 0 or 1 are both success.
    QVERIFY(sodium_init() >= 0);
    m_testPublic.resize(crypto_sign_PUBLICKEYBYTES);
    m_testSecret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(m_testPublic.data()), reinterpret_cast<unsigned char *>(m_testSecret.data()));

    m_program = m_dir.filePath("program");
    // The installed folder holds only placeholder scripts; the version the updater believes is set
    // in the environment, not read from them.
    QVERIFY(WriteFiles(m_program, {{"veloqua", "#!/bin/sh\n"}, {"kestrun", "#!/bin/sh\n"}}, {"veloqua", "kestrun"}));
    const QString payload = m_dir.filePath("payload");
    // Random bytes do not compress, so the zip stays close to 100000 bytes and a paced transfer of
    // it lasts long enough to be cancelled.
    QByteArray program(100000, '\0'); // incompressible, so the archive is as large
    // The fixed seed 7 makes the archive the same on every run. Filling 100000 / 4 = 25000 32-bit
    // words covers the array exactly.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(program.data()), program.size() / 4);
    QVERIFY(WriteFiles(payload, {{"veloqua", program}, {"Sites.xtr", "new data"}}, {"veloqua"}));
    m_pristine = m_dir.filePath("pristine");
    // MakeUpdate returns an error text that is empty on success. It writes veloqua.upd and
    // veloqua-1.0.1.zip, the two files the tests read from m_pristine.
    const QString error = MakeUpdate(payload, "1.0.1", m_pristine);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_updates = m_dir.filePath("updates");
    // The served folder starts empty; each test copies in what it needs.
    QVERIFY(QDir().mkpath(m_updates));
    QVERIFY2(m_service.start({"--updates", m_updates}), qPrintable(m_service.log()));
}

Updater TestUpdater::makeUpdater(ScriptedPrompts &prompts, QList<Started> &started)
{
    // Starting from the default environment keeps the library's own values for every field not set
    // here, folderWritable among them.
    UpdaterEnvironment env = Updater::DefaultEnvironment();
    env.prompts = &prompts;
    env.publicKey = DevelopmentKey();
    env.currentVersion = "1.0.0";
    env.programFolder = m_program;
    env.programPath = m_program + "/veloqua";
    env.timeoutMs = 10000;
    // Returning an empty string lets the updater carry on as if Kestrun had started; with it, an
    // accepted update makes checkAndUpdate return true.
    env.startFinisher = [&started](const QString &finisher, const QStringList &args, const QString &folder) {
        started.append({finisher, args, folder});
        return QString();
    };
    return Updater(env);
}

void TestUpdater::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // A row's order is the sign of the comparison, or 2 when CompareVersions returns no value.
    QTest::addColumn<int>("order"); // 2: not comparable
    QTest::newRow("equal") << "1.0.0" << "1.0.0" << 0;
    QTest::newRow("missing part is 0") << "1.0" << "1.0.0" << 0;
    QTest::newRow("shorter is older") << "1.0" << "1.0.1" << -1;
    QTest::newRow("longer is newer") << "2.0.0.1" << "2.0" << 1;
    // Parts are compared as numbers, so 10 > 9 even though "10" sorts before "9" as text.
    QTest::newRow("numbers, not text") << "1.10.0" << "1.9.9" << 1;
    QTest::newRow("older") << "0.9" << "1.0.0" << -1;
    // Any part that is not a number, including an empty part, makes the pair not comparable.
    QTest::newRow("not a version") << "1.x" << "1.0" << 2;
    QTest::newRow("empty part") << "1..0" << "1.0" << 2;
}

void TestUpdater::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto got = CompareVersions(a, b);
    // (x > 0) - (x < 0) reduces the result to -1, 0 or 1; for example, 5 gives 1 - 0 = 1. An empty
    // result maps to 2.
    QCOMPARE(got ? (*got > 0) - (*got < 0) : 2, order);
}

void TestUpdater::description_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("testKey"); // checked against the test's key in place of the built-in one
    QTest::addColumn<QString>("error");

    // The description exactly as the script signed it; each row below changes one thing about it.
    const QByteArray genuine = ReadAll(m_pristine + "/veloqua.upd");
    QByteArray otherVersion = genuine;
    otherVersion.replace("Version: 1.0.1", "Version: 9.0.1");
    QByteArray otherArchive = genuine;
    otherArchive.replace("Archive: veloqua-1.0.1.zip", "Archive: http://127.0.0.1:1/evil.zip");
    // The signed part: everything before the signature line.
    const QByteArray body = genuine.left(genuine.indexOf("Signature: "));
    // A well-formed checksum line of 64 hex digits, so that in the rows using it only the field
    // under test is wrong.
    const QByteArray sha = "SHA256: " + QByteArray(64, 'a') + "\n";

    QTest::newRow("genuine") << genuine << false << "";
    QTest::newRow("version changed") << otherVersion << false << "its signature does not match";
    QTest::newRow("archive changed") << otherArchive << false << "its signature does not match";
    QTest::newRow("line added after signing") << QByteArray(body + "Extra: 1\n" + genuine.mid(body.size())) << false
                                              << "its signature does not match";
    QTest::newRow("unsigned") << body << false << "it is not signed";
    QTest::newRow("signature not base64") << QByteArray(body + "Signature: ***\n") << false << "its signature is malformed";
    // The signature is valid but made with the test key, while the check uses the development key.
    QTest::newRow("signed by another key") << Sign(body, m_testSecret) << false << "its signature does not match";
    // From here on, rows are checked against the test key. Their signatures are valid, so parsing
    // reaches the field checks, and each row leaves out or spoils one field.
    QTest::newRow("signed, without size") << Sign("Version: 2.0\nArchive: a.zip\n" + sha, m_testSecret) << true
                                          << "it gives no archive size";
    QTest::newRow("signed, no version") << Sign("Archive: a.zip\nSize: 5\n" + sha, m_testSecret) << true
                                        << "it names no valid version";
    // The archive must be fetched over http, so a file: URL is refused even though its description
    // is correctly signed.
    QTest::newRow("signed, archive not over http") << Sign("Version: 2\nArchive: file:///etc/passwd\nSize: 5\n" + sha, m_testSecret)
                                                   << true << "it names no archive to download";
    QTest::newRow("signed, short checksum") << Sign("Version: 2\nArchive: a.zip\nSize: 5\nSHA256: abcd\n", m_testSecret) << true
                                            << "its checksum is malformed";
}

void TestUpdater::description()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, testKey);
    QFETCH(QString, error);
    QString why;
    const QUrl from("http://127.0.0.1:8177/updates/veloqua/veloqua.upd");
    // The fetch URL is given so that a relative archive name can be resolved against it:
    // veloqua-1.0.1.zip becomes the URL checked below. No request is made, so the port is never
    // contacted.
    const auto d = UpdateDescription::parse(text, from, testKey ? m_testPublic : DevelopmentKey(), &why);
    QCOMPARE(why, error);
    QCOMPARE(bool(d), error.isEmpty());
    if (d) {
        QCOMPARE(d->version, QString("1.0.1"));
        QCOMPARE(d->archive, QUrl("http://127.0.0.1:8177/updates/veloqua/veloqua-1.0.1.zip"));
        QCOMPARE(d->size, QFileInfo(m_pristine + "/veloqua-1.0.1.zip").size());
        // The checksum is held as the 32 raw bytes of SHA-256 over the archive, not as hex text.
        QCOMPARE(d->sha256, QCryptographicHash::hash(ReadAll(m_pristine + "/veloqua-1.0.1.zip"), QCryptographicHash::Sha256));
    }
}

// One row per outcome of "Check for updates": what the user is told or asked, and whether
// Kestrun is started.
void TestUpdater::check_data()
{
    QTest::addColumn<QString>("tamper");     // "", "description", "archive", "missing", "nothing", "no key"
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<int>("answer");         // to the question, when one is asked
    QTest::addColumn<QStringList>("told");   // beginnings of the messages, in order
    QTest::addColumn<bool>("result");

    const QString ask = "Veloqua 1.0.1 is available (you have 1.0.0).\n\nDownload and install it now?";
    // Stored as an int because the column is an int; 0 in that column means no question is asked.
    const int yes = int(MsgButton::Yes);
    QTest::newRow("newer, accepted") << "" << "1.0.0" << true << yes << QStringList{ask} << true;
    QTest::newRow("newer, declined") << "" << "1.0.0" << true << int(MsgButton::No) << QStringList{ask} << false;
    QTest::newRow("up to date") << "" << "1.0.1" << true << 0 << QStringList{"You have the latest version of Veloqua (1.0.1)."} << false;
    // An installed version newer than the server's gets the same "latest version" answer as an
    // equal one.
    QTest::newRow("newer than the server's") << "" << "2.0" << true << 0 << QStringList{"You have the latest version"} << false;
    // A folder that cannot be written only reports the new version and asks nothing.
    QTest::newRow("installed by the package manager")
        << "" << "1.0.0" << false << 0
        << QStringList{"Veloqua 1.0.1 is available (you have 1.0.0).\nThis copy was installed by your package manager"} << false;
    QTest::newRow("tampered description") << "description" << "1.0.0" << true << 0
                                          << QStringList{"The update description from http://127.0.0.1"} << false;
    QTest::newRow("tampered archive") << "archive" << "1.0.0" << true << yes
                                      << QStringList{ask, "The downloaded update does not match its description"} << false;
    QTest::newRow("archive missing") << "missing" << "1.0.0" << true << yes
                                     << QStringList{ask, "The update could not be downloaded:\nhttp://127.0.0.1"} << false;
    QTest::newRow("no update published") << "nothing" << "1.0.0" << true << 0
                                         << QStringList{"Could not check for updates:\nhttp://127.0.0.1"} << false;
    // A build without a release key offers nothing, however genuine the update looks.
    QTest::newRow("no update key") << "no key" << "1.0.0" << true << 0
                                   << QStringList{"This copy of Veloqua does not install updates itself: its updates come "
                                                  "from the package manager it was installed with, or are not configured"}
                                   << false;
}

void TestUpdater::check()
{
    QFETCH(QString, tamper);
    QFETCH(QString, current);
    QFETCH(bool, writable);
    QFETCH(int, answer);
    QFETCH(QStringList, told);
    QFETCH(bool, result);

    // The served folder starts as the script made it.
    for (const QString &name : QDir(m_updates).entryList(QDir::Files))
        QFile::remove(m_updates + '/' + name);
    if (tamper != "nothing") {
        for (const QString &name : QDir(m_pristine).entryList(QDir::Files))
            QVERIFY(QFile::copy(m_pristine + '/' + name, m_updates + '/' + name));
    }
    const QString zip = m_updates + "/veloqua-1.0.1.zip";
    if (tamper == "description") {
        QByteArray text = ReadAll(m_updates + "/veloqua.upd");
        // Puts a digit in front of the size (12345 becomes 112345, for example), which changes
        // signed text, so the signature no longer matches.
        text.replace("Size: ", "Size: 1");
        QVERIFY(WriteAll(m_updates + "/veloqua.upd", text));
    } else if (tamper == "archive") {
        QByteArray bytes = ReadAll(zip);
        // Flips the lowest bit of the middle byte. The length stays the same, so only the checksum
        // can tell.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        QVERIFY(WriteAll(zip, bytes));
    } else if (tamper == "missing") {
        QVERIFY(QFile::remove(zip));
    }
    // Removes the copy an earlier accepted row left, so that the check below sees only this row's
    // effect.
    QFile::remove(m_program + "/kestrun-update");
    // Records the temporary downloads that exist beforehand, so that a failing row can be shown to
    // add none.
    const QStringList tempBefore = QDir::temp().entryList({"veloqua-update-*"});

    ScriptedPrompts prompts;
    // Answers are queued in the order the prompts come: the answer to the question, then an Ok for
    // each further message. For example, "tampered archive" queues Yes, then Ok.
    if (answer)
        prompts.answerButton(MsgButton(answer));
    for (int i = 1; i < told.size(); ++i)
        prompts.answerButton(MsgButton::Ok);
    // A row with no question gets one Ok for its single message.
    if (answer == 0)
        prompts.answerButton(MsgButton::Ok);
    QList<Started> started;
    Updater updater = makeUpdater(prompts, started);
    // Rows whose facts differ from makeUpdater's defaults get an Updater built for them.
    if (current != "1.0.0" || !writable || tamper == "no key") {
        // Rebuilt with the row's facts.
        UpdaterEnvironment e = Updater::DefaultEnvironment();
        // For "no key", publicKey is left as the default environment sets it, and the row expects
        // the refusal message.
        if (tamper != "no key")
            e.publicKey = DevelopmentKey();
        e.prompts = &prompts;
        e.currentVersion = current;
        e.programFolder = m_program;
        e.programPath = m_program + "/veloqua";
        // Reports the row's value for any folder asked about.
        e.folderWritable = [writable](const QString &) { return writable; };
        e.startFinisher = [&started](const QString &f, const QStringList &a, const QString &d) {
            started.append({f, a, d});
            return QString();
        };
        updater = Updater(e);
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/updates/veloqua/veloqua.upd").arg(m_service.port()));
    QCOMPARE(updater.checkAndUpdate(url, kUpdatePassword), result);

    // Exactly the listed messages must come, in order, each under the "Check for updates" caption,
    // and none beyond them.
    QCOMPARE(prompts.asked().size(), told.size());
    for (int i = 0; i < told.size(); ++i) {
        QCOMPARE(prompts.asked()[i].caption, QString("Check for updates"));
        QVERIFY2(prompts.asked()[i].text.startsWith(told[i]), qPrintable(prompts.asked()[i].text));
    }
    QCOMPARE(prompts.unexpectedCount(), 0);

    if (result) {
        QCOMPARE(started.size(), 1);
        // Kestrun runs as a copy named kestrun-update in the program folder. The copy must be
        // executable and is run from that folder.
        QCOMPARE(started[0].finisher, m_program + "/kestrun-update");
        QVERIFY(QFileInfo(started[0].finisher).isExecutable());
        QCOMPARE(started[0].folder, m_program);
        // The arguments are the archive path, the password encoded as hex, and the program to
        // start once the files are replaced.
        QCOMPARE(started[0].args.size(), 3);
        QCOMPARE(started[0].args[0], updater.archivePath());
        QCOMPARE(ReadAll(started[0].args[0]), ReadAll(zip));
        // Decoding with Kestrun's own functions and key must give the password back.
        const std::string plain = kestrun::Decrypt(kestrun::HexToStr(started[0].args[1].toStdString()), kestrun::kPasswordKey);
        QCOMPARE(QByteArray::fromStdString(plain), QByteArray(kUpdatePassword));
        // The password must not be passed merely as hex of its plain text.
        QVERIFY(started[0].args[1] != QString::fromLatin1(QByteArray(kUpdatePassword).toHex()));
        // The program path goes in double quotes as one argument.
        QCOMPARE(started[0].args[2], "\"" + m_program + "/veloqua\"");
        // The updater leaves the downloaded archive for Kestrun, so the test removes it itself.
        QFile::remove(started[0].args[0]);
    } else {
        QCOMPARE(started.size(), 0);
        QVERIFY(!QFile::exists(m_program + "/kestrun-update"));
        // A check that fails or is declined leaves no veloqua-update-* download in the temporary
        // folder.
        QCOMPARE(QDir::temp().entryList({"veloqua-update-*"}), tempBefore); // no download left behind
    }
}

void TestUpdater::cancelDownload()
{
    // The archive trickles in, so the progress dialog is up long enough to be cancelled.
    const QByteArray description = ReadAll(m_pristine + "/veloqua.upd");
    const qint64 size = QFileInfo(m_pristine + "/veloqua-1.0.1.zip").size();
    PageServer server;
    server.setRoute("/updates/veloqua/veloqua.upd", PageServer::Page(description, "text/plain"));
    // The archive is served slowly by PageServer, so the progress dialog is up while it arrives.
    server.setRoute("/updates/veloqua/veloqua-1.0.1.zip", PageServer::Paced(size, 2000));

    ScriptedPrompts prompts;
    prompts.answerButton(MsgButton::Yes);
    QList<Started> started;
    Updater updater = makeUpdater(prompts, started);
    bool sawDialog = false;
    QTimer poll;
    CancelProgressWhenShown(poll, sawDialog);
    const QStringList tempBefore = QDir::temp().entryList({"veloqua-update-*"});
    // A cancelled download makes checkAndUpdate return false, and Kestrun is not started.
    QCOMPARE(updater.checkAndUpdate(QUrl("http://" + server.host() + "/updates/veloqua/veloqua.upd"), kUpdatePassword), false);
    QVERIFY(sawDialog);
    QCOMPARE(prompts.asked().size(), 1); // the question only: a cancel needs no message
    QCOMPARE(started.size(), 0);
    QCOMPARE(QDir::temp().entryList({"veloqua-update-*"}), tempBefore);
}

// A description that does not come: the check shows its progress with Cancel, and a cancel
// ends it without a message.
void TestUpdater::cancelDescription()
{
    PageServer server;
    // The route sends its headers and then nothing of its 1000-byte body.
    PageServer::Route silent = PageServer::Page(QByteArray(1000, 'x'), "text/plain");
    silent.fault = PageServer::Fault::StallAfterHeaders;
    server.setRoute("/updates/veloqua/veloqua.upd", silent);
    ScriptedPrompts prompts;
    QList<Started> started;
    Updater updater = makeUpdater(prompts, started);
    bool sawDialog = false;
    QTimer poll;
    CancelProgressWhenShown(poll, sawDialog);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(updater.checkAndUpdate(QUrl("http://" + server.host() + "/updates/veloqua/veloqua.upd"), kUpdatePassword), false);
    QVERIFY(sawDialog);
    QVERIFY(clock.elapsed() < 5000); // well before the 10 s without a byte
    // No prompt at all: no question was reached, and a cancel shows no message.
    QCOMPARE(prompts.asked().size(), 0);
}

void TestUpdater::stalledOrEndlessTransfers_data()
{
    QTest::addColumn<bool>("archive");         // the archive misbehaves, else the description
    QTest::addColumn<bool>("drip");            // sends slowly for ever, else stalls after one byte
    QTest::addColumn<QString>("said");         // the end of the message, after the address
    // The "1 s" and "3 s" in these texts come from timeoutMs and descriptionMs, set below.
    QTest::newRow("description stalls") << false << false << " stalled: nothing arrived for 1 s";
    QTest::newRow("description drips") << false << true << " did not finish within 3 s";
    QTest::newRow("archive stalls") << true << false << " stalled: nothing arrived for 1 s";
}

// A transfer that stops after one byte is told as a stall (not as the server's "200"), and a
// description that never ends is cut at its bound however steadily it drips.
void TestUpdater::stalledOrEndlessTransfers()
{
    QFETCH(bool, archive);
    QFETCH(bool, drip);
    QFETCH(QString, said);
    PageServer server;
    // A drip row serves a slow paced body. A stall row offers 60000 bytes but stops after the
    // headers and one byte.
    PageServer::Route bad = drip ? PageServer::Paced(12000, 2000) : PageServer::Page(QByteArray(60000, 'x'), "text/plain");
    if (!drip) {
        bad.fault = PageServer::Fault::StallAfterHeaders;
        bad.faultAfterBytes = 1;
    }
    const QByteArray path = archive ? "/updates/veloqua/veloqua-1.0.1.zip" : "/updates/veloqua/veloqua.upd";
    // For archive rows the genuine description is served, so the check gets as far as the
    // download.
    if (archive)
        server.setRoute("/updates/veloqua/veloqua.upd", PageServer::Page(ReadAll(m_pristine + "/veloqua.upd"), "text/plain"));
    server.setRoute(path, bad);

    ScriptedPrompts prompts;
    // Yes answers the question, which only archive rows reach; Ok answers the single error message
    // every row ends with.
    if (archive)
        prompts.answerButton(MsgButton::Yes);
    prompts.answerButton(MsgButton::Ok);
    QList<Started> started;
    UpdaterEnvironment env = Updater::DefaultEnvironment();
    env.publicKey = DevelopmentKey();
    env.prompts = &prompts;
    env.currentVersion = "1.0.0";
    env.programFolder = m_program;
    env.programPath = m_program + "/veloqua";
    // (Room for a loaded machine: the description that does come must arrive within them.)
    env.timeoutMs = drip ? 2000 : 1000;
    // A bound on the description's whole transfer, which the drip row meets however steadily bytes
    // arrive.
    env.descriptionMs = 3000;
    env.startFinisher = [&started](const QString &f, const QStringList &a, const QString &d) {
        started.append({f, a, d});
        return QString();
    };
    Updater updater(env);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(updater.checkAndUpdate(QUrl("http://" + server.host() + "/updates/veloqua/veloqua.upd"), kUpdatePassword), false);
    // The whole check must end well before 10 s, which shows that the bounds cut the transfer.
    QVERIFY(clock.elapsed() < 10000);
    const QString url = "http://" + server.host() + path;
    const QString expected = (archive ? "The update could not be downloaded:\n" : "Could not check for updates:\n") + url + said;
    QCOMPARE(prompts.asked().last().text, expected);
    QCOMPARE(started.size(), 0);
}

// "Check for updates" again while a check waits for its description: the second one does
// nothing, and the first one ends as it would have.
void TestUpdater::oneCheckAtATime()
{
    PageServer server;
    PageServer::Route slow = PageServer::Page(ReadAll(m_pristine + "/veloqua.upd"), "text/plain");
    // The 1000 ms delay keeps the first check waiting when the 300 ms timer fires.
    slow.delayMs = 1000;
    server.setRoute("/updates/veloqua/veloqua.upd", slow);
    const QUrl url("http://" + server.host() + "/updates/veloqua/veloqua.upd");
    ScriptedPrompts prompts;
    // A single No, answering the first check's question.
    prompts.answerButton(MsgButton::No);
    QList<Started> started;
    // Two Updater objects share prompts and started, so the one-check rule must hold across
    // objects, not just within one.
    Updater first = makeUpdater(prompts, started);
    Updater second = makeUpdater(prompts, started);
    int secondResult = -1;
    int askedMeanwhile = -1;
    // The timer fires inside the first call's wait, which starts the second check while the first
    // is still running.
    QTimer::singleShot(300, this, [&] {
        secondResult = second.checkAndUpdate(url, kUpdatePassword);
        askedMeanwhile = int(prompts.asked().size());
    });
    QCOMPARE(first.checkAndUpdate(url, kUpdatePassword), false);
    // The second check returned false at once and asked nothing while the first was still waiting.
    QCOMPARE(secondResult, 0);
    QCOMPARE(askedMeanwhile, 0);
    // The description was requested only once, so the second check did not fetch it.
    QCOMPARE(server.requestCount("/updates/veloqua/veloqua.upd"), 1);
    QCOMPARE(prompts.asked().size(), 1);
    QVERIFY(prompts.asked()[0].text.startsWith("Veloqua 1.0.1 is available (you have 1.0.0)."));
    // Once it has ended, a new check runs.
    prompts.answerButton(MsgButton::No);
    // After the first check has ended, the same object runs a full check and fetches again.
    QCOMPARE(second.checkAndUpdate(url, kUpdatePassword), false);
    QCOMPARE(server.requestCount("/updates/veloqua/veloqua.upd"), 2);
}

void TestUpdater::descriptionOverHttps_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fetched");
    // Only a named host on the default http port is moved to https. An explicit other port, IP
    // literals and localhost, whatever its case, stay on http.
    QTest::newRow("named host") << "http://updates.example/veloqua.upd" << "https://updates.example/veloqua.upd";
    QTest::newRow("named host, port 80") << "http://updates.example:80/u" << "https://updates.example/u";
    QTest::newRow("already https") << "https://updates.example/u" << "https://updates.example/u";
    QTest::newRow("other port") << "http://updates.example:8177/u" << "http://updates.example:8177/u";
    QTest::newRow("loopback address") << "http://127.0.0.1/u" << "http://127.0.0.1/u";
    QTest::newRow("IPv6 address") << "http://[::1]/u" << "http://[::1]/u";
    QTest::newRow("localhost") << "http://LocalHost/u" << "http://LocalHost/u";
}

void TestUpdater::descriptionOverHttps()
{
    QFETCH(QString, url);
    QFETCH(QString, fetched);
    QCOMPARE(Updater::SecureDescriptionUrl(QUrl(url)), QUrl(fetched));
}

void TestUpdater::serviceServesOnlyTheUpdate()
{
    // Files may already be there from earlier tests. QFile::copy does not overwrite, so the
    // results are not checked.
    for (const QString &name : QDir(m_pristine).entryList(QDir::Files))
        QFile::copy(m_pristine + '/' + name, m_updates + '/' + name);
    QVERIFY(WriteAll(m_updates + "/secret.txt", "not for you"));
    QNetworkAccessManager nam;
    // Blocks for up to 10 s until the reply finishes, then returns its HTTP status and body.
    auto get = [&](const QString &path) {
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_service.port()).arg(path))));
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(10000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return std::pair{status, body};
    };
    QCOMPARE(get("/updates/veloqua/veloqua.upd"), std::pair(200, ReadAll(m_pristine + "/veloqua.upd")));
    QCOMPARE(get("/updates/veloqua/veloqua-1.0.1.zip"), std::pair(200, ReadAll(m_pristine + "/veloqua-1.0.1.zip")));
    // Only the description and the archive it names leave the folder.
    QCOMPARE(get("/updates/veloqua/secret.txt").first, 404);
    // An encoded slash in the name must not lead to a file outside the plain name's lookup.
    QCOMPARE(get("/updates/veloqua/..%2Fveloqua.upd").first, 404);
    // Only the veloqua folder is served.
    QCOMPARE(get("/updates/other/veloqua.upd").first, 404);
}

void TestUpdater::libraryExportsExactlyTwoFunctions()
{
    QProcess nm;
    // Lists the dynamic symbols defined in the built library under lib, not in the test suite's
    // copy.
    nm.start("nm", {"-D", "--defined-only", BinaryDir() + "/../lib/libveloqua-update.so"});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // Symbol lines have three fields: address, type and name. Blank or shorter lines are
        // skipped.
        if (parts.size() == 3)
            names << QString::fromLatin1(parts[2]);
    }
    names.sort();
    QCOMPARE(names, (QStringList{"CheckAndUpdate", "SetApplicationHandle"}));
}

// Uses QTEST_MAIN, which sets up a QApplication, because the progress dialog needs widgets.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
