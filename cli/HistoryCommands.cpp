/*
 * Serves the two commands that only read the run history: one prints the kept runs as a table, CSV
 * or JSON, and the other writes a connection report document for a period. Both refuse a --since
 * that lies after now. They then open the store through OpenForReading, which turns a missing,
 * unreadable or set-aside history into a failed result with its own exit status. After each
 * THistoryStore::Runs query, a non-empty ErrorString counts as unreadable. Every outcome comes
 * back as a TCommandResult for the caller to print, and nothing here writes to the console.
 */
#include "HistoryCommands.h"

#include "Error.h"
#include "HistoryExport.h"
#include "HistoryStore.h"
#include "ProviderFigures.h"
#include "ProviderReport.h"
#include "ReportFiles.h"
#include "XhtmlDocument.h"

#include <QFileInfo>

namespace vq {

using history::THistoryQuery;
using history::THistoryRun;
using history::THistoryStore;

namespace {

// Same value as the usage-error status of main.cpp, so a bad --since exits as any other bad
// argument does.
constexpr int kUsageError = 2;

QString Moment(const QDateTime &when)
{
    // Down to the minute, with no seconds or time zone shown.
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

TCommandResult Failed(int status, const QString &message)
{
    // A failure carries no standard output; the message gets the program's prefix and a final
    // newline, so it can go to stderr as it stands.
    return {status, QByteArray(), QStringLiteral("veloqua-cli: %1\n").arg(message)};
}

// The history opened for reading, or the result that says why it cannot be read.
std::optional<TCommandResult> OpenForReading(THistoryStore &store)
{
    // Checked before Open, so reading never creates a history, and a missing one is reported as
    // empty rather than unreadable.
    if (!QFileInfo::exists(store.Path()))
        return Failed(kHistoryEmpty, QStringLiteral("no run has been kept on this computer yet (the history is %1)").arg(store.Path()));
    if (!store.Open())
        return Failed(kHistoryUnreadable, store.ErrorString());
    // A damaged file was set aside and a new, empty history started: what was asked for is gone
    // from the usual place, and the message says where it is.
    if (!store.Notice().isEmpty())
        return Failed(kHistoryUnreadable, store.Notice());
    // No result means the store is open and nothing was set aside, so the caller may query it.
    return std::nullopt;
}

std::optional<TCommandResult> SinceInTheFuture(const TCliOptions &options, const QDateTime &now)
{
    // Without --since nothing is refused, and a --since equal to now is still accepted.
    if (options.since && *options.since > now)
        return Failed(kUsageError, QStringLiteral("--since %1 lies in the future: no run can have started since")
                                       .arg(options.since->toString(Qt::ISODate)));
    return std::nullopt;
}

// What qualifies a run's figures, for the last column of the table.
QString RunNote(const THistoryRun &run)
{
    QStringList notes;
    // Notes are joined with "; ": a stopped run where 2 of 10 sites failed reads "stopped; 2 of 10
    // sites failed".
    if (!run.completed)
        notes << QStringLiteral("stopped");
    if (run.failedSites > 0)
        notes << QStringLiteral("%1 of %2 sites failed").arg(run.failedSites).arg(run.sites.size());
    // A disturbance only counts when the check actually ran.
    if (run.check.checked && run.check.disturbed)
        notes << QStringLiteral("disturbed: ") + run.check.reason;
    return notes.join(QStringLiteral("; "));
}

} // namespace

QString FormatHistoryTable(const QList<THistoryRun> &runs, const TSpeedUnit &unit, const TNumberFormats &f)
{
    // One alignment flag per column: sites, bytes, time and speed are right-aligned.
    const QList<bool> right{false, false, false, true, true, true, true, false};
    QList<QStringList> lines{{QStringLiteral("Started"), QStringLiteral("List"), QStringLiteral("Profile"), QStringLiteral("Sites"),
                              QStringLiteral("Bytes"), QStringLiteral("Time (s)"), QStringLiteral("Speed"), QStringLiteral("Note")}};
    int disturbed = 0;
    int stopped = 0;
    for (const THistoryRun &run : runs) {
        // Counted with the same rule RunNote uses, so the footer agrees with the notes column.
        disturbed += run.check.checked && run.check.disturbed ? 1 : 0;
        stopped += run.completed ? 0 : 1;
        // Time is stored in microseconds and shown in seconds, so 2500000 becomes 2.5; the speed
        // is divided by the unit's divisor before formatting.
        lines.append({Moment(run.started), history::ListName(run.list), run.profile, QString::number(run.sites.size()),
                      f.Bytes(run.totalBytes), f.Seconds(double(run.totalMicroseconds) / 1e6),
                      f.Speed(run.bytesPerSecond / unit.divisor, unit.name), RunNote(run)});
    }
    QString out = RenderTable(lines, right);
    out += QStringLiteral("\n%1 runs; %2 disturbed, %3 stopped before their end.\n").arg(runs.size()).arg(disturbed).arg(stopped);
    return out;
}

TCommandResult HistoryCommand(const QString &historyFile, const TCliOptions &options, const TSpeedUnit &unit,
                              const TNumberFormats &formats, const QDateTime &now)
{
    if (auto refused = SinceInTheFuture(options, now))
        return *refused;
    THistoryStore store(historyFile);
    if (auto failed = OpenForReading(store))
        return *failed;
    THistoryQuery query;
    // An absent --since becomes a null QDateTime.
    query.since = options.since.value_or(QDateTime());
    query.withSites = true; // every format counts them, and JSON lists them
    const QList<THistoryRun> runs = store.Runs(query);
    // An empty list alone cannot tell a period with no runs from a failed read, so the error text
    // decides.
    if (!store.ErrorString().isEmpty())
        return Failed(kHistoryUnreadable, store.ErrorString());

    TCommandResult result;
    switch (options.format) {
    case TCliOptions::Format::Json:
        result.out = history::HistoryJson(runs);
        break;
    case TCliOptions::Format::Csv:
        result.out = history::HistoryCsv(runs);
        break;
    case TCliOptions::Format::Text:
        // With no runs, the text format writes nothing to standard output, only the message below.
        if (!runs.isEmpty())
            result.out = FormatHistoryTable(runs, unit, formats).toLocal8Bit();
        break;
    }
    // Status 7 applies even when JSON or CSV was produced.
    if (runs.isEmpty()) {
        // The raw formats still give a document a script can read: with no run in it.
        result.status = kHistoryEmpty;
        result.err = options.since ? QStringLiteral("veloqua-cli: no run kept since %1\n").arg(Moment(*options.since))
                                   : QStringLiteral("veloqua-cli: the history holds no run\n");
    }
    return result;
}

TCommandResult ReportCommand(const QString &historyFile, const QString &profile, const QString &contractedSpeed,
                             const TCliOptions &options, const QDateTime &now)
{
    if (auto refused = SinceInTheFuture(options, now))
        return *refused;
    // Without --since, the report covers the 30 days before now.
    const QDateTime since = options.since.value_or(now.addDays(-30));
    THistoryStore store(historyFile);
    if (auto failed = OpenForReading(store))
        return *failed;
    const QList<THistoryRun> runs = store.Runs(THistoryQuery{since, now, std::nullopt, profile, false});
    // As in HistoryCommand, an empty result cannot show a failed read, so the error text is
    // checked.
    if (!store.ErrorString().isEmpty())
        return Failed(kHistoryUnreadable, store.ErrorString());
    // Empty when no profile is given, so the messages then name none.
    const QString whose = profile.isEmpty() ? QString() : QStringLiteral(" of the profile \"%1\"").arg(profile);
    // When the period has no runs, the report file is neither created nor touched, and the message
    // names it.
    if (runs.isEmpty())
        return Failed(kHistoryEmpty, QStringLiteral("no run%1 kept since %2: nothing to report, and %3 was not written")
                                         .arg(whose, Moment(since), options.reportFile));

    // The contract as the profile states it now; without one, as the newest run knew it.
    QString contract = contractedSpeed.trimmed();
    // Walks from the end of the list back, stopping at the first run with a non-blank contract; if
    // every run has a blank one, the contract stays empty.
    for (auto run = runs.crbegin(); contract.isEmpty() && run != runs.crend(); ++run)
        contract = run->contractedSpeed.trimmed();
    const reports::ProviderReport report = history::BuildProviderReport(runs, since, now, profile, contract);
    try {
        reports::WriteReportFile(options.reportFile,
                                 reports::ProviderReportDocument(report, reports::DocumentStamp(now, QLocale::c())));
    } catch (const Error &e) {
        // A failed write gives status 6 and no standard output.
        return Failed(kDocumentFailed, e.message());
    }
    TCommandResult result;
    // The three counts come from the built report, so they reflect what the document contains, not
    // the raw run list.
    result.out = QStringLiteral("Connection report%1 since %2 written to %3: %4 runs counted, %5 disturbed and %6 stopped left out.\n")
                     .arg(whose, Moment(since), options.reportFile)
                     .arg(report.runs)
                     .arg(report.disturbedLeftOut)
                     .arg(report.stoppedLeftOut)
                     .toLocal8Bit();
    return result;
}

} // namespace vq
