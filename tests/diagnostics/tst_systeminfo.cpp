// The system information report: its lines from faked facts, and one run on this computer.
#include "ComputerInfo.h"
#include "NetworkAdapters.h"
#include "SystemFacts.h"
#include "SystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace vq;

namespace {

// A small computer with one of everything.
TSystemFacts sampleFacts()
{
    // Facts made field by field so that wholeReport can spell out every line; the name padded with
    // spaces comes out trimmed on the "Processor:" line, while manufacturer, family, model,
    // stepping and frequency are printed as given.
    TSystemFacts f;
    f.processor.name = QStringLiteral("  Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz ");
    f.processor.manufacturer = QStringLiteral("GenuineIntel");
    f.processor.family = 6;
    f.processor.model = 142;
    f.processor.stepping = 10;
    f.processor.normFreqMHz = 1800;
    // Aggregate order matches the Memory lines: total physical, free physical, total virtual, free
    // virtual, then the load, which gets a percent sign (62 reads "62%"); the byte counts come out
    // with grouped digits.
    f.memory = {8589934592ull, 3221225472ull, 140737488355328ull, 140737000000000ull, 62};
    f.os.productName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    f.os.versionMajor = 6;
    f.os.versionMinor = 1;
    // Major, minor and build join with dots into "Build: \t6.1.0"; versionCSD then stands alone on
    // the next line, and the edge case that clears it expects the Build line to be followed
    // straight by the blank.
    f.os.versionBuild = 0;
    f.os.versionCSD = QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1");
    // The bias is printed as stored, sign included: -60 reads "-60", and the edge case with 60
    // reads "60".
    f.timeZoneBias = -60;
    f.browser = QStringLiteral("Firefox ESR");
    f.mailClient = QStringLiteral("Thunderbird");
    // The empty middle entry does not reach the report: the Processes section lists only the two
    // paths that have text.
    f.processes = {QStringLiteral("/usr/lib/systemd/systemd"), QString(), QStringLiteral("/usr/bin/bash")};
    // One disk: mount point, volume name, file system, size and free bytes, which appear under
    // "Disk /" as indented lines with grouped digits and " bytes".
    f.disks = {{QStringLiteral("/"), QStringLiteral("root"), QStringLiteral("ext4"), 1000000000ull, 123456789ull}};
    f.network.hostName = QStringLiteral("testbox");
    f.network.domainName = QStringLiteral("example.lan");
    f.network.dnsServers = {QStringLiteral("127.0.0.53")};
    // Printed in decimal as "DNS Enabled: \t1"; node type, routing and proxy stay unset here and
    // come out as "UNKNOWN", 0 and 0.
    f.network.dnsEnabled = 1;
    platform::TAdaptorRow a;
    a.adapterName = QStringLiteral("eth0");
    a.description = QStringLiteral("e1000e");
    a.macAddress = QStringLiteral("52-54-00-12-34-56");
    a.index = 2;
    a.type = 6;
    a.addresses = {QStringLiteral("127.0.0.2")};
    a.masks = {QStringLiteral("255.0.0.0")};
    a.gateways = {QStringLiteral("127.0.0.1")};
    f.adapters = {a};
    f.externalAddress = QStringLiteral("127.0.0.3");
    f.externalHostName = QStringLiteral("localhost");
    return f;
}

using Change = std::function<void(TSystemFacts &)>;

// Index of a run of consecutive lines, -1 when they do not follow each other anywhere.
qsizetype indexOfRun(const QStringList &lines, const QStringList &run)
{
    // Slides a window of run.size() lines; the bound keeps mid() inside the list, so a run longer
    // than the list returns -1 at once, and an empty run matches at 0.
    for (qsizetype i = 0; i + run.size() <= lines.size(); ++i)
        if (lines.mid(i, run.size()) == run)
            return i;
    return -1;
}

} // namespace

class TestSystemInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wholeReport();
    void edgeCases_data();
    void edgeCases();
    void groupedNumbers();
    void networkErrorEndsReport();
    void resolvConf();
    void defaultApplications();
    void realComputer();
};

// Every line of a small computer, in order: the texts, label spacing and number formats.
void TestSystemInfo::wholeReport()
{
    // Every section ends in a blank line, the report's last line included; label spacing differs
    // by line (": \t" against ":\t"), so these strings must match character for character.
    const QStringList expected{
        "//Processor",
        "Processor: \tIntel(R) Core(TM) i7-8550U CPU @ 1.80GHz",
        "Manufacturer: \tGenuineIntel",
        "Type: Family \t6 Model 142 Stepping 10",
        "Frequency: \t1800",
        "",
        "//Memory",
        "Physical memory: \t8,589,934,592",
        "Free physical memory: \t3,221,225,472",
        "Virtual memory: \t140,737,488,355,328",
        "Free virtual memory: \t140,737,000,000,000",
        "Memory load: \t62%",
        "",
        "//Operating system",
        "OS: \tDebian GNU/Linux 12 (bookworm)",
        "Build: \t6.1.0",
        "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1",
        "",
        "TimeZone bias (min):\t-60",
        "",
        "//Default applications",
        "Browser:\tFirefox ESR",
        "EMail:\tThunderbird",
        "",
        "//Processes",
        "/usr/lib/systemd/systemd",
        "/usr/bin/bash",
        "",
        "//Disks",
        "Disk /",
        "  Volume name\troot",
        "  File system\text4",
        "  Disk size\t1,000,000,000 bytes",
        "  Free space\t123,456,789 bytes",
        "",
        "//Network",
        "HostName: \ttestbox",
        "Domain: \texample.lan",
        "DHCP Scope: \t",
        "Netbios Node Type: \tUNKNOWN",
        "Routing Enabled: \t0",
        "Proxy Enabled: \t0",
        "DNS Enabled: \t1",
        "DNS Server Address: \t127.0.0.53",
        "",
        "//Adapters",
        "Adapter name: \teth0",
        "Description: \te1000e",
        "Index: \t00000002",
        "Type: \tethernet",
        "Mac address: \t52-54-00-12-34-56",
        "DHCP enabled: \t0",
        "Gateway: \t127.0.0.1",
        "DHCP server: \t",
        "Wins server: \t",
        "IP address(es):",
        "\t127.0.0.2/255.0.0.0",
        "",
        "//External",
        "IP: \t127.0.0.3",
        "Machine name:\tlocalhost",
        "",
    };
    // The C locale fixes the group separator to a comma, so the expected text does not depend on
    // the machine's locale.
    QCOMPARE(BuildSystemInfo(sampleFacts(), QLocale::c()), expected);
}

void TestSystemInfo::edgeCases_data()
{
    // Each row changes one thing in the sample facts; run must appear as consecutive lines, and
    // every line of absent must be missing.
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("run");     // lines that must follow each other
    QTest::addColumn<QStringList>("absent");  // lines that must not appear

    QTest::newRow("no service pack: Build line, then the blank before the bias")
        << Change([](TSystemFacts &f) { f.os.versionCSD.clear(); })
        << QStringList{"Build: \t6.1.0", "", "TimeZone bias (min):\t-60"} << QStringList{};
    QTest::newRow("product type suffix")
        << Change([](TSystemFacts &f) { f.os.productType = platform::NtProductType::ptProfessional; })
        << QStringList{"OS: \tDebian GNU/Linux 12 (bookworm) Professional"} << QStringList{};
    QTest::newRow("zone one hour behind UTC")
        << Change([](TSystemFacts &f) { f.timeZoneBias = 60; })
        << QStringList{"TimeZone bias (min):\t60"} << QStringList{};
    QTest::newRow("no browser, no mail program")
        << Change([](TSystemFacts &f) { f.browser.clear(); f.mailClient.clear(); })
        << QStringList{"Browser:\t", "EMail:\t"} << QStringList{};
    // GroupedNumber with its third argument set turns zero into an empty string, hence the tab
    // followed directly by " bytes".
    QTest::newRow("disk without free space: no digits")
        << Change([](TSystemFacts &f) { f.disks.first().free = 0; })
        << QStringList{"  Disk size\t1,000,000,000 bytes", "  Free space\t bytes", ""} << QStringList{};
    // An empty disk list leaves the header and its blank out of step: the next line is already
    // "//Network".
    QTest::newRow("no disks: header then network")
        << Change([](TSystemFacts &f) { f.disks.clear(); })
        << QStringList{"//Disks", "//Network"} << QStringList{};
    QTest::newRow("node type 8 is HYBRID")
        << Change([](TSystemFacts &f) { f.network.nodeType = 8; })
        << QStringList{"Netbios Node Type: \tHYBRID"} << QStringList{};
    QTest::newRow("node type 3 has no name")
        << Change([](TSystemFacts &f) { f.network.nodeType = 3; })
        << QStringList{"Netbios Node Type: \t"} << QStringList{};
    // Codes above 8 get no name, like 3; the run also proves the Routing line still follows
    // directly.
    QTest::newRow("node type above 8 shows nothing")
        << Change([](TSystemFacts &f) { f.network.nodeType = 4096; })
        << QStringList{"Netbios Node Type: \t", "Routing Enabled: \t0"} << QStringList{};
    QTest::newRow("flags in decimal")
        << Change([](TSystemFacts &f) { f.network.routingEnabled = 1; f.network.proxyEnabled = 1; })
        << QStringList{"Routing Enabled: \t1", "Proxy Enabled: \t1"} << QStringList{};
    QTest::newRow("eleven DNS servers: the first ten")
        << Change([](TSystemFacts &f) {
               f.network.dnsServers.clear();
               for (int i = 1; i <= 11; ++i)
                   f.network.dnsServers << QStringLiteral("127.0.1.%1").arg(i);
           })
        << QStringList{"DNS Server Address: \t127.0.1.10", ""}
        << QStringList{"DNS Server Address: \t127.0.1.11"};
    // An empty entry is skipped, not printed as a bare label, so the first real address follows
    // "DNS Enabled" directly.
    QTest::newRow("empty first DNS server is skipped")
        << Change([](TSystemFacts &f) { f.network.dnsServers = {QString(), QStringLiteral("127.0.0.9")}; })
        << QStringList{"DNS Enabled: \t1", "DNS Server Address: \t127.0.0.9", ""} << QStringList{"DNS Server Address: \t"};
    // Type 71 prints no Type line at all, so Index is followed straight by the Mac address.
    QTest::newRow("wireless adapter (71): no type line")
        << Change([](TSystemFacts &f) { f.adapters.first().type = 71; })
        << QStringList{"Description: \te1000e", "Index: \t00000002", "Mac address: \t52-54-00-12-34-56"}
        << QStringList{"Type: \t"};
    // The index is printed as eight upper-case hex digits, zero-padded: 2 reads "00000002".
    QTest::newRow("index in eight upper-case hex digits")
        << Change([](TSystemFacts &f) { f.adapters.first().index = 0xABCDEF12u; })
        << QStringList{"Index: \tABCDEF12"} << QStringList{};
    // MacAddressText of an empty byte list yields six zero pairs joined by dashes.
    QTest::newRow("zero-length hardware address")
        << Change([](TSystemFacts &f) { f.adapters.first().macAddress = platform::MacAddressText({}); })
        << QStringList{"Mac address: \t00-00-00-00-00-00"} << QStringList{};
    QTest::newRow("two addresses in order")
        << Change([](TSystemFacts &f) {
               f.adapters.first().addresses << QStringLiteral("127.0.0.4");
               f.adapters.first().masks << QStringLiteral("255.255.255.0");
           })
        << QStringList{"IP address(es):", "\t127.0.0.2/255.0.0.0", "\t127.0.0.4/255.255.255.0", ""} << QStringList{};
    // Without addresses the "IP address(es):" header is left out too, and the adapter's lines end
    // at "Wins server".
    QTest::newRow("no addresses: no address header")
        << Change([](TSystemFacts &f) { f.adapters.first().addresses.clear(); f.adapters.first().masks.clear(); })
        << QStringList{"Wins server: \t", "", "//External"} << QStringList{"IP address(es):"};
    QTest::newRow("no adapters: Adapters straight to External")
        << Change([](TSystemFacts &f) { f.adapters.clear(); })
        << QStringList{"//Adapters", "//External"} << QStringList{};
    QTest::newRow("no external address: the last four lines")
        << Change([](TSystemFacts &f) { f.externalAddress.clear(); f.externalHostName.clear(); })
        << QStringList{"//External", "IP: \t", "Machine name:\t", ""} << QStringList{};
    // No cap on processes: entries 999 and 1000 both appear, next to each other.
    QTest::newRow("more than 1000 processes: all of them")
        << Change([](TSystemFacts &f) {
               f.processes.clear();
               for (int i = 0; i < 1500; ++i)
                   f.processes << QStringLiteral("/proc/%1").arg(i);
           })
        << QStringList{"/proc/999", "/proc/1000"} << QStringList{};
    // Carriage return, newline, escape and tab from outside text are removed: the escape goes but
    // the "[2J" after it stays, and the process path with a tab and a newline must not appear as
    // given.
    QTest::newRow("control characters from outside are dropped")
        << Change([](TSystemFacts &f) {
               f.externalHostName = QStringLiteral("evil\r\n//Processor\x1b[2J");
               f.processes = {QStringLiteral("/tmp/a\tb\nc")};
           })
        << QStringList{"Machine name:\tevil//Processor[2J"} << QStringList{"/tmp/a\tb\nc"};
}

void TestSystemInfo::edgeCases()
{
    QFETCH(Change, change);
    QFETCH(QStringList, run);
    QFETCH(QStringList, absent);
    TSystemFacts f = sampleFacts();
    change(f);
    // Each row rebuilds the whole report from the sample facts with only its change applied.
    const QStringList lines = BuildSystemInfo(f, QLocale::c());
    QVERIFY2(indexOfRun(lines, run) >= 0, qPrintable(lines.join(u'|')));
    for (const QString &line : absent)
        QVERIFY2(!lines.contains(line), qPrintable(line));
    // A tab splits a line into label and value, so any line with two tabs would break that split.
    for (const QString &line : lines)
        QVERIFY2(line.count(u'\t') <= 1, qPrintable(line)); // one column split, never two
}

void TestSystemInfo::groupedNumbers()
{
    // Zero prints "0" by default; only the flag of the next line empties it.
    QCOMPARE(GroupedNumber(0, QLocale::c()), QStringLiteral("0"));
    QCOMPARE(GroupedNumber(0, QLocale::c(), true), QString());
    QCOMPARE(GroupedNumber(999, QLocale::c()), QStringLiteral("999"));
    QCOMPARE(GroupedNumber(1000, QLocale::c()), QStringLiteral("1,000"));
    // The largest unsigned 64-bit value, grouped in full without overflow.
    QCOMPARE(GroupedNumber(18446744073709551615ull, QLocale::c()), QStringLiteral("18,446,744,073,709,551,615"));
    // The German locale groups with dots, so the separator comes from the locale passed in.
    QCOMPARE(GroupedNumber(1234567, QLocale(QLocale::German)), QStringLiteral("1.234.567"));
}

// Without IPv4 networking the line after "//Network" is the system's message and nothing follows.
void TestSystemInfo::networkErrorEndsReport()
{
    // An empty temporary directory serves as the system root, so the network files are missing and
    // NetworkParams returns ENOENT.
    QTemporaryDir root;
    platform::LinuxSystemFacts system(root.path());
    platform::TNetworkParams params;
    const int error = system.NetworkParams(params);
    QCOMPARE(error, ENOENT);

    TSystemFacts f = sampleFacts();
    f.networkError = error;
    f.networkErrorText = platform::LinuxSystemFacts::ErrorText(error);
    const QStringList lines = BuildSystemInfo(f, QLocale::c());
    // After "//Network" comes only the error text, with no trailing blank line: the adapter and
    // external sections are not built.
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"//Network", "No such file or directory"}));
}

void TestSystemInfo::resolvConf()
{
    platform::TNetworkParams p;
    // Lines starting with "#" or ";" are ignored, the first search domain becomes domainName, and
    // spaces around a nameserver address are trimmed.
    platform::LinuxSystemFacts::ParseResolvConf(QStringLiteral("# comment\n"
                                                               "search lan corp.lan\n"
                                                               "nameserver 127.0.0.53\n"
                                                               "nameserver   ::1  \n"
                                                               "; nameserver 127.9.9.9\n"
                                                               "options edns0\n"),
                                                p);
    QCOMPARE(p.dnsServers, (QStringList{"127.0.0.53", "::1"}));
    QCOMPARE(p.domainName, QStringLiteral("lan"));
    QCOMPARE(p.dnsEnabled, 1u);

    // Empty text gives no servers and leaves dnsEnabled at 0.
    platform::TNetworkParams none;
    platform::LinuxSystemFacts::ParseResolvConf(QString(), none);
    QCOMPARE(none.dnsEnabled, 0u);
}

// The browser and mail program named by mimeapps.list files, the user's over the system's.
void TestSystemInfo::defaultApplications()
{
    QTemporaryDir dir;
    auto write = [&](const QString &relative, const QByteArray &text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // The user's file lists a missing desktop file first; the lookup goes on to browser.desktop,
    // and the system file's text/html entry is not used.
    write("config/mimeapps.list", "[Default Applications]\ntext/html=missing.desktop;browser.desktop;\n");
    write("etc/xdg/mimeapps.list",
          "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/mailto=mail.desktop\n");
    // "Fast Browser" is expected, not the value of "Name[de]".
    write("data/applications/browser.desktop", "[Desktop Entry]\nName=Fast Browser\nName[de]=Schneller\n");
    write("share/applications/other.desktop", "[Desktop Entry]\nName=Other\n");
    // A Name inside a "Desktop Action" group does not count; with no Name in "Desktop Entry" the
    // desktop file's own name is returned.
    write("share/applications/mail.desktop", "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nExec=mail\n");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("etc/xdg")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("share")));
    const platform::LinuxSystemFacts system;
    QCOMPARE(GetDefaultBrowser(system), QStringLiteral("Fast Browser"));
    QCOMPARE(GetDefaultMailClient(system), QStringLiteral("mail.desktop")); // an entry without a name
    // With both lists emptied no browser is named and the result is an empty string.
    write("config/mimeapps.list", "");
    write("etc/xdg/mimeapps.list", "");
    QCOMPARE(GetDefaultBrowser(system), QString());
    // The variables are removed again so later tests see the environment without them.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        qunsetenv(name);
}

// One report of this very computer.
void TestSystemInfo::realComputer()
{
    const platform::LinuxComputerInfo computer;
    const platform::LinuxSystemFacts system;
    const TSystemFacts facts = GatherSystemFacts(computer, system, 0, platform::LinuxNetworkAdapters().Adapters());

    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    // simplified() collapses runs of spaces, so split(' ') puts the number at index 1 and the unit
    // at index 2.
    const QByteArray total = meminfo.readLine().simplified(); // "MemTotal: 16318060 kB"
    QVERIFY(total.startsWith("MemTotal:"));
    const qulonglong kB = total.split(' ').at(1).toULongLong();
    // The facts hold bytes while meminfo gives kB, hence the factor 1024.
    QCOMPARE(facts.memory.totalPhysical, kB * 1024);

    QVERIFY(facts.memory.totalVirtual > facts.memory.freeVirtual);
    QVERIFY(facts.memory.memoryLoad <= 100);
    QVERIFY(facts.processes.size() > 1);
    // The test's own executable, compared by canonical path, must be among the processes found.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QVERIFY2(facts.processes.contains(self), qPrintable(self));

    const QStringList lines = BuildSystemInfo(facts, QLocale::c());
    // The physical memory line is built from the same kB value, grouped in the C locale.
    QVERIFY(lines.contains(QStringLiteral("Physical memory: \t") + GroupedNumber(kB * 1024, QLocale::c())));
    QVERIFY(lines.contains(self));
    QCOMPARE(facts.networkError, 0);
    // With networkError 0 the report runs to the end, whose last line is the closing blank.
    QCOMPARE(lines.last(), QString());
}

// GUI-less main: the test only builds text and reads files, so no window system is needed.
QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
