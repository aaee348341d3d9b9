#pragma once

#include <QObject>

#include <chrono>

class QTimer;

namespace vq {

// The periodic standard run does not start the moment its interval begins: it waits for a random
// moment within the first tenth of the interval (never more than five minutes), so that the many
// computers on the same interval do not reach the service in the same second.
class TPeriodicSpread : public QObject
{
    Q_OBJECT
public:
    explicit TPeriodicSpread(QObject *parent = nullptr);

    // An interval began: the run is due after the wait. A run still waiting from the interval
    // before is replaced (its interval is over).
    void IntervalBegan(std::chrono::milliseconds interval);
    // The periodic runs were turned off or changed: a run still waiting does not start.
    void Cancel();
    // The wait in progress (inactive when no run is waiting).
    QTimer *Wait() const { return m_wait; }

Q_SIGNALS:
    void due();

private:
    QTimer *m_wait = nullptr;
};

} // namespace vq
