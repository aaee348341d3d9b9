// veloqua-cli: the speed test without a window, for scripts and cron.
#include "CentralService.h"
#include "CliDocument.h"
#include "ComputerInfo.h"
#include "ConfigFile.h"
#include "DataModuleLookups.h"
#include "Diagnostics.h"
#include "HeadlessRun.h"
#include "HistoryCommands.h"
#include "HistoryStore.h"
#include "HostFacilities.h"
#include "LoadCounters.h"
#include "MainModule.h"
#include "ProfileService.h"
#include "QuickCompare.h"
#include "ResultUpload.h"
#include "RunConfig.h"
#include "RunRecorder.h"
#include "Session.h"
#include "SoapProfileService.h"
#include "SpeedUnits.h"
#include "StandardRun.h"
#include "TerminalProgress.h"
#include "TestRunner.h"
#include "UnixSignals.h"
#include "UserProfiles.h"
#include "wsVeloqua.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vq;

namespace {

constexpr int kCompleted = 0;
constexpr int kInterrupted = 1;
constexpr int kUsageError = 2;
constexpr int kCannotStart = 3;   // --standard: no user or profile, another network, no service
constexpr int kServiceFailed = 4; // --standard: the upload or the comparison failed after the run
constexpr int kSitesFailed = 5;   // the run completed, but a site failed (counted with what arrived)
constexpr int kReportFailed = kDocumentFailed; // --xhtml: the document could not be written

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

// The profile a run is kept under in the history, and its contracted speed: the active profile of
// the desktop program's configuration, when there is one.
struct HistoryProfile {
    QString name;
    QString contractedSpeed;
};

HistoryProfile ActiveHistoryProfile(const ConfigFile &config)
{
    HistoryProfile p;
    const QString last = config.Read(cfg::LastProfile);
    if (last.isEmpty() || config.ReadInteger(QLatin1String(cfg::section::Profiles), last, cfg::NoProfileId) < 0)
        return p;
    p.name = last;
    p.contractedSpeed = UserProfiles::ReadProfile(config, last).speed;
    return p;
}

QString HistoryFile()
{
    return history::THistoryStore::FileIn(DataFolder(QStringLiteral("veloqua")));
}

int Finish(const TCommandResult &result)
{
    std::fwrite(result.out.constData(), 1, std::size_t(result.out.size()), stdout);
    std::fflush(stdout);
    Print(stderr, result.err);
    return result.status;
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

    if (options.registerComputer) {
        const QString configFile = ConfigFileName(QStringLiteral("veloqua"));
        try {
            const ConfigFile config(configFile);
            const auto active = ReadActiveProfile(config);
            if (const TActiveProfile *registered = std::get_if<TActiveProfile>(&active)) {
                Print(stdout, QStringLiteral("This computer is registered already (the active profile is \"%1\"); nothing was changed.\n")
                                  .arg(registered->name));
                return kCompleted;
            }
            StandardService central(config.Read(cfg::ServerURL));
            // A profile names a provider and a connection type of the service's lists: "Other"
            // until the person chooses in Veloqua.
            central.central.FetchTable(TPendingTable::Isps, [](Service1Soap &s) { s.GetISPs(); });
            central.central.FetchTable(TPendingTable::ConnectionTypes, [](Service1Soap &s) { s.GetConnectionTypes(); });
            const DataModuleLookups lists(central.dm);
            const int isp = OtherEntry(lists.Isps());
            const int connection = OtherEntry(lists.ConnectionTypes());
            if (isp < 0 || connection < 0)
                return CannotStart(QStringLiteral("the central service lists no provider or connection type \"Other\" to register "
                                                  "under: start Veloqua on a desktop, whose \"User info\" lets you choose"));
            platform::LinuxComputerInfo computer;
            platform::LinuxHostFacilities host;
            const QString refusal = RegisterHeadless(central.profiles, configFile, computer, host, isp, connection);
            if (!refusal.isEmpty())
                return CannotStart(refusal);
            const auto now = ReadActiveProfile(ConfigFile(configFile));
            const TActiveProfile *made = std::get_if<TActiveProfile>(&now);
            Print(stdout, QStringLiteral("This computer is registered with the central service at %1 under the profile \"%2\" "
                                         "(external address %3), with the provider and connection \"Other\": choose yours and fill in the "
                                         "contracted speed with \"Edit profile...\" in Veloqua.\n")
                              .arg(central.central.URL(), made ? made->name : QString(), made ? made->address : QString()));
            return kCompleted;
        } catch (const EServiceUnreachable &e) {
            return CannotStart(QStringLiteral("cannot reach the central service: %1").arg(e.message()));
        } catch (const ESOAPHTTPException &e) {
            return CannotStart(QStringLiteral("cannot reach the central service: %1").arg(e.message()));
        } catch (const Error &e) {
            return CannotStart(QStringLiteral("the registration failed: %1").arg(e.message()));
        }
    }

    // The commands that read the history instead of running.
    if (options.history || options.report) {
        try {
            const ConfigFile config(ConfigFileName(QStringLiteral("veloqua")));
            if (options.history) {
                const int multiplier = options.multiplier.value_or(ReadRunConfig(config).multiplier);
                return Finish(HistoryCommand(HistoryFile(), options, UnitFor(multiplier), TNumberFormats()));
            }
            const HistoryProfile profile = ActiveHistoryProfile(config);
            return Finish(ReportCommand(HistoryFile(), profile.name, profile.contractedSpeed, options));
        } catch (const Error &e) {
            Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(e.message()));
            return kUsageError;
        }
    }

    // Whatever the command line leaves open comes from the desktop program's configuration.
    QList<TSiteRow> rows;
    HistoryProfile historyProfile;
    TSession session;
    QString serverUrl;
    TActiveProfile profile;
    int siteSeconds = 0;
    try {
        const ConfigFile config(ConfigFileName(QStringLiteral("veloqua")));
        session.ApplyRunConfig(ReadRunConfig(config));
        historyProfile = ActiveHistoryProfile(config);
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
    // Progress for a person at a terminal; nothing of it in a file or a pipe.
    std::unique_ptr<TTerminalProgress> progress;
    if (::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO)) {
        progress = std::make_unique<TTerminalProgress>(rows, unit, [](const QString &text) { Print(stderr, text); });
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0)
            progress->SetWidth(size.ws_col);
        progress->Follow(runner);
    }

    // Every run is kept in the history, with the check of the computer around it. A history
    // that cannot be used costs the run nothing: it is measured and reported all the same.
    history::THistoryStore store(HistoryFile());
    const bool storeOpen = store.Open();
    if (!store.Notice().isEmpty())
        Print(stderr, QStringLiteral("veloqua-cli: %1\n").arg(store.Notice()));
    if (!storeOpen)
        Print(stderr, QStringLiteral("veloqua-cli: this run is not kept in the history: %1\n").arg(store.ErrorString()));
    platform::LinuxLoadCounters counters;
    history::TRunRecorder recorder(store, counters);
    history::TRunContext context;
    context.list = central ? history::TRunList::Standard : history::TRunList::Personal;
    context.systemEngine = settings.useWinInet;
    context.parsingMethod = settings.parsingMethod;
    context.profile = central ? profile.name : historyProfile.name;
    context.contractedSpeed = historyProfile.name == context.profile ? historyProfile.contractedSpeed : QString();
    recorder.RunStarted(context);

    TCliReport report;
    report.rows = rows;
    report.unit = unit;
    report.engine = settings.useWinInet ? QStringLiteral("system") : QStringLiteral("curl");
    report.parsingMethod = settings.parsingMethod;
    report.ipVersion = settings.ipVersion;
    report.verbose = options.verbose;
    report.summary = runner.Run(rows, central ? 0 : 1, settings);
    if (progress)
        progress->Finish();
    const history::THistoryRun kept = recorder.RunEnded(rows, report.summary);
    report.check = kept.check;
    if (storeOpen && kept.id < 0)
        Print(stderr, QStringLiteral("veloqua-cli: this run is not kept in the history: %1\n").arg(recorder.ErrorString()));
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
        Print(stderr, DisturbedText(report) + FailureText(report)); // the raw formats carry it too; this is for a person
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
