/*
 * Draws a run's progress on a terminal from the runner's signals. Each finished site becomes a
 * done line, and the site under test is redrawn in place using a carriage return followed by
 * erase-to-end-of-line. Until the single-shot delay fires, show has not run, so done lines are
 * only collected. show then writes them all at once and switches to live drawing. Finish stops the
 * timer and erases the live line. All output goes through the Write callback.
 */
#include "TerminalProgress.h"

namespace vq {

namespace {

// Back to the start of the line, and the line cleared.
const QString kClearLine = QStringLiteral("\r\033[K");

} // namespace

TTerminalProgress::TTerminalProgress(const QList<TSiteRow> &rows, const TSpeedUnit &unit, Write write, int delayMs)
    : m_rows(rows)
    , m_unit(unit)
    , m_write(std::move(write))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delayMs);
    connect(&m_delay, &QTimer::timeout, this, &TTerminalProgress::show);
}

void TTerminalProgress::Follow(TTestRunner &runner)
{
    runner.setProgressInterval(100);
    connect(&runner, &TTestRunner::rowStarted, this, &TTerminalProgress::rowStarted);
    connect(&runner, &TTestRunner::rowProgress, this,
            [this](int row, qint64 bytes, qint64, qint64 us) { rowProgress(row, bytes, us); });
    connect(&runner, &TTestRunner::rowOutcome, this, &TTerminalProgress::rowOutcome);
    m_delay.start();
}

void TTerminalProgress::Finish()
{
    m_delay.stop();
    // Erased only when a live line is on screen, so a run that never showed writes nothing.
    if (m_currentDrawn)
        m_write(kClearLine);
    m_currentDrawn = false;
}

QString TTerminalProgress::siteLine(int row, qint64 bytes, qint64 us) const
{
    // With no bytes or no elapsed time, no speed is shown, which also avoids dividing by zero.
    const QString speed = bytes && us > 0
                              ? QStringLiteral("  ") + m_formats.Speed(BytesPerSecondMicro(bytes, us) / m_unit.divisor, m_unit.name)
                              : QString();
    // Rows are shown counting from one: row 2 of 5 reads "[3/5]"; value() gives an empty caption
    // for an unknown row.
    return QStringLiteral("[%1/%2] %3  %4  %5%6")
        .arg(row + 1)
        .arg(m_rows.size())
        .arg(m_rows.value(row).caption, m_formats.TotalBytes(bytes), m_formats.TotalSeconds(double(us) / 1e6), speed);
}

void TTerminalProgress::rowStarted(int row)
{
    m_current = row;
    m_currentBytes = 0;
    m_currentUs = 0;
    drawCurrent();
}

void TTerminalProgress::rowProgress(int row, qint64 bytes, qint64 us)
{
    m_current = row;
    m_currentBytes = bytes;
    m_currentUs = us;
    drawCurrent();
}

void TTerminalProgress::rowOutcome(int row, const TSiteFigures &figures)
{
    QString line = siteLine(row, figures.bytes, figures.microseconds);
    if (figures.failed())
        line += QStringLiteral("  failed: ") + figures.failure;
    m_done.append(line);
    // With no site under test, drawCurrent draws nothing until the next rowStarted.
    m_current = -1;
    if (m_showing) {
        // The live line is replaced by the finished one, and the newline leaves the cursor on a
        // fresh, empty line.
        m_write(kClearLine + line + u'\n');
        m_currentDrawn = false;
    }
}

void TTerminalProgress::show()
{
    // Guards against drawing the collected lines a second time.
    if (m_showing)
        return;
    m_showing = true;
    QString text;
    for (const QString &line : m_done)
        text += line + u'\n';
    if (!text.isEmpty())
        m_write(text);
    drawCurrent();
}

void TTerminalProgress::drawCurrent()
{
    if (!m_showing || m_current < 0)
        return;
    QString line = siteLine(m_current, m_currentBytes, m_currentUs);
    // Cut to one less than the width, so with 80 columns a line has at most 79 characters and the
    // cursor never wraps; a width of 0 or 1 cuts nothing.
    if (m_columns > 1 && line.size() >= m_columns)
        line.truncate(m_columns - 1);
    m_write(kClearLine + line);
    m_currentDrawn = true;
}

} // namespace vq
