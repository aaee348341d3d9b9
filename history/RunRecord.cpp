/*
 * Builds the history's run records from what a run left behind. RunFromFigures reads the test
 * page's figures, and RunFromSummary reads the runner's rows and summary. Both start from the
 * context through RunOf and fill each site through SetSite and SetSteps. The RemoteAddresses and
 * Downloads overloads give the checker the connected addresses and the request count from either
 * source.
 */
#include "RunRecord.h"

#include "RunFigures.h"

namespace vq::history {

QString ListName(TRunList list)
{
    // Any value other than Personal reads as standard.
    return list == TRunList::Personal ? QStringLiteral("personal") : QStringLiteral("standard");
}

QString EngineName(bool systemEngine)
{
    return systemEngine ? QStringLiteral("system") : QStringLiteral("built-in");
}

namespace {

// What every kept run says of its context.
THistoryRun RunOf(const TRunContext &context)
{
    THistoryRun run;
    run.started = context.started;
    run.finished = context.finished;
    run.list = context.list;
    run.systemEngine = context.systemEngine;
    run.parsingMethod = context.parsingMethod;
    run.profile = context.profile;
    run.contractedSpeed = context.contractedSpeed;
    run.completed = context.completed;
    run.check = context.check;
    return run;
}

// A site's name and id as its list row has them (-1: none).
void SetSite(THistorySite &site, const TSiteRow &row)
{
    site.caption = row.caption;
    bool isNumber = false;
    const int id = row.siteId.toInt(&isNumber);
    // A null id, or text that does not parse as an int, gives -1; "12" gives 12.
    site.siteId = !row.siteId.isNull() && isNumber ? id : -1;
}

// The download steps of a site, added up over its files.
void SetSteps(THistorySite &site, const QList<TFileResult> &files)
{
    // Every file counts as a download, whether or not it failed.
    site.downloads = int(files.size());
    const TFetchPhases steps = SumPhases(files);
    site.lookupUs = steps.lookupUs;
    site.connectUs = steps.connectUs;
    site.tlsUs = steps.tlsUs;
    site.firstByteUs = steps.firstByteUs;
    site.transferUs = steps.transferUs;
}

} // namespace

THistoryRun RunFromFigures(const TRunFigures &figures, const TRunContext &context)
{
    THistoryRun run = RunOf(context);
    // Without totals, the run keeps zero bytes, time and speed.
    if (figures.HasTotals()) {
        run.totalBytes = figures.TotalBytes();
        const std::int64_t us = figures.TotalMicroseconds();
        // A negative microsecond total means only milliseconds are known, so 1250 ms becomes
        // 1250000 µs.
        run.totalMicroseconds = us >= 0 ? us : figures.TotalMilliseconds() * 1000;
        run.bytesPerSecond = figures.BytesPerSecond();
    }
    run.failedSites = figures.FailedSites();
    for (int i = 0; i < figures.Count(); ++i) {
        const TSiteFiguresRow &row = figures.Row(i);
        THistorySite site;
        SetSite(site, row.site);
        site.final = row.final;
        site.bytes = row.bytes;
        site.microseconds = row.microseconds >= 0 ? row.microseconds : row.milliseconds * 1000;
        double speed = 0;
        // Only measured rows whose speed can be computed get a speed; the others keep 0.
        if (row.measured && row.speed(speed))
            site.bytesPerSecond = speed;
        site.failure = row.failure;
        site.httpStatus = row.httpStatus;
        SetSteps(site, row.files);
        for (const TFileResult &file : row.files)
            site.failedDownloads += file.error.isEmpty() ? 0 : 1;
        run.sites.append(site);
    }
    return run;
}

THistoryRun RunFromSummary(const QList<TSiteRow> &rows, const TRunSummary &summary, const TRunContext &context)
{
    THistoryRun run = RunOf(context);
    // An invalid summary end time keeps the finished time from the context.
    if (summary.finished.isValid())
        run.finished = summary.finished;
    // Completion comes from the summary and overrides the context.
    run.completed = summary.completed;
    run.totalBytes = summary.totalBytes;
    // Zero also falls back to milliseconds here, whereas RunFromFigures falls back only on a
    // negative value.
    run.totalMicroseconds = summary.totalMicroseconds > 0 ? summary.totalMicroseconds : summary.totalMilliseconds * 1000;
    run.bytesPerSecond = summary.bytesPerSecond();
    run.failedSites = summary.failedSites;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        THistorySite site;
        SetSite(site, rows.at(i));
        // Rows beyond the summary's figures are kept with only their name and id.
        if (i < summary.figures.size()) {
            const TSiteFigures &f = summary.figures.at(i);
            site.final = f.final;
            site.bytes = f.bytes;
            site.microseconds = f.microseconds > 0 ? f.microseconds : f.milliseconds * 1000;
            site.bytesPerSecond = f.bytesPerSecond();
            site.failure = f.failure;
            site.httpStatus = f.httpStatus;
            SetSteps(site, f.files);
            // The failed count is taken from the summary rather than counted from the files.
            site.failedDownloads = f.failedFiles;
        }
        run.sites.append(site);
    }
    return run;
}

QStringList RemoteAddresses(const TRunSummary &summary)
{
    QStringList addresses;
    // Each address appears once, in order of first appearance; empty addresses are skipped.
    for (const TSiteFigures &f : summary.figures)
        for (const TFileResult &file : f.files)
            if (!file.remoteAddress.isEmpty() && !addresses.contains(file.remoteAddress))
                addresses.append(file.remoteAddress);
    return addresses;
}

int Downloads(const TRunSummary &summary)
{
    int downloads = 0;
    // Counts every file of every site, the number the checker allows header bytes for.
    for (const TSiteFigures &f : summary.figures)
        downloads += int(f.files.size());
    return downloads;
}

QStringList RemoteAddresses(const TRunFigures &figures)
{
    QStringList addresses;
    for (int i = 0; i < figures.Count(); ++i)
        for (const TFileResult &file : figures.Row(i).files)
            if (!file.remoteAddress.isEmpty() && !addresses.contains(file.remoteAddress))
                addresses.append(file.remoteAddress);
    return addresses;
}

int Downloads(const TRunFigures &figures)
{
    int downloads = 0;
    for (int i = 0; i < figures.Count(); ++i)
        downloads += int(figures.Row(i).files.size());
    return downloads;
}

} // namespace vq::history
