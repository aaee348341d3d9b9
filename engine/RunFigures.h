#pragma once

#include "TestRunner.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vq {

// One site of a test list with what was measured for it.
struct TSiteFiguresRow {
    TSiteRow site;
    std::int64_t bytes = 0;
    std::int64_t milliseconds = 0;
    bool measured = false; // figures were reported for the site (progress or final)
    bool final = false;    // the site was tested to its end
    // The measured time when the runner gave it (-1: only the milliseconds are known); speeds
    // come from it, so that a site that sent bytes never reads 0.
    std::int64_t microseconds = -1;
    // What failed (the site's figures count what arrived); empty when nothing did.
    QString failure;
    int httpStatus = 0; // of the page; 0 when no response came
    // Every download of a site tested to its end (the page first), with the steps each took and
    // the address it connected to; empty until then.
    QList<TFileResult> files;

    bool failed() const { return final && !failure.isEmpty(); }
    // Bytes per second; false when the figures give no speed yet (no time known to have passed).
    bool speed(double &bytesPerSecond) const;
};

// The figures of one test list: its sites with bytes and milliseconds, the run's totals and the
// time of the last completed run. The window feeds it the runner's reports while the list is
// tested; the test pages show it, the printer and the XHTML writer read it.
class TRunFigures : public QObject
{
    Q_OBJECT
public:
    explicit TRunFigures(QObject *parent = nullptr);

    // A new list: every site without figures.
    void SetSites(const QList<TSiteRow> &sites);
    void AppendSite(const TSiteRow &site);
    QList<TSiteRow> Sites() const;
    QStringList Captions() const;
    int Count() const { return int(m_rows.size()); }
    const TSiteFiguresRow &Row(int row) const { return m_rows.at(row); }

    // A row back to "not measured".
    void ClearRow(int row);
    void SetRowFigures(int row, std::int64_t bytes, std::int64_t milliseconds, bool final,
                       std::int64_t microseconds = -1);
    // What failed for a tested site, and the page's HTTP status.
    void SetRowOutcome(int row, const QString &failure, int httpStatus);
    // The downloads of a tested site.
    void SetRowFiles(int row, const QList<TFileResult> &files);
    // Sites tested to their end that failed.
    int FailedSites() const;

    // The totals of the run in progress or of the last one; none before a run showed any.
    void ClearTotals();
    void SetTotals(std::int64_t bytes, std::int64_t milliseconds, std::int64_t microseconds = -1);
    bool HasTotals() const { return m_hasTotals; }
    std::int64_t TotalBytes() const { return m_totalBytes; }
    std::int64_t TotalMilliseconds() const { return m_totalMilliseconds; }
    std::int64_t TotalMicroseconds() const { return m_totalMicroseconds; } // -1: not known
    // The overall speed in bytes per second, from the microseconds when known; 0 while no time
    // passed (or no byte arrived).
    double BytesPerSecond() const;
    // The overall speed in whole bytes per second (halves to even); 0 while no time passed.
    std::int64_t Speed() const;

    // The local time at the end of the last completed run; invalid when none completed.
    QDateTime LastTest() const { return m_lastTest; }
    void SetLastTest(const QDateTime &finished);

Q_SIGNALS:
    void sitesReset();
    void rowChanged(int row);
    void totalsChanged();
    void lastTestChanged();

private:
    QList<TSiteFiguresRow> m_rows;
    bool m_hasTotals = false;
    std::int64_t m_totalBytes = 0;
    std::int64_t m_totalMilliseconds = 0;
    std::int64_t m_totalMicroseconds = -1;
    QDateTime m_lastTest;
};

} // namespace vq
