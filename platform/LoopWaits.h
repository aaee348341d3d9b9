#pragma once

#include <QObject>

namespace vq::platform {

// Watches the event loop of the thread that makes it: how many times it went to sleep for want
// of work, and how long ago it last woke from such a sleep. News posted to the thread (a queued
// signal) that arrives soon after a wake found the thread waiting, or came while it was busy for
// at most that long; news that comes long after the last wake may have queued up all that time.
//
// Qt's aboutToBlock does not say as much everywhere: the GLib event loop (Qt's own on this
// platform) announces it on every turn, also when events are pending and it will not wait. There
// the figures are taken from GLib's poll: a turn whose poll may wait (a timeout other than 0) is
// one that found nothing to do, and its wake is when the poll returned. Elsewhere aboutToBlock is
// announced only when the loop will wait, and the wake is the next awake.
class TLoopWaits : public QObject
{
    Q_OBJECT
public:
    explicit TLoopWaits(QObject *parent = nullptr);

    // Both read on the thread that made it.
    quint64 Count() const;
    // Microseconds since the loop last woke from a wait (the largest qint64 before any).
    qint64 BusyForUs() const;

private:
    bool m_fromPoll = false;
    bool m_blocking = false;
    quint64 m_aboutToBlock = 0;
    qint64 m_wokeNs = -1;
};

} // namespace vq::platform
