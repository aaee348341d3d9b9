// veloqua-cli: the speed test without a window, for scripts and cron.
#include "CentralService.h"
#include "CliDocument.h"
#include "ComputerInfo.h"
#include "ConfigFile.h"
#include "Diagnostics.h"
#include "HeadlessRun.h"
#include "MainModule.h"
#include "ProfileService.h"
#include "QuickCompare.h"
#include "ResultUpload.h"
#include "RunConfig.h"
#include "Session.h"
#include "SoapProfileService.h"
#include "SpeedUnits.h"
#include "StandardRun.h"
#include "TestRunner.h"
#include "UnixSignals.h"
#include "wsVeloqua.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace vq;

namespace {

constexpr int kCompleted = 0;
constexpr int kInterrupted = 1;
constexpr int kUsageError = 2;
constexpr int kCannotStart = 3;   // --standard: no user or profile, another network, no service
constexpr int kServiceFailed = 4; // --standard: the upload or the comparison failed after the run
constexpr int kSitesFailed = 5;   // the run completed, but a site failed (counted with what arrived)
constexpr int kReportFailed = 6;  // --xhtml: the document could not be written

void Print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

// Ends the process once a run has been reported: the output is flushed and the exit status is
// the run's, but nothing of the libraries' teardown at exit runs. That teardown is where the
// process could die after a good run: Qt Network's threads and global TLS state against
// OpenSSL's own clean-up at exit, in an order neither controls (a crash seen about once in a
// thousand runs with the system engine). Nothing is left to do by then: every file is closed.
[[noreturn]] void EndProcess(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

int UsageError(const QString &message)
{
    Print(stderr, QStringLiteral("veloqua-cli: %1\n\n").arg(message) + CliUsage());
    return kUsageError;
}

int CannotStart(const QString &message)
{
    Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(message));
    return kCannotStart;
}

// The central service as the standard tests use it: the site list arrives through the response
// hook into the data module (and its cache file, which the desktop program shares).
struct StandardService {
    explicit StandardService(const QString &serverUrl)
        : central(dm, serverUrl, DataFolder(QStringLiteral("veloqua")))
        , profiles(central.Soap(), central.FPendingRequest)
    {
    }

    TdmMain dm;
    TCentralService central;
    SoapProfileService profiles;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veloqua-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VQ_PRODUCT_VERSION));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (const auto status = RunDiagnosticsCommand(arguments))
        return *status;
    const auto parsed = ParseCliArguments(arguments);
    if (const QString *error = std::get_if<QString>(&parsed))
        return UsageError(*error);
    const TCliOptions options = std::get<TCliOptions>(parsed);
    if (options.help) {
        Print(stdout, CliUsage());
        return kCompleted;
    }
    if (options.version) {
        Print(stdout, QStringLiteral("veloqua-cli %1\n").arg(QStringLiteral(VQ_PRODUCT_VERSION)));
        return kCompleted;
    }

    // Whatever the command line leaves open comes from the desktop program's configuration.
    QList<TSiteRow> rows;
    TSession session;
    QString serverUrl;
    TActiveProfile profile;
    int siteSeconds = 0;
    try {
        const ConfigFile config(ConfigFileName(QStringLiteral("veloqua")));
        session.ApplyRunConfig(ReadRunConfig(config));
        session.FUseWinInet = options.useWinInet.value_or(session.FUseWinInet);
        session.FParsingMethod = options.parsingMethod.value_or(session.FParsingMethod);
        session.FMultiplier = options.multiplier.value_or(session.FMultiplier);
        session.FIpVersion = options.ipVersion.value_or(session.FIpVersion);
        // Unattended runs end: without a limit of its own, a site has a few minutes.
        const int preferred = config.Read(cfg::SiteTimeLimit);
        siteSeconds = options.maxSeconds.value_or(preferred > 0 ? preferred : kDefaultCliSiteSeconds);
        if (options.standard) {
            serverUrl = config.Read(cfg::ServerURL);
            const auto active = ReadActiveProfile(config);
            if (const QString *why = std::get_if<QString>(&active))
                return CannotStart(*why);
            profile = std::get<TActiveProfile>(active);
            session.FProfileId = profile.profileId;
        } else {
            const QStringList sites =
                options.sites.isEmpty() ? config.ReadSection(QLatin1String(cfg::section::LocalSites)) : options.sites;
            for (const QString &site : sites)
                rows.append({site, QVariant()});
        }
    } catch (const Error &e) {
        Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(e.message()));
        return kUsageError;
    }

    const TRunSettings settings{session.FUseWinInet, session.FParsingMethod, session.FHttpProxyHost, session.FHttpProxyPort,
                                IpVersionFromNumber(session.FIpVersion), siteSeconds};
    const int multiplier = session.FMultiplier;

    // The standard tests: the profile gate without dialogs, then the service's site list.
    std::unique_ptr<StandardService> central;
    TStandardReport standard;
    if (options.standard) {
        central = std::make_unique<StandardService>(serverUrl);
        standard.profileName = profile.name;
        standard.profileId = profile.profileId;
        try {
            const QString refusal =
                HeadlessProfileGate(central->profiles, ConfigFile(ConfigFileName(QStringLiteral("veloqua"))), profile);
            if (!refusal.isEmpty())
                return CannotStart(refusal);
            central->central.FetchTable(TPendingTable::Sites, [](Service1Soap &s) { s.GetSites(); });
        } catch (const EServiceUnreachable &e) {
            return CannotStart(QStringLiteral("cannot reach the central service at %1: %2").arg(central->central.URL(), e.message()));
        } catch (const ESOAPHTTPException &e) {
            return CannotStart(QStringLiteral("cannot reach the central service at %1: %2").arg(central->central.URL(), e.message()));
        } catch (const Error &e) {
            return CannotStart(QStringLiteral("the central service at %1 failed: %2").arg(central->central.URL(), e.message()));
        }
        rows = StandardSiteRows(*central->dm.cdsSites);
        if (rows.isEmpty())
            return CannotStart(QStringLiteral("the central service's site list is empty"));
    }
    if (rows.isEmpty())
        return UsageError(QStringLiteral("no sites to test: name them on the command line, or add personal sites "
                                         "in Veloqua's preferences"));

    TTestRunner runner;
    if (central) {
        // The headless program has no "Quick compare" page: the upload is all a run hands on.
        runner.setStandardRunCompleted([&](const TStandardRunResult &result) {
            try {
                platform::LinuxComputerInfo computer;
                const TUploadReceipt receipt =
                    UploadStandardRun(central->central.Soap(), central->central.FPendingRequest, session.FProfileId, result, computer);
                standard.uploaded = true;
                standard.veloquaId = receipt.veloquaId;
                standard.sitesSent = receipt.resultsSent;
            } catch (const ESOAPHTTPException &e) {
                standard.uploadError = e.message();
            } catch (const ERemotableException &e) {
                standard.uploadError = e.message();
            }
        });
    }

    // Ctrl-C or a termination request stops the run as "Stop tests" does; what was measured
    // is still reported.
    platform::UnixSignals signals_;
    bool interrupted = false;
    QObject::connect(&signals_, &platform::UnixSignals::terminationRequested, &runner, [&] {
        interrupted = true;
        runner.Stop();
    });

    const TSpeedUnit unit = UnitFor(multiplier);
    const TNumberFormats formats;
    if (::isatty(STDERR_FILENO)) {
        runner.setProgressInterval(100);
        auto show = [&](int row, qint64 bytes, qint64 ms, qint64 us) {
            const QString speed = bytes ? QStringLiteral("  ") + formats.Speed(BytesPerSecondMicro(bytes, us) / unit.divisor, unit.name)
                                        : QString();
            Print(stderr, QStringLiteral("\r\033[K[%1/%2] %3  %4  %5%6")
                              .arg(row + 1)
                              .arg(rows.size())
                              .arg(rows.at(row).caption, formats.TotalBytes(bytes), formats.TotalSeconds(ms / 1000.0), speed));
        };
        QObject::connect(&runner, &TTestRunner::rowStarted, [&](int row) { show(row, 0, 0, 0); });
        QObject::connect(&runner, &TTestRunner::rowProgress, show);
    }

    TCliReport report;
    report.rows = rows;
    report.unit = unit;
    report.engine = settings.useWinInet ? QStringLiteral("system") : QStringLiteral("curl");
    report.parsingMethod = settings.parsingMethod;
    report.ipVersion = settings.ipVersion;
    report.verbose = options.verbose;
    report.summary = runner.Run(rows, central ? 0 : 1, settings);
    if (::isatty(STDERR_FILENO))
        Print(stderr, QStringLiteral("\r\033[K"));
    if (central) {
        if (standard.uploaded) {
            try {
                standard.everyoneAverage = GetQuickCompareAverage(
                    central->central.Soap(), central->central.FPendingRequest, session.FProfileId,
                    QuickCompareValue(QuickCompareAreas(), 0), QuickCompareValue(QuickComparePeriods(), 0));
            } catch (const ESOAPHTTPException &e) {
                standard.averageError = e.message();
            } catch (const ERemotableException &e) {
                standard.averageError = e.message();
            }
        }
        report.standard = standard;
    }

    switch (options.format) {
    case TCliOptions::Format::Json:
        Print(stdout, FormatJson(report));
        break;
    case TCliOptions::Format::Csv:
        Print(stdout, FormatCsv(report));
        if (report.standard)
            Print(stderr, FormatStandardText(*report.standard, unit, formats));
        break;
    case TCliOptions::Format::Text:
        Print(stdout, FormatText(report, formats));
        break;
    }
    if (options.format != TCliOptions::Format::Text)
        Print(stderr, FailureText(report)); // the raw formats carry it too; this is for a person
    if (!options.xhtmlFile.isEmpty()) {
        try {
            WriteCliDocument(options.xhtmlFile, report, formats);
        } catch (const Error &e) {
            Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(e.message()));
            EndProcess(kReportFailed);
        }
    }
    if (!report.summary.completed || interrupted)
        EndProcess(kInterrupted);
    if (report.standard && (!report.standard->uploadError.isEmpty() || !report.standard->averageError.isEmpty()))
        EndProcess(kServiceFailed);
    if (report.summary.failedSites > 0)
        EndProcess(kSitesFailed);
    EndProcess(kCompleted);
}
