/*
 * Waits a computed share of each interval before emitting due, using one single-shot timer; a new
 * interval restarts that timer and drops any pending wait, and Cancel stops it.
 */
#include "PeriodicSpread.h"

#include "PeriodicStart.h"

#include <QTimer>

namespace vq {

TPeriodicSpread::TPeriodicSpread(QObject *parent)
    : QObject(parent)
    , m_wait(new QTimer(this))
{
    m_wait->setObjectName(QStringLiteral("PeriodicSpread"));
    m_wait->setSingleShot(true);
    connect(m_wait, &QTimer::timeout, this, &TPeriodicSpread::due);
}

void TPeriodicSpread::IntervalBegan(std::chrono::milliseconds interval)
{
    m_wait->start(history::PeriodicStartDelay(interval));
}

void TPeriodicSpread::Cancel()
{
    m_wait->stop();
}

} // namespace vq
