/*
 * Handles the two diagnostic commands of veloqua-cli that need no test run: --sysinfo and --ping.
 * RunDiagnosticsCommand looks at the first argument and returns nothing for any other command, so
 * the caller can go on with its own parsing. For its own commands it checks the remaining
 * arguments and returns the exit status. SysInfo reads the configuration, asks the central service
 * for the external address, then drives the system information report in a local event loop until
 * it finishes. Ping sends echoes to a host one second apart.
 */
#include "Diagnostics.h"

#include "ComputerInfo.h"
#include "ConfigFile.h"
#include "DateTimeText.h"
#include "Error.h"
#include "NetworkAdapters.h"
#include "PingMonitor.h"
#include "PingSite.h"
#include "SystemInfoReport.h"
#include "TimeZoneInfo.h"
#include "wsVeloqua.h"

#include <QEventLoop>
#include <QThread>

#include <cstdio>

namespace vq {

namespace {

// The exit statuses of the diagnostic commands.
constexpr int kDone = 0;
constexpr int kPingFailed = 1;   // at least one ping timed out
constexpr int kUsageError = 2;
constexpr int kCannotStart = 3;  // the configuration could not be read
constexpr int kServiceFailed = 4; // the report was printed without the external address

void Print(std::FILE *to, const QString &text)
{
    // The text is encoded in the local 8-bit encoding. Each write is flushed so that lines on
    // stdout and stderr appear in the order they were printed.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

int Usage(const QString &message)
{
    Print(stderr, QStringLiteral("veloqua-cli: %1\nusage: veloqua-cli --sysinfo\n"
                                 "       veloqua-cli --ping HOST [--count N]\n")
                      .arg(message));
    return kUsageError;
}

int SysInfo()
{
    QString serverUrl, whoisServer;
    // An unreadable configuration ends the command with kCannotStart before any network work is
    // done.
    try {
        const ConfigFile config(ConfigFileName(QStringLiteral("veloqua")));
        serverUrl = config.Read(cfg::ServerURL);
        whoisServer = config.Read(cfg::WhoisServer);
    } catch (const Error &e) {
        Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(e.message()));
        return kCannotStart;
    }

    // The external address as the central service sees this computer.
    QString address, serviceError;
    // The proxy's transport is created outside the try block so that its URL can be named in the
    // message when the call fails. A failing service does not stop the report: it runs with an
    // empty address, and the failure comes after it as status 4.
    auto rio = std::make_shared<THTTPRIO>();
    try {
        address = GetServiceProxy(serverUrl, rio)->GetIPAddress();
    } catch (const Error &e) {
        serviceError = QStringLiteral("cannot ask the central service at %1 for the external address: %2")
                           .arg(rio->URL, e.message());
    }

    const int bias = platform::SystemTimeZoneBias();
    const platform::TAdaptorRows adapters = platform::LinuxNetworkAdapters().Adapters();
    // The bias and the adapters are read beforehand. The lambda captures them by reference and
    // gathers the facts whenever the report asks for them.
    TSystemInfoReport report([&] {
        return GatherSystemFacts(platform::LinuxComputerInfo(), platform::LinuxSystemFacts(), bias, adapters);
    });
    report.chain()->setWhoisServer(whoisServer);
    QEventLoop loop;
    QObject::connect(&report, &TSystemInfoReport::finished, &loop, &QEventLoop::quit);
    report.Start(address);
    // Start may finish the report before it returns. The check keeps the code from entering a loop
    // whose quit signal was already emitted and would never come again.
    if (!report.isFinished())
        loop.exec();
    // The report is printed before the service error, so stdout carries the whole report even when
    // the status is 4.
    Print(stdout, report.lines().join(u'\n') + u'\n');
    if (!serviceError.isEmpty()) {
        Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(serviceError));
        return kServiceFailed;
    }
    return kDone;
}

int Ping(const QString &server, int count)
{
    // The host as the page pings it: a scheme and "://" are dropped.
    const QString host = TPingMonitor::HostOf(server);
    bool allAnswered = true;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            QThread::msleep(1000); // one echo a second, like ping(8)
        // A negative result means no reply came. The loop carries on, so every requested echo
        // still gets its own line.
        const int ms = PingHost(host);
        allAnswered = allAnswered && ms >= 0;
        Print(stdout, DateTimeToStr(QDateTime::currentDateTime()) + u'\t' + TPingLogModel::ResultText(ms) + u'\n');
    }
    if (!allAnswered)
        Print(stderr, QStringLiteral("veloqua-cli: no reply from %1 within 5000 ms\n").arg(host));
    return allAnswered ? kDone : kPingFailed;
}

} // namespace

std::optional<int> RunDiagnosticsCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString command = arguments.first();
    if (command == QLatin1String("--sysinfo")) {
        if (arguments.size() > 1)
            return Usage(QStringLiteral("--sysinfo takes no further arguments"));
        return SysInfo();
    }
    if (command != QLatin1String("--ping"))
        return std::nullopt;
    // Refused when no host follows --ping or when an option stands where the host should be.
    if (arguments.size() < 2 || arguments.at(1).startsWith(QLatin1String("--")))
        return Usage(QStringLiteral("--ping needs a host"));
    int count = 1;
    // Only --count with a value may follow the host. For example, "--ping h --count" has no value
    // after --count, so it is reported as an unknown argument.
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--count") && i + 1 < arguments.size()) {
            bool ok = false;
            count = arguments.at(++i).toInt(&ok);
            if (!ok || count < 1 || count > 100000)
                return Usage(QStringLiteral("--count needs a number from 1 to 100000"));
        } else {
            return Usage(QStringLiteral("unknown argument for --ping: %1").arg(arguments.at(i)));
        }
    }
    // A host made only of blanks is refused after trimming.
    const QString host = arguments.at(1).trimmed();
    if (host.isEmpty())
        return Usage(QStringLiteral("--ping needs a host"));
    return Ping(host, count);
}

} // namespace vq
