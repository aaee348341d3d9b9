/*
 * Turns a finished command-line run into the list report that the XHTML list document is built
 * from, and writes that document to a file. CliListReport maps each of the run's rows to a caption
 * and formatted figures, then adds four totals. WriteCliDocument hands that list, stamped with the
 * current local time, to reports::ListDocument and passes the resulting bytes to
 * reports::WriteReportFile.
 */
#include "CliDocument.h"

#include "DateTimeText.h"
#include "ReportFiles.h"
#include "XhtmlDocument.h"

#include <QDateTime>

namespace vq {

reports::ListReport CliListReport(const TCliReport &report, const TNumberFormats &f)
{
    reports::ListReport list;
    list.title = report.standard ? QStringLiteral("Standard tests") : QStringLiteral("Personal tests");
    // The test pages' columns with their on-screen widths.
    list.columns = {{QStringLiteral("Site"), 200}, {QStringLiteral("Bytes"), 70}, {QStringLiteral("Time (s)"), 70},
                    {QStringLiteral("Speed"), 74}};
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        // QList::value gives a default-constructed figure when the summary holds no entry for this
        // row, so a row without figures still gets a line.
        const TSiteFigures fig = report.summary.figures.value(i);
        // A site counts as tested once it finished or once any bytes or time arrived. An untested
        // row gets empty byte and time cells instead of zeros.
        const bool tested = fig.final || fig.bytes != 0 || fig.milliseconds != 0;
        QString speed;
        // The speed is computed only when time was measured. A finished site with no measured time
        // shows zero, and any other row leaves the cell empty. The divisor converts bytes per
        // second into the chosen unit.
        if (fig.milliseconds != 0)
            speed = f.Speed(BytesPerSecond(fig.bytes, fig.milliseconds) / report.unit.divisor, report.unit.name);
        else if (fig.final)
            speed = f.Speed(0.0, report.unit.name);
        list.rows.append({report.rows.at(i).caption, tested ? f.Bytes(fig.bytes) : QString(),
                          tested ? f.Seconds(fig.milliseconds / 1000.0) : QString(), speed});
    }
    const std::int64_t bytes = report.summary.totalBytes;
    const std::int64_t ms = report.summary.totalMilliseconds;
    // "Last test" stays empty for a run that did not complete, so no finish time is shown for a
    // stopped run.
    list.totals = {
        {QStringLiteral("Total bytes downloaded:"), f.TotalBytes(bytes)},
        {QStringLiteral("Total time:"), f.TotalSeconds(ms / 1000.0)},
        {QStringLiteral("Veloqua:"), f.Speed(BytesPerSecond(bytes, ms) / report.unit.divisor, report.unit.name)},
        {QStringLiteral("Last test:"), report.summary.completed ? DateTimeToStr(report.summary.finished) : QString()},
    };
    return list;
}

void WriteCliDocument(const QString &fileName, const TCliReport &report, const TNumberFormats &formats)
{
    const QByteArray document =
        reports::ListDocument(CliListReport(report, formats), reports::DocumentStamp(QDateTime::currentDateTime()));
    reports::WriteReportFile(fileName, document);
}

} // namespace vq
