// Kestrun: the password cipher, its command line and what each failure leaves behind.
#include "EncryptIt.h"
#include "Kestrun.h"
#include "TestEnvironment.h"
#include "UpdateFixture.h"
#include "ZipMaker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vq::kestrun;
using namespace vq::test;

namespace {

// Opens a Linux pidfd for the process via the raw syscall with flags 0. It returns -1 on failure.
// The descriptor is what Kestrun is given to wait on.
int PidfdOpen(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    // A marker instead of empty contents, so a missing file shows up plainly in a failed
    // comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file under root except those in the folders named, with its contents.
QMap<QString, QByteArray> Snapshot(const QString &root, const QStringList &skip)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths are relative to root, and skipping is by prefix. "app/" has a trailing slash, so
        // "app-sibling/planted" is still recorded and compared.
        const QString rel = QDir(root).relativeFilePath(path);
        if (std::none_of(skip.begin(), skip.end(), [&](const QString &s) { return rel.startsWith(s); }))
            out.insert(rel, ReadFile(path));
    }
    return out;
}

// The archive password. Enciphered turns it into the argument form Kestrun takes.
const QByteArray kPassword = "Wq5nLt8Hz2Kv";

QString Enciphered(const QByteArray &plain)
{
    // Encrypts with kPasswordKey and writes the result as hexadecimal, the form Kestrun expects as
    // its password argument.
    return QString::fromStdString(StrToHex(Encrypt(plain.toStdString(), kPasswordKey)));
}

} // namespace

class TestKestrun : public QObject
{
    Q_OBJECT

private slots:
    void decryptUndoesEncryptForEveryByte();
    void hexToStr_data();
    void hexToStr();
    void splitCommandLine_data();
    void splitCommandLine();
    void run_data();
    void run();
    void commitFailurePutsEveryOldFileBack_data();
    void commitFailurePutsEveryOldFileBack();
    void waitsForTheProgram_data();
    void waitsForTheProgram();
    void programWithoutDisplayWritesToStandardError();
};

void TestKestrun::decryptUndoesEncryptForEveryByte()
{
    // One hand-worked byte: 'A' XOR (0x71D4 >> 8).
    QCOMPARE(Encrypt("A", kPasswordKey), std::string("\x30"));
    std::string all;
    // Each of the 256 byte values must round-trip on its own.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, char(b));
        QCOMPARE(Decrypt(Encrypt(one, kPasswordKey), kPasswordKey), one);
        all.push_back(char(b));
    }
    // The state carries from byte to byte, so the whole run is checked too, and backwards.
    const std::string reversed(all.rbegin(), all.rend());
    for (const std::string &plain : {all, reversed}) {
        const std::string cipher = Encrypt(plain, kPasswordKey);
        QVERIFY(cipher != plain);
        QCOMPARE(cipher.size(), plain.size());
        // The hex conversion is part of the round trip, as the password reaches Kestrun in hex.
        QCOMPARE(Decrypt(HexToStr(StrToHex(cipher)), kPasswordKey), plain);
    }
    // Decrypting with a neighbouring key must not give the text back.
    QVERIFY(Decrypt(Encrypt("secret", kPasswordKey), kPasswordKey + 1) != "secret");
}

void TestKestrun::hexToStr_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << "" << QByteArray() << true;
    // Upper- and lower-case digits are both accepted, and 00 gives a real zero byte.
    QTest::newRow("both cases") << "4a6bFF00" << QByteArray("Jk\xff\x00", 4) << true;
    // "41424" has five digits: the pairs 41 and 42 give "AB", and the lone last 4 is dropped.
    QTest::newRow("odd length drops the last") << "41424" << QByteArray("AB") << true;
    QTest::newRow("single character") << "7" << QByteArray() << true;
    // Invalid input throws std::invalid_argument and returns no value.
    QTest::newRow("not hexadecimal") << "41zz" << QByteArray() << false;
    // A sign is rejected rather than read as part of a number.
    QTest::newRow("sign is no digit") << "-1" << QByteArray() << false;
}

void TestKestrun::hexToStr()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // A valid row must not throw and must give the bytes. An invalid row must throw with the
    // hexadecimal message.
    try {
        const std::string out = HexToStr(hex.toStdString());
        QVERIFY(valid);
        QCOMPARE(QByteArray::fromStdString(out), bytes);
    } catch (const std::invalid_argument &e) {
        QVERIFY2(!valid, e.what());
        QVERIFY(QByteArray(e.what()).contains("not a valid hexadecimal value"));
    }
}

void TestKestrun::splitCommandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << "/opt/v/veloqua /m" << QStringList{"/opt/v/veloqua", "/m"};
    QTest::newRow("quoted blanks") << "\"/home/a b/veloqua\"  /m" << QStringList{"/home/a b/veloqua", "/m"};
    // Quotes only switch blanks off. The parts of a"b c"d join into one argument, "ab cd".
    QTest::newRow("quote inside a word") << "a\"b c\"d e" << QStringList{"ab cd", "e"};
    // A pair of quotes with nothing between gives an empty argument, not none.
    QTest::newRow("empty quotes are an argument") << "x \"\" y" << QStringList{"x", "", "y"};
    QTest::newRow("unclosed quote runs to the end") << "x \"y z" << QStringList{"x", "y z"};
    // A line of blanks gives no arguments at all.
    QTest::newRow("blank") << "   " << QStringList{};
}

void TestKestrun::splitCommandLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QStringList got;
    for (const std::string &a : SplitCommandLine(line.toStdString()))
        got << QString::fromStdString(a);
    QCOMPARE(got, args);
}

// One row per situation: the archive Kestrun gets, and what it must leave behind.
enum class Archive {
    // Each value picks one case of the switch in run that builds the archive.
    Traditional, Aes, Empty, Unreadable, LastUnreadable, PermissionsOnly, DotDot, Absolute, Symlink, SiblingPrefix, Bomb,
    BareDotDot
};

void TestKestrun::run_data()
{
    QTest::addColumn<int>("argCount");
    QTest::addColumn<int>("archive");
    QTest::addColumn<QString>("password");       // as passed; "@" = enciphered kPassword
    QTest::addColumn<QString>("message");        // expected start of the message; empty = none
    QTest::addColumn<bool>("replaced");          // new files in place of the old ones
    QTest::addColumn<bool>("archiveKept");
    QTest::addColumn<bool>("restarted");         // program and autodel.sh started

    // An empty message means Kestrun must show nothing.
    const QString ok;
    const QString extracting = QString::fromLatin1(kMsgExtracting);
    const int T = int(Archive::Traditional);
    // Three arguments are too few. Kestrun refuses, keeps the archive and restarts nothing.
    QTest::newRow("three arguments") << 3 << T << "@" << kMsgWrongCommand << false << true << false;
    // bin/veloqua in the archive lands as app/veloqua, with its folder dropped.
    QTest::newRow("traditional encryption, folders flattened") << 4 << T << "@" << ok << true << false << true;
    QTest::newRow("AES") << 4 << int(Archive::Aes) << "@" << ok << true << false << true;
    // "@7" becomes the enciphered password followed by one extra digit, which the odd-length rule
    // drops.
    QTest::newRow("odd-length password ignores its tail") << 4 << T << "@7" << ok << true << false << true;
    // An empty archive replaces nothing, yet the archive is removed and the program is restarted.
    QTest::newRow("no entries") << 4 << int(Archive::Empty) << "@" << ok << false << false << true;
    QTest::newRow("fewer files unpacked") << 4 << int(Archive::Unreadable) << "@" << kMsgNotRetrieved << false << true << false;
    // The first two entries are staged before the third turns out unreadable: nothing goes in.
    QTest::newRow("last entry unreadable") << 4 << int(Archive::LastUnreadable) << "@" << kMsgNotRetrieved << false << true << false;
    QTest::newRow("modes without a file type") << 4 << int(Archive::PermissionsOnly) << "@" << ok << true << false << true;
    // A password one character off fails to decrypt. The old files stay, the archive is kept and
    // the old program is restarted.
    QTest::newRow("wrong password") << 4 << T << Enciphered("Wq5nLt8Hz2KX") << extracting << false << true << true;
    // The first pair, 4G, is not hexadecimal, and the message quotes it.
    QTest::newRow("bad hexadecimal pair") << 4 << T << "4G00" << extracting + "'4G' is not a valid hexadecimal value" << false << true << true;
    // Hostile names: written flat inside the folder, or refused as a whole; never outside.
    QTest::newRow("../ entry") << 4 << int(Archive::DotDot) << "@" << ok << true << false << true;
    QTest::newRow("absolute entry") << 4 << int(Archive::Absolute) << "@" << ok << true << false << true;
    QTest::newRow("sibling prefix") << 4 << int(Archive::SiblingPrefix) << "@" << ok << true << false << true;
    // An entry named ".." has no file name left to write flat, so the whole archive is refused.
    QTest::newRow("bare ..") << 4 << int(Archive::BareDotDot) << "@" << extracting << false << true << true;
    QTest::newRow("symbolic link") << 4 << int(Archive::Symlink) << "@" << extracting << false << true << true;
    // The 512 KiB entry exceeds the 64 KiB limit set in run, so the archive is refused.
    QTest::newRow("bomb") << 4 << int(Archive::Bomb) << "@" << extracting << false << true << true;
}

void TestKestrun::run()
{
    QFETCH(int, argCount);
    QFETCH(int, archive);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(bool, replaced);
    QFETCH(bool, archiveKept);
    QFETCH(bool, restarted);

    // Layout: root/app holds the old program and data, root/app-sibling sits beside it, and
    // root/update.zip is the archive.
    QTemporaryDir root;
    const QString app = root.filePath("app");
    QVERIFY(QDir().mkpath(app));
    // A sibling whose name starts like the program's folder, which a prefix check would let through.
    QVERIFY(QDir().mkpath(root.filePath("app-sibling")));
    for (const auto &[name, data] : {std::pair{"veloqua", "old program"}, std::pair{"Sites.xtr", "old data"}}) {
        QFile f(app + '/' + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString zip = root.filePath("update.zip");
    // The target of the symlink entry, in the sibling folder, which must never appear.
    const QString outside = root.filePath("app-sibling/planted");
    // bin/veloqua is marked executable so the replaced program can be checked for its execute bit.
    const QList<ZipEntry> normal{{"bin/veloqua", "new program", false, true}, {"data/Sites.xtr", "new data"}, {"added.txt", "added"}};
    switch (Archive(archive)) {
    case Archive::Traditional: QVERIFY(WriteZipTraditional(zip, normal, kPassword)); break;
    case Archive::Aes: QVERIFY(WriteZip(zip, normal, ZipCipher::Aes256, kPassword)); break;
    case Archive::Empty: QVERIFY(WriteZip(zip, {})); break;
    case Archive::Unreadable:
        // Written stored and then patched on every entry, so no entry can be unpacked.
        QVERIFY(WriteZip(zip, normal, ZipCipher::None, {}, false));
        QVERIFY(PatchCompressionMethod(zip, 97));
        break;
    case Archive::LastUnreadable:
        QVERIFY(WriteZip(zip, normal, ZipCipher::None, {}, false));
        // Only entry 2, added.txt, gets the unreadable method, after two entries that unpack fine.
        QVERIFY(PatchCompressionMethod(zip, 97, 2));
        break;
    case Archive::PermissionsOnly:
        // Modes such as 0755 with no S_IFREG bits, as some writers leave them.
        QVERIFY(WriteZip(zip, {{"veloqua", "new program", false, false, 0755}, {"Sites.xtr", "new data", false, false, 0644},
                               {"added.txt", "added", false, false, 0600}}));
        break;
    case Archive::DotDot: QVERIFY(WriteZip(zip, {{"../../veloqua", "new program"}, {"../Sites.xtr", "new data"}, {"added.txt", "added"}})); break;
    case Archive::Absolute:
        // The first name is absolute and leads through the app folder into its sibling.
        QVERIFY(WriteZip(zip, {{app + "/../app-sibling/veloqua", "new program"}, {"/Sites.xtr", "new data"}, {"/added.txt", "added"}}));
        break;
    case Archive::SiblingPrefix:
        QVERIFY(WriteZip(zip, {{"../app-sibling/veloqua", "new program"}, {"x/../../app-sibling/Sites.xtr", "new data"}, {"added.txt", "added"}}));
        break;
    case Archive::BareDotDot: QVERIFY(WriteZip(zip, {{"added.txt", "added"}, {"..", "x"}})); break;
    case Archive::Symlink: QVERIFY(WriteZip(zip, {{"added.txt", "added"}, {"planted", outside.toUtf8(), true}})); break;
    case Archive::Bomb:
        // 512 * 1024 = 524288 zero bytes, far over the 65536-byte limit below, though the deflated
        // archive stays small.
        QVERIFY(WriteZip(zip, {{"added.txt", "added"}, {"veloqua", QByteArray(512 * 1024, '\0')}}));
        break;
    }
    // Everything outside app/ and the archive must be byte-identical afterwards.
    const QStringList inside{"app/", "update.zip"};
    const auto before = Snapshot(root.path(), inside);

    // "@" stands for the enciphered kPassword, and anything after it is appended.
    if (password.startsWith('@'))
        password = Enciphered(kPassword) + password.mid(1);
    // The process has already ended when Kestrun gets its pidfd, so the wait returns at once.
    QProcess ended;
    ended.start("true");
    QVERIFY(ended.waitForStarted());
    const int pidfd = PidfdOpen(ended.processId());
    QVERIFY(pidfd >= 0);
    QVERIFY(ended.waitForFinished());
    const std::vector<std::string> all{zip.toStdString(), password.toStdString(), "\"" + app.toStdString() + "/veloqua\" /m",
                                       std::to_string(pidfd), "ignored"};

    QStringList messages;
    QList<std::pair<std::vector<std::string>, bool>> started;
    KestrunEnvironment env;
    // The path of Kestrun's own copy, which the written autodel.sh removes.
    env.ownExecutable = (app + "/kestrun-copy").toStdString();
    env.waitMs = 2000;
    env.pauseMs = 0;
    // Caps the total unpacked size at 64 KiB for the bomb row.
    env.limits.maxTotalBytes = 64 * 1024;
    env.showMessage = [&](const std::string &text) { messages << QString::fromStdString(text); };
    // Starts are recorded instead of run, with whether each was to be hidden.
    env.start = [&](const std::vector<std::string> &argv, bool hidden) { started.append({argv, hidden}); };

    const QString oldCurrent = QDir::currentPath();
    // Kestrun runs with app as its current folder, and the test looks for autodel.sh there.
    QDir::setCurrent(app);
    const int rc = RunKestrun(std::vector<std::string>(all.begin(), all.begin() + argCount), env);
    QDir::setCurrent(oldCurrent);
    // With fewer than four arguments the descriptor was never handed over, so the test closes it
    // itself.
    if (argCount < 4)
        ::close(pidfd);

    if (message.isEmpty()) {
        QCOMPARE(messages, QStringList());
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(message), qPrintable(messages[0]));
    }
    // The exit code is 0 whenever the program is restarted, even after a failed extraction, and 1
    // otherwise.
    QCOMPARE(rc, restarted ? 0 : 1);
    QCOMPARE(QFile::exists(zip), archiveKept);
    QCOMPARE(Snapshot(root.path(), inside), before); // nothing written outside the folder
    QVERIFY(!QFileInfo::exists(root.filePath("app/planted")));
    // No staging folder may be left in the app folder, whatever the outcome.
    QCOMPARE(QDir(app).entryList({".kestrun-staging*"}, QDir::AllEntries | QDir::Hidden), QStringList());

    if (replaced) {
        QCOMPARE(ReadFile(app + "/veloqua"), QByteArray("new program"));
        QCOMPARE(ReadFile(app + "/Sites.xtr"), QByteArray("new data"));
        QCOMPARE(ReadFile(app + "/added.txt"), QByteArray("added"));
        // Only these archives carry execute bits: the executable flag for the first two, and 0755
        // for PermissionsOnly.
        if (Archive(archive) == Archive::Traditional || Archive(archive) == Archive::Aes
            || Archive(archive) == Archive::PermissionsOnly)
            QVERIFY(QFileInfo(app + "/veloqua").isExecutable());
    } else {
        QCOMPARE(ReadFile(app + "/veloqua"), QByteArray("old program"));
        QCOMPARE(ReadFile(app + "/Sites.xtr"), QByteArray("old data"));
        QVERIFY(!QFile::exists(app + "/added.txt"));
    }

    if (restarted) {
        QCOMPARE(started.size(), 2);
        // The quoted command line is split into the program path and /m, and the program starts
        // visible. autodel.sh follows, started hidden through /bin/sh.
        QCOMPARE(started[0].first, (std::vector<std::string>{app.toStdString() + "/veloqua", "/m"}));
        QCOMPARE(started[0].second, false);
        QCOMPARE(started[1].first, (std::vector<std::string>{"/bin/sh", "autodel.sh"}));
        QCOMPARE(started[1].second, true);
        // The script removes Kestrun's copy, with its path in single quotes, and then removes
        // itself.
        QCOMPARE(ReadFile(app + "/autodel.sh"), "rm -f '" + QFile::encodeName(app) + "/kestrun-copy'\nrm -f autodel.sh\n");
    } else {
        QCOMPARE(started.size(), 0);
        // autodel.sh stays when files could not be retrieved, and is never written before the wait
        QCOMPARE(QFile::exists(app + "/autodel.sh"), argCount >= 4);
    }
}

void TestKestrun::commitFailurePutsEveryOldFileBack_data()
{
    QTest::addColumn<QString>("target"); // the file that cannot be replaced, in archive order
    QTest::addColumn<bool>("busy");      // its move fails; else its staged copy vanishes first
    // Three targets, each busy or vanished, make six rows covering the first, a middle and the
    // last file.
    for (const char *target : {"veloqua", "Sites.xtr", "added.txt"}) {
        QTest::newRow(qPrintable(QStringLiteral("busy %1").arg(target))) << QString::fromLatin1(target) << true;
        QTest::newRow(qPrintable(QStringLiteral("vanished %1").arg(target))) << QString::fromLatin1(target) << false;
    }
}

// A file that cannot be put in place at the first, a middle or the last position: every old
// file is back, none of the new ones stays, the archive is kept and the old version restarted.
void TestKestrun::commitFailurePutsEveryOldFileBack()
{
    QFETCH(QString, target);
    QFETCH(bool, busy);
    QTemporaryDir root;
    const QString app = root.filePath("app");
    // app holds only the old program and data. added.txt is new, so rolling back must delete it.
    QVERIFY(WriteFiles(app, {{"veloqua", "old program"}, {"Sites.xtr", "old data"}}));
    const QString zip = root.filePath("update.zip");
    QVERIFY(WriteZip(zip, {{"bin/veloqua", "new program", false, true}, {"Sites.xtr", "new data"}, {"added.txt", "added"}}));

    QProcess ended;
    ended.start("true");
    QVERIFY(ended.waitForStarted());
    const int pidfd = PidfdOpen(ended.processId());
    QVERIFY(pidfd >= 0);
    QVERIFY(ended.waitForFinished());

    QStringList messages;
    int starts = 0;
    bool fired = false;
    const std::string targetPath = (app + '/' + target).toStdString();
    KestrunEnvironment env;
    env.ownExecutable = (app + "/kestrun-copy").toStdString();
    env.waitMs = 2000;
    env.pauseMs = 0;
    env.showMessage = [&](const std::string &text) { messages << QString::fromStdString(text); };
    env.start = [&](const std::vector<std::string> &, bool) { ++starts; };
    // Fires once, on the first rename that touches the target. Busy fails it with EBUSY whichever
    // way it moves. Vanished deletes the staged new file just before it moves in, so the real
    // rename fails.
    env.renameFile = [&](const std::string &from, const std::string &to) {
        if (!fired && (from == targetPath || to == targetPath)) {
            if (busy) {
                fired = true;
                errno = EBUSY;
                return -1;
            }
            if (to == targetPath) { // the new file, on its way in
                fired = true;
                ::unlink(from.c_str());
            }
        }
        // Every other rename, and the vanished one after its unlink, goes through to the real
        // call.
        return ::rename(from.c_str(), to.c_str());
    };
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(app);
    const int rc = RunKestrun({zip.toStdString(), Enciphered(kPassword).toStdString(), app.toStdString() + "/veloqua",
                               std::to_string(pidfd)},
                              env);
    QDir::setCurrent(oldCurrent);

    // Proves the failure was actually injected for this target.
    QVERIFY(fired);
    // A failed commit still restarts the old program, which gives exit code 0.
    QCOMPARE(rc, 0);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(kMsgExtracting) && messages[0].contains(app + '/' + target), qPrintable(messages[0]));
    // Every old file was put back, so the message reports no file it could not restore.
    QVERIFY2(!messages[0].contains("could not be put back"), qPrintable(messages[0]));
    QCOMPARE(starts, 2);
    QVERIFY(QFile::exists(zip));
    QCOMPARE(ReadFile(app + "/veloqua"), QByteArray("old program"));
    QCOMPARE(ReadFile(app + "/Sites.xtr"), QByteArray("old data"));
    // Only the old files and autodel.sh remain: added.txt, staged copies and moved-aside originals
    // are all gone.
    QCOMPARE(QDir(app).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"Sites.xtr", "autodel.sh", "veloqua"}));
}

void TestKestrun::waitsForTheProgram_data()
{
    QTest::addColumn<bool>("programEnds");
    QTest::addColumn<bool>("validHandle");
    QTest::newRow("program outlives the wait") << false << true;
    QTest::newRow("program ends during the wait") << true << true;
    // 9999 is used as a handle on the assumption that no descriptor is open there. It is treated
    // like a program that has ended.
    QTest::newRow("handle that is no descriptor") << true << false;
}

void TestKestrun::waitsForTheProgram()
{
    QFETCH(bool, programEnds);
    QFETCH(bool, validHandle);
    QTemporaryDir root;
    const QString zip = root.filePath("update.zip");
    // An empty archive, so the outcome depends only on the wait.
    QVERIFY(WriteZip(zip, {}));

    QProcess program;
    // The program sleeps 0.3 s when it is to end during the wait, and 30 s when it is to outlive
    // it.
    program.start("sleep", {programEnds ? "0.3" : "30"});
    QVERIFY(program.waitForStarted());
    const int pidfd = validHandle ? PidfdOpen(program.processId()) : 9999;
    QVERIFY(pidfd >= 0);

    QStringList messages;
    int starts = 0;
    KestrunEnvironment env;
    env.ownExecutable = (root.path() + "/kestrun-copy").toStdString();
    // The program ends well inside a 10 s wait, but a 30 s sleep outlives the 300 ms wait.
    env.waitMs = programEnds ? 10000 : 300;
    env.pauseMs = 0;
    env.showMessage = [&](const std::string &text) { messages << QString::fromStdString(text); };
    env.start = [&](const std::vector<std::string> &, bool) { ++starts; };
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(root.path());
    const int rc = RunKestrun({zip.toStdString(), Enciphered(kPassword).toStdString(), "prog", std::to_string(pidfd)}, env);
    QDir::setCurrent(oldCurrent);
    // The sleeper is killed in both rows, so it never outlives the test.
    program.kill();
    program.waitForFinished();
    if (!programEnds) {
        ::close(pidfd);
        // On a timeout Kestrun shows kMsgTimeout, keeps the archive, writes no autodel.sh and
        // starts nothing.
        QCOMPARE(messages, QStringList{kMsgTimeout});
        QCOMPARE(rc, 1);
        QVERIFY(QFile::exists(zip));
        QVERIFY(!QFile::exists(root.filePath("autodel.sh")));
        QCOMPARE(starts, 0);
    } else {
        QCOMPARE(messages, QStringList());
        QCOMPARE(rc, 0);
        QVERIFY(!QFile::exists(zip));
        QCOMPARE(starts, 2);
    }
}

void TestKestrun::programWithoutDisplayWritesToStandardError()
{
    QProcess kestrun;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With neither display variable set, the real binary cannot show a window.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    kestrun.setProcessEnvironment(env);
    // Three arguments are too few, which makes Kestrun report the wrong-command error.
    kestrun.start(BinaryDir() + "/kestrun", {"a", "b", "c"});
    QVERIFY(kestrun.waitForFinished(10000));
    QCOMPARE(kestrun.exitCode(), 1);
    // The message goes to standard error with a fixed prefix, and the exit code is 1.
    QCOMPARE(kestrun.readAllStandardError(), QByteArray("Update file: Error updating file: wrong command\n"));
}

// No QApplication is needed, because messages and starts go through the environment's callbacks.
QTEST_GUILESS_MAIN(TestKestrun)
#include "tst_kestrun.moc"
