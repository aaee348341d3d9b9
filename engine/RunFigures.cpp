#include "RunFigures.h"

#include "SpeedUnits.h"

namespace vq {

TRunFigures::TRunFigures(QObject *parent)
    : QObject(parent)
{
}

void TRunFigures::SetSites(const QList<TSiteRow> &sites)
{
    m_rows.clear();
    for (const TSiteRow &site : sites)
        m_rows.append(TSiteFiguresRow{site});
    Q_EMIT sitesReset();
}

void TRunFigures::AppendSite(const TSiteRow &site)
{
    m_rows.append(TSiteFiguresRow{site});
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
    m_rows[row] = TSiteFiguresRow{m_rows.at(row).site};
    Q_EMIT rowChanged(row);
}

void TRunFigures::SetRowFigures(int row, std::int64_t bytes, std::int64_t milliseconds, bool final)
{
    if (row < 0 || row >= m_rows.size())
        return;
    TSiteFiguresRow &r = m_rows[row];
    r.bytes = bytes;
    r.milliseconds = milliseconds;
    r.measured = true;
    r.final = final;
    Q_EMIT rowChanged(row);
}

void TRunFigures::ClearTotals()
{
    m_hasTotals = false;
    m_totalBytes = 0;
    m_totalMilliseconds = 0;
    Q_EMIT totalsChanged();
}

void TRunFigures::SetTotals(std::int64_t bytes, std::int64_t milliseconds)
{
    m_hasTotals = true;
    m_totalBytes = bytes;
    m_totalMilliseconds = milliseconds;
    Q_EMIT totalsChanged();
}

std::int64_t TRunFigures::Speed() const
{
    if (m_totalMilliseconds == 0)
        return 0;
    return RoundHalfEven(BytesPerSecond(m_totalBytes, m_totalMilliseconds));
}

void TRunFigures::SetLastTest(const QDateTime &finished)
{
    m_lastTest = finished;
    Q_EMIT lastTestChanged();
}

} // namespace vq
