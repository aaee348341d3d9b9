/*
 * Keeps one row of figures per site of a test list, plus the run's totals and the time of the last
 * completed run, and announces each change by signal. sitesReset fires when the rows are replaced
 * or grow, rowChanged carries the index of a per-row update, and totalsChanged and lastTestChanged
 * cover the rest. Row setters ignore an index outside the list and then emit nothing. Speeds come
 * from microseconds when known, otherwise from milliseconds.
 */
#include "RunFigures.h"

#include "SpeedUnits.h"

namespace vq {

TRunFigures::TRunFigures(QObject *parent)
    : QObject(parent)
{
}

namespace {

// A row of the site with nothing measured yet.
TSiteFiguresRow RowOf(const TSiteRow &site)
{
    TSiteFiguresRow row;
    row.site = site;
    return row;
}

} // namespace

void TRunFigures::SetSites(const QList<TSiteRow> &sites)
{
    m_rows.clear();
    for (const TSiteRow &site : sites)
        m_rows.append(RowOf(site));
    Q_EMIT sitesReset();
}

void TRunFigures::AppendSite(const TSiteRow &site)
{
    m_rows.append(RowOf(site));
    // A single appended site is announced as a reset of the whole list.
    Q_EMIT sitesReset();
}

QList<TSiteRow> TRunFigures::Sites() const
{
    QList<TSiteRow> sites;
    for (const TSiteFiguresRow &row : m_rows)
        sites.append(row.site);
    return sites;
}

QStringList TRunFigures::Captions() const
{
    QStringList captions;
    for (const TSiteFiguresRow &row : m_rows)
        captions.append(row.site.caption);
    return captions;
}

void TRunFigures::ClearRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // Keeps the site and returns every figure, the outcome and the file list to their defaults.
    m_rows[row] = RowOf(m_rows.at(row).site);
    Q_EMIT rowChanged(row);
}

bool TSiteFiguresRow::speed(double &bytesPerSecond) const
{
    // When microseconds are known: 0 bytes and not final gives no speed, 0 bytes and final gives
    // 0, and 2,000 bytes in 0 µs count as 1 µs.
    if (microseconds >= 0) {
        if (bytes == 0 && !final)
            return false;
        bytesPerSecond = BytesPerSecondMicro(bytes, microseconds);
        return true;
    }
    if (milliseconds == 0) {
        bytesPerSecond = 0;
        return final; // a site measured in no time: 0 once final, nothing while it downloads
    }
    // For example, 2,000 bytes in 500 ms gives 4,000 bytes per second.
    bytesPerSecond = vq::BytesPerSecond(bytes, milliseconds);
    return true;
}

void TRunFigures::SetRowFigures(int row, std::int64_t bytes, std::int64_t milliseconds, bool final,
                                std::int64_t microseconds)
{
    if (row < 0 || row >= m_rows.size())
        return;
    TSiteFiguresRow &r = m_rows[row];
    r.bytes = bytes;
    r.milliseconds = milliseconds;
    r.microseconds = microseconds;
    // measured turns true with any report, progress or final, and stays true until ClearRow or
    // SetSites.
    r.measured = true;
    r.final = final;
    Q_EMIT rowChanged(row);
}

void TRunFigures::SetRowOutcome(int row, const QString &failure, int httpStatus)
{
    if (row < 0 || row >= m_rows.size())
        return;
    TSiteFiguresRow &r = m_rows[row];
    r.failure = failure;
    r.httpStatus = httpStatus;
    Q_EMIT rowChanged(row);
}

void TRunFigures::SetRowFiles(int row, const QList<TFileResult> &files)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].files = files;
    Q_EMIT rowChanged(row);
}

int TRunFigures::FailedSites() const
{
    int n = 0;
    for (const TSiteFiguresRow &r : m_rows)
        n += r.failed() ? 1 : 0;
    return n;
}

void TRunFigures::ClearTotals()
{
    m_hasTotals = false;
    m_totalBytes = 0;
    m_totalMilliseconds = 0;
    // -1 makes BytesPerSecond fall back to the milliseconds, which give 0 here.
    m_totalMicroseconds = -1;
    Q_EMIT totalsChanged();
}

void TRunFigures::SetTotals(std::int64_t bytes, std::int64_t milliseconds, std::int64_t microseconds)
{
    m_hasTotals = true;
    m_totalBytes = bytes;
    m_totalMilliseconds = milliseconds;
    m_totalMicroseconds = microseconds;
    Q_EMIT totalsChanged();
}

double TRunFigures::BytesPerSecond() const
{
    // For example, 1,000,000 bytes in 2,000,000 µs gives 500,000 bytes per second.
    if (m_totalMicroseconds >= 0)
        return BytesPerSecondMicro(m_totalBytes, m_totalMicroseconds);
    return vq::BytesPerSecond(m_totalBytes, m_totalMilliseconds);
}

std::int64_t TRunFigures::Speed() const
{
    return RoundHalfEven(BytesPerSecond());
}

void TRunFigures::SetLastTest(const QDateTime &finished)
{
    m_lastTest = finished;
    Q_EMIT lastTestChanged();
}

} // namespace vq
