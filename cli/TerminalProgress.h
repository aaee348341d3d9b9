#pragma once

#include "SpeedUnits.h"
#include "TestRunner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vq {

// The progress of a run on a terminal, site by site: a line for each site once it is done
// (bytes, time, speed, or why it failed) and below them the site under test, rewritten as its
// figures grow. Nothing shows for a run that ends within the delay (a second), so a quick run
// leaves only its report; the sites done by then are listed when the delay has passed.
class TTerminalProgress : public QObject
{
    Q_OBJECT
public:
    using Write = std::function<void(const QString &)>;

    TTerminalProgress(const QList<TSiteRow> &rows, const TSpeedUnit &unit, Write write, int delayMs = 1000);

    // Follows the runner's signals from now on; the delay starts now.
    void Follow(TTestRunner &runner);
    // The run ended: the line of the site under test is taken away, the lines of the sites done
    // stay above the report.
    void Finish();
    bool Showing() const { return m_showing; }
    // The terminal's width: the line of the site under test is cut to it, since a line that
    // wraps cannot be rewritten in place. 0: not known, nothing is cut.
    void SetWidth(int columns) { m_columns = columns; }

private:
    void rowStarted(int row);
    void rowProgress(int row, qint64 bytes, qint64 us);
    void rowOutcome(int row, const TSiteFigures &figures);
    void show();
    QString siteLine(int row, qint64 bytes, qint64 us) const;
    void drawCurrent();

    QList<TSiteRow> m_rows;
    TSpeedUnit m_unit;
    TNumberFormats m_formats;
    Write m_write;
    QTimer m_delay;
    bool m_showing = false;
    bool m_currentDrawn = false;
    QList<QString> m_done; // the lines of the sites done, in order
    int m_current = -1;
    int m_columns = 0;
    qint64 m_currentBytes = 0;
    qint64 m_currentUs = 0;
};

} // namespace vq
