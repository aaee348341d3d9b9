/*
 * Tests the profile rules (same-network test, contracted-speed text, profile-name checks and
 * host-name lookup) and the UserProfiles flow. That flow registers the user, stores profiles in
 * the config file, and picks or creates a profile when the external address moves to another
 * network. Each flow test builds a World: the test environment's config file, a session holding
 * this run's address, MAC and time zone bias, a service double that records its calls, scripted
 * dialogs and prompts, and a terminate hook that only counts. Answers are queued before the call
 * that asks for them. Results are read from the recorded calls, the session fields, the prompts
 * asked and the config file, both through ConfigFile and as raw lines.
 */
#include "ConfigFile.h"
#include "FakeComputerInfo.h"
#include "ProfileDialogs.h"
#include "ProfileRules.h"
#include "ProfileService.h"
#include "ScriptedProfileDialogs.h"
#include "ScriptedPrompts.h"
#include "Session.h"
#include "TestEnvironment.h"
#include "UserProfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vq;

namespace {

// The central service as far as registration and the profile check use it: answers from the
// test, every call recorded, and failures on demand.
class FakeProfileService : public IProfileService
{
public:
    // Unreachable throws EServiceUnreachable, which the flow reports as a connection failure,
    // while Fault throws a plain Error, which it lets through.
    enum class Fail { None, Unreachable, Fault };

    // Each override records its name first, so a failing call still appears in calls, and then
    // throws before returning.
    QString GetIPAddress() override
    {
        calls.append(QStringLiteral("GetIPAddress"));
        fail(getIPAddressFails);
        return externalAddress;
    }
    int SaveUser(const QString &ProcessorType, const QString &ProcessorSpeed, const QString &OS,
                 const QString &OSVersion, const QString &SysManufacturer, const QString &SysModel) override
    {
        calls.append(QStringLiteral("SaveUser"));
        // The arguments are stored in the order the service takes them, so tests compare against
        // the whole list.
        saveUserArgs = {ProcessorType, ProcessorSpeed, OS, OSVersion, SysManufacturer, SysModel};
        fail(saveUserFails);
        return nextUserId;
    }
    int SaveProfile(int ProfileId, int UserId, const QString &MacAddress, const QString &Name_,
                    const QString &IPAddress, int ISPId, const QString &ZipCode, const QString &State,
                    const QString &Country, int TimeZone, const QString &SatisfactionLevel,
                    const QString &ContractSpeed, int ConnectionTypeId) override
    {
        calls.append(QStringLiteral("SaveProfile"));
        // Indexes in saveProfileArgs follow the parameter order: 0 is ProfileId, 3 the name and 9
        // the time zone.
        saveProfileArgs = {ProfileId, UserId, MacAddress, Name_, IPAddress, ISPId, ZipCode, State, Country,
                           TimeZone, SatisfactionLevel, ContractSpeed, ConnectionTypeId};
        fail(saveProfileFails);
        // A non-zero ProfileId is an update and keeps its id. Zero asks for a new one, which comes
        // from nextProfileId (100 unless a test changes it).
        return ProfileId != 0 ? ProfileId : nextProfileId;
    }

    // These public fields are set by tests before the call that reads them. The external address
    // starts in the same network as the stored "Home" profile.
    QString externalAddress = QStringLiteral("192.168.1.5");
    int nextUserId = 41;
    int nextProfileId = 100;
    Fail getIPAddressFails = Fail::None;
    Fail saveUserFails = Fail::None;
    Fail saveProfileFails = Fail::None;
    QStringList calls;
    QStringList saveUserArgs;
    QVariantList saveProfileArgs;

private:
    static void fail(Fail how)
    {
        if (how == Fail::Unreachable)
            throw EServiceUnreachable(QStringLiteral("Connection refused"));
        if (how == Fail::Fault) // what a SOAP fault looks like to this code: any other error
            throw Error(QStringLiteral("Server was unable to process request."));
    }
};

// A complete profile input whose values match the "Home" section of kTwoProfiles. The name is
// empty by default, which the first run stores as "Default".
ProfileInput someProfile(const QString &name = QString(), const QString &ip = QStringLiteral("192.168.1.5"))
{
    ProfileInput p;
    p.name = name;
    p.macAddress = QStringLiteral("54-E1-AD-AA-BB-CC");
    p.ipAddress = ip;
    p.ispId = 7;
    p.zipCode = QStringLiteral("10115");
    p.state = QStringLiteral("--");
    p.country = QStringLiteral("GERMANY");
    p.satisfaction = QStringLiteral("Satisfied");
    p.contractedSpeed = QStringLiteral("16 Mbps");
    p.connectionTypeId = 3;
    return p;
}

// The raw lines of a section of a file, in file order, without blank lines.
QStringList sectionLines(const QString &fileName, const QString &section)
{
    // Reads the file by hand instead of through ConfigFile, so tests see the keys in their written
    // order, along with any stray keys. A file that cannot be opened gives an empty list.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    bool inside = false;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Any section header switches the reading on or off, so only lines under the requested
            // header are collected.
            inside = line == u'[' + section + u']';
            continue;
        }
        if (inside && !line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Returns "<absent>" when the file cannot be opened, so a missing file can be told apart from an
// empty one when bytes are compared.
QByteArray fileBytes(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// The message every start-up connection failure is expected to show, word for word, including its
// CRLF line breaks.
const QString kConnectionMessage = QStringLiteral("Error connecting to the server\r\n"
                                                  "Please, verify if you have an internet connection\r\n"
                                                  "Veloqua will terminate");

// One program run's worth of profile state with fakes around it.
struct World {
    // Members are constructed in declaration order: env before file, and profiles last of all, so
    // every object UserProfiles receives is already built when its constructor runs.
    World()
        : file(env.configFile())
        , profiles(session, service, dialogs, prompts, computer, file)
    {
        // Counting calls instead of ending the process lets a test check that termination was
        // asked for, and how many times.
        profiles.setTerminate([this] { ++terminated; });
        // Host names are made from the address text, so messages that show both names can be
        // compared exactly. An empty address gives an empty name.
        profiles.setHostNameLookup([](const QString &address) {
            return address.isEmpty() ? QString() : QStringLiteral("host-") + address;
        });
    }

    void writeConfig(const QByteArray &content) { env.writeConfig(QStringLiteral("veloqua"), content); }
    ConfigFile config() const { return ConfigFile(file); }
    QStringList messages() const
    {
        QStringList texts;
        for (const auto &a : prompts.asked())
            texts.append(a.text);
        return texts;
    }

    test::TestEnvironment env;
    QString file;
    // The session starts as the main window would leave it before the profile check: the external
    // address, the MAC and the bias are known, while user and profile ids are not yet set.
    TSession session = [] {
        TSession s;
        s.FExternalAddress = QStringLiteral("192.168.1.5");
        s.FMacAddress = QStringLiteral("54-E1-AD-AA-BB-CC");
        s.FTimeZoneBias = -60;
        return s;
    }();
    // These references alias the session's fields, so tests can read and set them as w.FProfileId
    // and the like.
    int &FUserId = session.FUserId;
    int &FProfileId = session.FProfileId;
    QString &FProfileAddress = session.FProfileAddress;
    QString &FExternalAddress = session.FExternalAddress;
    QString &FMacAddress = session.FMacAddress;
    int &FTimeZoneBias = session.FTimeZoneBias;
    FakeProfileService service;
    test::ScriptedProfileDialogs dialogs;
    test::ScriptedPrompts prompts;
    test::FakeComputerInfo computer;
    int terminated = 0;
    UserProfiles profiles;
};

// A registered user with two profiles, "Home" active.
const QByteArray kTwoProfiles = "[UserInfo]\n"
                                "UserId=41\n"
                                "LastProfile=Home\n"
                                "[Profiles]\n"
                                "Home=100\n"
                                "Work=101\n"
                                "[PrfHome]\n"
                                "MacAddress=54-E1-AD-AA-BB-CC\n"
                                "IPAddress=192.168.1.5\n"
                                "ISPId=7\n"
                                "ZipCode=10115\n"
                                "State=--\n"
                                "Country=GERMANY\n"
                                "TimeZone=-60\n"
                                "Satisfaction=Satisfied\n"
                                "Speed=16 Mbps\n"
                                "ConnectionId=3\n"
                                "[PrfWork]\n"
                                "IPAddress=10.20.1.1\n"
                                "ISPId=9\n";

} // namespace

// Slots run in declaration order: the pure rules first, then storing, start-up, the later network
// check and editing.
class TestProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameNetwork_data();
    void sameNetwork();
    void contractedSpeed_data();
    void contractedSpeed();
    void profileNames_data();
    void profileNames();
    void hostNameOfLoopback();

    void storeProfileWritesTheTenKeysInOrder();
    void storeProfileFailureLeavesTheFileUntouched_data();
    void storeProfileFailureLeavesTheFileUntouched();
    void storeProfileRefusesAnUnstorableName();
    void nonAsciiNamesRoundTrip();

    void firstRunRegisters();
    void firstRunCancelled();
    void userIdButNoLastProfileRegistersAgain();
    void startUpChecksTheActiveProfile();
    void serviceUnreachableAtStartUp_data();
    void serviceUnreachableAtStartUp();
    void soapFaultIsNotCaught();

    void networkChangePicksAnExistingProfile();
    void networkChangeWithoutMatchCreatesAProfile();
    void createNewFromTheChooser();
    void chooserCancelled();
    void chooserCancelledAtStartUp();
    void laterCheckWithServiceDown();

    void editProfile();
    void editProfileCancelledOrServiceDown();
};

void TestProfiles::sameNetwork_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // Only the first two dot-separated fields are compared, and they are compared as text, so
    // second fields of 10 and 100 differ, and so do 01 and 1.
    QTest::newRow("same /16") << "192.168.1.5" << "192.168.77.3" << true;
    QTest::newRow("second field differs in length") << "10.10.1.1" << "10.100.1.1" << false;
    QTest::newRow("second field prefix") << "10.1.2.3" << "10.12.0.1" << false;
    QTest::newRow("first field differs") << "11.1.2.3" << "10.1.2.3" << false;
    QTest::newRow("identical") << "83.12.0.1" << "83.12.0.1" << true;
    QTest::newRow("texts, not numbers") << "10.01.1.1" << "10.1.1.1" << false;
    // An address with only two fields matches any address that shares those two fields.
    QTest::newRow("two fields only") << "10.1" << "10.1.9.9" << true;
    QTest::newRow("no dot: empty first field") << "abc" << ".abc" << true;
    QTest::newRow("empty and address") << "" << "10.1.1.1" << false;
    QTest::newRow("both empty") << "" << "" << true;
}

void TestProfiles::sameNetwork()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Every row is checked both ways round, so the result must not depend on argument order.
    QCOMPARE(SameNetwork(a, b), same);
    QCOMPARE(SameNetwork(b, a), same);
}

void TestProfiles::contractedSpeed_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("joinsBack"); // the program's own texts split and join back to themselves
    // The first occurrence of "bps" is found case-sensitively. The character just before it picks
    // the unit: M gives Mbps and any other character gives Kbps. The number is all text before
    // that character. So "512 Kbps" gives "512 " with Kbps, and "9600 bps" gives "9600" with Kbps,
    // because the blank is the character before.
    QTest::newRow("kilobits") << "512 Kbps" << "512 " << "Kbps" << true;
    QTest::newRow("megabits") << "2 Mbps" << "2 " << "Mbps" << true;
    QTest::newRow("fraction") << "1.5 Mbps" << "1.5 " << "Mbps" << true;
    // Only rows marked joinsBack must rebuild their stored text; the other rows lose or change
    // characters when split.
    QTest::newRow("no unit: as typed") << "512" << "512" << "" << false;
    QTest::newRow("no blank") << "10Mbps" << "10" << "Mbps" << false;
    QTest::newRow("other letter counts as K") << "9600 bps" << "9600" << "Kbps" << false;
    QTest::newRow("unit alone") << "Mbps" << "" << "Mbps" << false;
    QTest::newRow("bps at the start") << "bps" << "" << "Kbps" << false;
    QTest::newRow("empty") << "" << "" << "" << false;
    // No lower-case "bps" is found, so the whole text is the number and the unit is empty.
    QTest::newRow("case matters") << "512 KBPS" << "512 KBPS" << "" << false;
    QTest::newRow("first bps counts") << "1 Mbps 2 Kbps" << "1 " << "Mbps" << false;
}

void TestProfiles::contractedSpeed()
{
    QFETCH(QString, stored);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    QFETCH(bool, joinsBack);
    const ContractedSpeed split = SplitContractedSpeed(stored);
    QCOMPARE(split.number, number);
    QCOMPARE(split.unit, unit);
    if (joinsBack)
        QCOMPARE(ContractedSpeedText(split.number, split.unit), stored);
}

void TestProfiles::profileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // a part of the message; empty: accepted
    // Names become keys under [Profiles] and part of "Prf" section names, so characters with a
    // meaning in that file syntax are refused.
    QTest::newRow("plain") << "Default" << "";
    QTest::newRow("blanks inside") << "Home office" << "";
    QTest::newRow("non-ASCII") << "Büro Zürich" << "";
    QTest::newRow("CJK") << "自宅" << "";
    QTest::newRow("semicolon inside") << "a;b" << "";
    QTest::newRow("empty") << "" << "Please, fill the Profile name";
    // Blanks alone count as empty.
    QTest::newRow("blanks only") << "   " << "Please, fill the Profile name";
    QTest::newRow("equals sign") << "a=b" << "cannot contain";
    QTest::newRow("opening bracket") << "[x" << "cannot contain";
    QTest::newRow("closing bracket") << "x]" << "cannot contain";
    QTest::newRow("line feed") << "a\nb" << "cannot contain";
    QTest::newRow("carriage return") << "a\rb" << "cannot contain";
    QTest::newRow("leading blank") << " x" << "begin or end with a blank";
    QTest::newRow("trailing blank") << "x " << "begin or end with a blank";
    // A name may contain a semicolon but may not begin with one.
    QTest::newRow("comment mark first") << ";x" << "cannot begin with";
    // This text is refused because the chooser uses it for its cancel result.
    QTest::newRow("the chooser's cancel text") << "#cancel#" << "reserved";
}

void TestProfiles::profileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    // Only part of the message is matched, so wording can change around the quoted part.
    const QString message = ProfileNameProblem(name);
    if (problem.isEmpty())
        QCOMPARE(message, QString());
    else
        QVERIFY2(message.contains(problem), qPrintable(message));
}

void TestProfiles::hostNameOfLoopback()
{
    // Text that is not an address and an empty text both give an empty name, with no lookup error.
    QCOMPARE(HostNameOfAddress(QStringLiteral("not an address")), QString());
    QCOMPARE(HostNameOfAddress(QString()), QString());
    // The name comes from a hosts file of the test's own: this test runs again in a child process
    // with its own mount namespace, where that file is bound over /etc/hosts. So the lookup never
    // leaves this machine, and it does not depend on what the machine's file names.
    const QString fixtureName = qEnvironmentVariable("VQ_HOSTS_FIXTURE");
    // Only the child run has the variable set; the parent writes the hosts file and starts that
    // child.
    if (!fixtureName.isEmpty()) {
        QCOMPARE(HostNameOfAddress(QStringLiteral("127.0.0.1")), fixtureName);
        // The profile messages look both names up at once while the event loop goes on.
        bool loopRan = false;
        // The single-shot timer can only fire if the lookup keeps the event loop running while it
        // waits.
        QTimer::singleShot(0, [&] { loopRan = true; });
        QCOMPARE(HostNamesOfAddresses({QStringLiteral("127.0.0.1"), QStringLiteral("not an address"), QString()}),
                 QStringList({fixtureName, QString(), QString()}));
        QVERIFY(loopRan);
        return;
    }
    QTemporaryDir dir;
    QFile hosts(dir.filePath(QStringLiteral("hosts")));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1\tvq-loopback.test localhost\n::1\tlocalhost\n");
    hosts.close();
    // Without root, a user namespace maps this user to root inside it, which may mount there.
    const auto run = test::RerunInNamespaces({QStringLiteral("--mount")}, QStringLiteral("mount --bind \"$1\" /etc/hosts"),
                                             {hosts.fileName()}, QStringLiteral("VQ_HOSTS_FIXTURE"),
                                             QStringLiteral("vq-loopback.test"), QStringLiteral("hostNameOfLoopback"), 30000);
    // Systems that forbid unprivileged mount namespaces skip the test instead of failing it.
    if (!run.allowed)
        QSKIP(qPrintable(QStringLiteral("this system does not let a test make a mount namespace: ") + run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QString &output = run.output;
    // The exit code alone does not show that this test ran, so the child's PASS line for this case
    // is looked for as well.
    QVERIFY2(output.contains(QLatin1String("PASS   : TestProfiles::hostNameOfLoopback()")), qPrintable(output));
}

void TestProfiles::storeProfileWritesTheTenKeysInOrder()
{
    World w;
    w.FUserId = 41;
    // An older section with another order and a stray key is replaced whole.
    w.writeConfig("[PrfHome]\nSpeed=1 Kbps\nStray=1\nMacAddress=old\n");
    // ProfileId 0 asks the service for a new id. The user id of 41 set on the session is what
    // SaveProfile is expected to receive.
    const int id = w.profiles.StoreProfile(QStringLiteral("Home"), 0, QStringLiteral("54-E1-AD-AA-BB-CC"),
                                           QStringLiteral("192.168.1.5"), 7, QStringLiteral("10115"),
                                           QStringLiteral("--"), QStringLiteral("GERMANY"), -60,
                                           QStringLiteral("Satisfied"), QStringLiteral("16 Mbps"), 3);
    QCOMPARE(id, 100);
    QCOMPARE(w.service.saveProfileArgs,
             (QVariantList{0, 41, "54-E1-AD-AA-BB-CC", "Home", "192.168.1.5", 7, "10115", "--", "GERMANY", -60,
                           "Satisfied", "16 Mbps", 3}));
    // The section holds exactly ten keys in a fixed order, with the stray key from the old section
    // gone.
    QCOMPARE(sectionLines(w.file, QStringLiteral("PrfHome")),
             (QStringList{"MacAddress=54-E1-AD-AA-BB-CC", "IPAddress=192.168.1.5", "ISPId=7", "ZipCode=10115",
                          "State=--", "Country=GERMANY", "TimeZone=-60", "Satisfaction=Satisfied", "Speed=16 Mbps",
                          "ConnectionId=3"}));
    // The [Profiles] entry maps the name to the id the service returned, and the stored profile
    // becomes the last one used.
    QCOMPARE(sectionLines(w.file, QStringLiteral("Profiles")), QStringList{"Home=100"});
    QCOMPARE(w.config().Read(cfg::LastProfile), QStringLiteral("Home"));
}

void TestProfiles::storeProfileFailureLeavesTheFileUntouched_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("service unreachable") << int(FakeProfileService::Fail::Unreachable);
    QTest::newRow("service fault") << int(FakeProfileService::Fail::Fault);
}

void TestProfiles::storeProfileFailureLeavesTheFileUntouched()
{
    QFETCH(int, how);
    World w;
    w.writeConfig(kTwoProfiles);
    // The raw bytes are captured, so any write at all, even one that rewrote the same values,
    // would show up.
    const QByteArray before = fileBytes(w.file);
    w.service.saveProfileFails = FakeProfileService::Fail(how);
    QVERIFY_THROWS_EXCEPTION(Error,
                             w.profiles.StoreProfile(QStringLiteral("Cafe"), 0, {}, QStringLiteral("1.2.3.4"), 1, {},
                                                     {}, QStringLiteral("GERMANY"), 0, {}, {}, 1));
    // The service is called before anything is written, so a throw from SaveProfile leaves the
    // file byte for byte as it was.
    QCOMPARE(fileBytes(w.file), before);
}

void TestProfiles::storeProfileRefusesAnUnstorableName()
{
    World w;
    try {
        // The name check runs before the service call and before the file is touched, so the
        // service records no call and the file is never created.
        w.profiles.StoreProfile(QStringLiteral("a=b"), 0, {}, {}, 1, {}, {}, {}, 0, {}, {}, 1);
        QFAIL("no exception");
    } catch (const EProfileError &e) {
        QVERIFY(e.message().contains(QStringLiteral("cannot contain")));
    }
    QVERIFY(w.service.calls.isEmpty());
    QCOMPARE(fileBytes(w.file), QByteArray("<absent>"));
}

void TestProfiles::nonAsciiNamesRoundTrip()
{
    World w;
    w.writeConfig("[UserInfo]\nUserId=41\n");
    w.FUserId = 41;
    const QStringList names{QStringLiteral("Büro Zürich"), QStringLiteral("自宅"), QStringLiteral("Ärger")};
    for (const QString &name : names) {
        // Raising the id before each store gives the three names the ids 101, 102 and 103.
        ++w.service.nextProfileId;
        w.profiles.StoreProfile(name, 0, {}, QStringLiteral("192.168.1.5"), 1, {}, {}, QStringLiteral("GERMANY"), 0,
                                {}, QStringLiteral("1 Mbps"), 2);
    }
    const ConfigFile config = w.config();
    // Names come back in the order they were stored, non-ASCII text included.
    QCOMPARE(UserProfiles::ProfileNames(config), names);
    QCOMPARE(config.ReadInteger(QStringLiteral("Profiles"), names.at(0), -1), 101);
    QCOMPARE(UserProfiles::ReadProfile(config, names.at(1)).speed, QStringLiteral("1 Mbps"));
    QCOMPARE(config.Read(cfg::LastProfile), names.at(2));

    // The next start finds the active profile by its name.
    World next;
    // A second World reads the bytes the first one wrote, as the next program run would.
    next.writeConfig(fileBytes(w.file));
    QVERIFY(next.profiles.StartUp());
    // 103 is the id of the last stored name, which became LastProfile. Its stored address matches
    // this run's external address, so no dialog is shown.
    QCOMPARE(next.FProfileId, 103);
    QCOMPARE(next.FProfileAddress, QStringLiteral("192.168.1.5"));
    QVERIFY(next.dialogs.shown().isEmpty());
}

// The first run, with no config file, shows the user-info dialog, then calls SaveUser and
// SaveProfile and writes the file.
void TestProfiles::firstRunRegisters()
{
    World w;
    w.computer.computerName = QStringLiteral("laptop");
    UserInput input;
    input.processorName = QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz");
    input.processorSpeed = QStringLiteral("1800");
    input.os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    input.osVersion = QStringLiteral(" Build 6.1.0 #1");
    input.manufacturer = QStringLiteral("ACME");
    input.model = QString();
    input.profile = someProfile();
    // The dialog answer is queued before StartUp, which asks for it.
    w.dialogs.answerUserInfo(input);

    QVERIFY(w.profiles.StartUp());

    // The dialog was filled from the computer and the main window's values.
    const ComputerFacts &f = w.dialogs.shown().last().facts;
    QCOMPARE(f.processorName, QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"));
    QCOMPARE(f.processorSpeed, QStringLiteral("1800"));
    QCOMPARE(f.osName, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    // The facts shown in the dialog come from the computer info object and from the session. The
    // text compared is "US", which the dialog receives for preselecting the country.
    QCOMPARE(f.osVersion, QStringLiteral(" Build 6.1.0 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"));
    QCOMPARE(f.macAddress, QStringLiteral("54-E1-AD-AA-BB-CC"));
    QCOMPARE(f.machineName, QStringLiteral("laptop"));
    QCOMPARE(f.ipAddress, QStringLiteral("192.168.1.5"));
    QCOMPARE(f.timeZoneBias, -60);
    QCOMPARE(w.dialogs.shown().last().text, QStringLiteral("US"));

    QCOMPARE(w.service.calls, (QStringList{"SaveUser", "SaveProfile"}));
    // SaveUser receives the dialog's answer, not the facts: its osVersion is the shorter text
    // typed in the input, and the empty model is passed as it is.
    QCOMPARE(w.service.saveUserArgs,
             (QStringList{input.processorName, "1800", input.os, input.osVersion, "ACME", ""}));
    // The profile is stored under "Default" with ProfileId 0. The user id comes from the SaveUser
    // result, and the time zone comes from the session's bias.
    QCOMPARE(w.service.saveProfileArgs,
             (QVariantList{0, 41, "54-E1-AD-AA-BB-CC", "Default", "192.168.1.5", 7, "10115", "--", "GERMANY", -60,
                           "Satisfied", "16 Mbps", 3}));
    QCOMPARE(w.FUserId, 41);
    QCOMPARE(w.FProfileId, 100);
    QCOMPARE(w.FProfileAddress, QStringLiteral("192.168.1.5"));
    const ConfigFile config = w.config();
    QCOMPARE(config.Read(cfg::UserId), 41);
    QCOMPARE(config.Read(cfg::LastProfile), QStringLiteral("Default"));
    QCOMPARE(UserProfiles::ProfileNames(config), QStringList{"Default"});
    QCOMPARE(w.prompts.asked().size(), 0);
    QCOMPARE(w.terminated, 0);
}

void TestProfiles::firstRunCancelled()
{
    World w;
    // No user-info answer is queued, and the test expects this to count as refusing registration.
    // The queued Ok answers the error message.
    w.prompts.answerButton(MsgButton::Ok);
    QVERIFY(!w.profiles.StartUp());
    QCOMPARE(w.messages(), QStringList{"You must fill the data in the first run.\r\n"
                                       "Veloqua cannot run until you fill the data.\r\n"
                                       "Veloqua will terminate"});
    QCOMPARE(w.prompts.asked().at(0).icon, MsgIcon::Error);
    QCOMPARE(w.terminated, 1);
    QCOMPARE(w.profiles.LastFailure(), UserProfiles::Failure::RegistrationRefused);
    QVERIFY(w.service.calls.isEmpty());
    // Refusal writes nothing and calls no service.
    QCOMPARE(fileBytes(w.file), QByteArray("<absent>"));
}

// A user id without LastProfile counts as an unfinished registration, so the whole first run is
// repeated, and the old [PrfDefault] section, stray key included, is replaced.
void TestProfiles::userIdButNoLastProfileRegistersAgain()
{
    World w;
    w.writeConfig("[UserInfo]\nUserId=7\n[Profiles]\nDefault=3\n[PrfDefault]\nIPAddress=10.0.0.1\nStray=x\n");
    UserInput input;
    input.profile = someProfile();
    w.dialogs.answerUserInfo(input);
    w.service.nextUserId = 8;
    w.service.nextProfileId = 4;

    QVERIFY(w.profiles.StartUp());
    QCOMPARE(w.service.calls, (QStringList{"SaveUser", "SaveProfile"}));
    QCOMPARE(w.service.saveProfileArgs.at(0), QVariant(0)); // a new profile, not the old one
    const ConfigFile config = w.config();
    QCOMPARE(config.Read(cfg::UserId), 8);
    // The new profile id from the service replaces the old entry under the same name.
    QCOMPARE(config.ReadInteger(QStringLiteral("Profiles"), QStringLiteral("Default"), -1), 4);
    QCOMPARE(sectionLines(w.file, QStringLiteral("PrfDefault")).size(), 10); // replaced whole
    QCOMPARE(UserProfiles::ReadProfile(config, QStringLiteral("Default")).ipAddress, QStringLiteral("192.168.1.5"));
}

// The new external address differs from Home's but shares its first two fields, so Home stays
// active with no dialog, and only GetIPAddress is called.
void TestProfiles::startUpChecksTheActiveProfile()
{
    World w;
    w.writeConfig(kTwoProfiles);
    w.service.externalAddress = QStringLiteral("192.168.200.9"); // same network as Home
    QVERIFY(w.profiles.StartUp());
    QCOMPARE(w.FUserId, 41);
    QCOMPARE(w.FProfileId, 100);
    // FProfileAddress keeps the stored address, while FExternalAddress takes the address the
    // service reports.
    QCOMPARE(w.FProfileAddress, QStringLiteral("192.168.1.5"));
    QCOMPARE(w.FExternalAddress, QStringLiteral("192.168.200.9"));
    QCOMPARE(w.service.calls, QStringList{"GetIPAddress"});
    QVERIFY(w.dialogs.shown().isEmpty());
    QCOMPARE(w.prompts.asked().size(), 0);
}

void TestProfiles::serviceUnreachableAtStartUp_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("failingCall");
    QTest::newRow("registering the user") << QByteArray() << "SaveUser";
    QTest::newRow("storing the first profile") << QByteArray() << "SaveProfile";
    // With kTwoProfiles the user is registered, so the queued user-info answer goes unused and
    // GetIPAddress is the only call that can fail.
    QTest::newRow("checking the profile") << kTwoProfiles << "GetIPAddress";
}

void TestProfiles::serviceUnreachableAtStartUp()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, failingCall);
    World w;
    if (!config.isEmpty())
        w.writeConfig(config);
    UserInput input;
    input.profile = someProfile();
    w.dialogs.answerUserInfo(input);
    if (failingCall == QLatin1String("SaveUser"))
        w.service.saveUserFails = FakeProfileService::Fail::Unreachable;
    else if (failingCall == QLatin1String("SaveProfile"))
        w.service.saveProfileFails = FakeProfileService::Fail::Unreachable;
    else
        w.service.getIPAddressFails = FakeProfileService::Fail::Unreachable;
    // Ok answers the connection message that every row is expected to show.
    w.prompts.answerButton(MsgButton::Ok);

    QVERIFY(!w.profiles.StartUp());
    QCOMPARE(w.messages(), QStringList{kConnectionMessage});
    QCOMPARE(w.prompts.asked().at(0).icon, MsgIcon::Error);
    QCOMPARE(w.terminated, 1);
    QCOMPARE(w.profiles.LastFailure(), UserProfiles::Failure::ServiceUnreachable);
    // No failure point leaves a half-written first profile in the file.
    QVERIFY(!w.config().SectionExists(QStringLiteral("PrfDefault")));
}

void TestProfiles::soapFaultIsNotCaught()
{
    World w;
    w.writeConfig(kTwoProfiles);
    w.service.getIPAddressFails = FakeProfileService::Fail::Fault;
    // Only an unreachable service is turned into a message. Any other Error leaves StartUp with no
    // prompt and no termination.
    QVERIFY_THROWS_EXCEPTION(Error, w.profiles.StartUp());
    QCOMPARE(w.prompts.asked().size(), 0);
    QCOMPARE(w.terminated, 0);
}

void TestProfiles::networkChangePicksAnExistingProfile()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    // The new address shares its first two fields with Work's stored address but not with Home's.
    w.service.externalAddress = QStringLiteral("10.20.99.7");
    w.dialogs.answerSelectProfile(SelectProfileResult::Select, QStringLiteral("Work"));

    QVERIFY(w.profiles.CheckProfile());
    // The heading names the old and new addresses through the host-name lookup set up in World.
    QCOMPARE(w.dialogs.shown().last().text,
             QStringLiteral("Your external machine name has changed from host-192.168.1.5 to host-10.20.99.7"));
    // The chooser lists only the profiles in the new network, so Home is left out.
    QCOMPARE(w.dialogs.shown().last().names, QStringList{"Work"});
    QCOMPARE(w.FProfileId, 101);
    // Choosing Work makes its stored address the profile address, and no profile is saved.
    QCOMPARE(w.FProfileAddress, QStringLiteral("10.20.1.1"));
    QCOMPARE(w.FExternalAddress, QStringLiteral("10.20.99.7"));
    QCOMPARE(w.config().Read(cfg::LastProfile), QStringLiteral("Work"));
    QVERIFY(!w.service.calls.contains(QStringLiteral("SaveProfile")));
    QCOMPARE(w.prompts.asked().size(), 0);
}

void TestProfiles::networkChangeWithoutMatchCreatesAProfile()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    w.service.externalAddress = QStringLiteral("172.16.0.9");
    // No stored profile shares the new network, so the test expects an information message and
    // then the new-profile dialog, without the chooser.
    w.dialogs.answerNewProfile(someProfile(QStringLiteral("Café"), QStringLiteral("172.16.0.9")));
    w.prompts.answerButton(MsgButton::Ok);

    QVERIFY(w.profiles.CheckProfile());
    QCOMPARE(w.messages(),
             QStringList{"Your external machine name has changed from host-192.168.1.5 to host-172.16.0.9\r"
                         "There was not found an existing profile for your current IP\r\n"
                         "A new one will be created"});
    QCOMPARE(w.prompts.asked().at(0).icon, MsgIcon::Information);
    QCOMPARE(w.dialogs.dialogs(), QStringList{"NewProfile"});
    // The dialog receives every existing name for its duplicate check, and the current external
    // address as the profile's IP.
    QCOMPARE(w.dialogs.shown().last().names, (QStringList{"Home", "Work"}));
    QCOMPARE(w.dialogs.shown().last().facts.ipAddress, QStringLiteral("172.16.0.9"));
    QCOMPARE(w.service.saveProfileArgs.at(0), QVariant(0));
    QCOMPARE(w.service.saveProfileArgs.at(3), QVariant("Café"));
    QCOMPARE(w.service.saveProfileArgs.at(9), QVariant(-60)); // the bias of this run
    // 100 is the service's next new id, not Home's id, although the numbers are equal.
    QCOMPARE(w.FProfileId, 100);
    QCOMPARE(w.FProfileAddress, QStringLiteral("172.16.0.9"));
    const ConfigFile config = w.config();
    QCOMPARE(config.Read(cfg::LastProfile), QStringLiteral("Café"));
    QCOMPARE(UserProfiles::ProfileNames(config), (QStringList{"Home", "Work", "Café"}));
}

void TestProfiles::createNewFromTheChooser()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    w.service.externalAddress = QStringLiteral("10.20.5.5");
    // Work matches the network, so the chooser is shown, and its CreateNew answer leads on to the
    // new-profile dialog.
    w.dialogs.answerSelectProfile(SelectProfileResult::CreateNew, QString());
    w.dialogs.answerNewProfile(someProfile(QStringLiteral("Office 2"), QStringLiteral("10.20.5.5")));
    QVERIFY(w.profiles.CheckProfile());
    QCOMPARE(w.dialogs.dialogs(), (QStringList{"SelectProfile", "NewProfile"}));
    QCOMPARE(w.config().Read(cfg::LastProfile), QStringLiteral("Office 2"));
    QCOMPARE(w.FProfileAddress, QStringLiteral("10.20.5.5"));
}

void TestProfiles::chooserCancelled()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    w.service.externalAddress = QStringLiteral("10.20.5.5");
    w.dialogs.answerSelectProfile(SelectProfileResult::Cancel, QString());
    w.prompts.answerButton(MsgButton::Ok);

    QVERIFY(!w.profiles.CheckProfile());
    QCOMPARE(w.messages(), QStringList{"Veloqua cannot continue without a valid profile\r\n"
                                       "The application will be terminated"});
    QCOMPARE(w.prompts.asked().at(0).icon, MsgIcon::Error);
    QCOMPARE(w.terminated, 1);
    QCOMPARE(w.profiles.LastFailure(), UserProfiles::Failure::ProfileRefused);
    // A refused choice changes neither the session nor the stored last profile.
    QCOMPARE(w.FProfileId, 100);
    QCOMPARE(w.config().Read(cfg::LastProfile), QStringLiteral("Home"));
}

// The chooser is also reached from StartUp when the active profile no longer matches the network.
void TestProfiles::chooserCancelledAtStartUp()
{
    World w;
    w.writeConfig(kTwoProfiles);
    w.service.externalAddress = QStringLiteral("10.20.5.5");
    w.dialogs.answerSelectProfile(SelectProfileResult::Cancel, QString());
    w.prompts.answerButton(MsgButton::Ok);
    QVERIFY(!w.profiles.StartUp());
    // One message: the refusal is not reported as a connection failure as well.
    QCOMPARE(w.prompts.asked().size(), 1);
    QVERIFY(w.prompts.asked().at(0).text.startsWith(QStringLiteral("Veloqua cannot continue")));
}

void TestProfiles::laterCheckWithServiceDown()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());

    w.service.getIPAddressFails = FakeProfileService::Fail::Unreachable;
    // A later check reports failure through LastFailure alone. Termination is left to the caller.
    QVERIFY(!w.profiles.CheckProfile());
    QCOMPARE(w.profiles.LastFailure(), UserProfiles::Failure::ServiceUnreachable);

    // Down again while the new profile is stored: nothing of it is kept.
    w.service.getIPAddressFails = FakeProfileService::Fail::None;
    w.service.saveProfileFails = FakeProfileService::Fail::Unreachable;
    w.service.externalAddress = QStringLiteral("172.16.0.9");
    w.dialogs.answerNewProfile(someProfile(QStringLiteral("Cafe"), QStringLiteral("172.16.0.9")));
    w.prompts.answerButton(MsgButton::Ok); // the "no profile found" information
    const QByteArray before = fileBytes(w.file);
    // SaveProfile fails after the information message was answered, so the only prompt asked is
    // that message.
    QVERIFY(!w.profiles.CheckProfile());
    QCOMPARE(w.profiles.LastFailure(), UserProfiles::Failure::ServiceUnreachable);
    QCOMPARE(fileBytes(w.file), before);
    QCOMPARE(w.FProfileId, 100);
    QCOMPARE(w.FProfileAddress, QStringLiteral("192.168.1.5"));
    QCOMPARE(w.terminated, 0);
    QCOMPARE(w.prompts.asked().size(), 1); // no message of its own: the caller says what failed
}

// Editing shows the active profile's stored values, with the current external address as its IP.
// It saves under the same id and name and rewrites the section, but leaves the session's profile
// address alone.
void TestProfiles::editProfile()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    // The dialog is expected to receive this session value as the profile's IP.
    w.FExternalAddress = QStringLiteral("192.168.9.9");
    ProfileInput edited = someProfile(QStringLiteral("Home"), QStringLiteral("192.168.9.9"));
    edited.contractedSpeed = QStringLiteral("50 Mbps");
    edited.ispId = 8;
    w.dialogs.answerEditProfile(edited);

    QVERIFY(w.profiles.EditProfile());
    QCOMPARE(w.dialogs.shown().last().text, QStringLiteral("Home"));
    // The stored values come from the [PrfHome] section, so the dialog can preselect from them.
    QCOMPARE(w.dialogs.shown().last().stored.ispId, 7);
    QCOMPARE(w.dialogs.shown().last().stored.speed, QStringLiteral("16 Mbps"));
    QCOMPARE(w.dialogs.shown().last().stored.country, QStringLiteral("GERMANY"));
    QCOMPARE(w.dialogs.shown().last().facts.ipAddress, QStringLiteral("192.168.9.9"));
    // The non-zero id makes the service update the existing profile instead of creating one.
    QCOMPARE(w.service.saveProfileArgs.at(0), QVariant(100)); // the service updates that profile
    QCOMPARE(w.service.saveProfileArgs.at(3), QVariant("Home"));
    const ProfileValues stored = UserProfiles::ReadProfile(w.config(), QStringLiteral("Home"));
    QCOMPARE(stored.ipAddress, QStringLiteral("192.168.9.9"));
    QCOMPARE(stored.speed, QStringLiteral("50 Mbps"));
    QCOMPARE(stored.ispId, 8);
    QCOMPARE(w.FProfileId, 100);
    QCOMPARE(w.FProfileAddress, QStringLiteral("192.168.1.5")); // unchanged by editing

    // A profile section without the ids gives none to preselect.
    QCOMPARE(UserProfiles::ReadProfile(w.config(), QStringLiteral("Work")).connectionId, -1);
    // A section that does not exist gives -1 too, the same as a missing key.
    QCOMPARE(UserProfiles::ReadProfile(w.config(), QStringLiteral("Nowhere")).ispId, -1);
}

void TestProfiles::editProfileCancelledOrServiceDown()
{
    World w;
    w.writeConfig(kTwoProfiles);
    QVERIFY(w.profiles.StartUp());
    const QByteArray before = fileBytes(w.file);

    // Nothing is queued for the edit dialog, and the test expects this to count as cancelling.
    QVERIFY(!w.profiles.EditProfile()); // cancelled
    QCOMPARE(fileBytes(w.file), before);
    QVERIFY(!w.service.calls.contains(QStringLiteral("SaveProfile")));

    w.dialogs.answerEditProfile(someProfile(QStringLiteral("Home")));
    w.service.saveProfileFails = FakeProfileService::Fail::Unreachable;
    w.prompts.answerButton(MsgButton::Ok);
    QVERIFY(!w.profiles.EditProfile());
    // Editing shows its own shorter connection message, not the start-up one.
    QCOMPARE(w.messages(), QStringList{"Error connecting to the server."});
    QCOMPARE(fileBytes(w.file), before);
}

QTEST_GUILESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
