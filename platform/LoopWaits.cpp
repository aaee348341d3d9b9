/*
 * Counts how often this thread's event loop went to sleep and stamps when it last woke. The
 * constructor picks the source once: on the GLib dispatcher it replaces the thread-default
 * context's poll function with CountingPoll, which keeps thread-local figures; otherwise it
 * follows the dispatcher's aboutToBlock and awake signals into members. Count and BusyForUs read
 * whichever source m_fromPoll selected.
 */
#include "LoopWaits.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <glib.h>
#include <time.h>

#include <limits>

namespace vq::platform {

namespace {

// A monotonic clock, so changes to the wall clock never shift the wake stamps.
qint64 NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One GLib context per thread, iterated by that thread: the figures and the poll function it
// wraps are the thread's own.
thread_local quint64 tl_polls = 0;
thread_local qint64 tl_wokeNs = -1;
thread_local GPollFunc tl_poll = nullptr;

gint CountingPoll(GPollFD *fds, guint count, gint timeout)
{
    const gint ready = (tl_poll ? tl_poll : g_poll)(fds, count, timeout);
    // A zero timeout only checks for pending work and cannot sleep, so it is neither counted nor
    // stamped.
    if (timeout != 0) {
        ++tl_polls;
        tl_wokeNs = NowNs();
    }
    return ready;
}

// Wraps the poll of this thread's GLib context, once; false where there is none.
bool CountPolls()
{
    GMainContext *context = g_main_context_ref_thread_default();
    if (!context)
        return false;
    const GPollFunc current = g_main_context_get_poll_func(context);
    // Without this check a second TLoopWaits on the same thread would save CountingPoll as the
    // previous function, and CountingPoll would then call itself without end.
    if (current != &CountingPoll) {
        tl_poll = current;
        g_main_context_set_poll_func(context, &CountingPoll);
    }
    g_main_context_unref(context);
    return true;
}

} // namespace

TLoopWaits::TLoopWaits(QObject *parent)
    : QObject(parent)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    if (!dispatcher)
        return;
    if (dispatcher->inherits("QEventDispatcherGlib") && thread() == QThread::currentThread())
        m_fromPoll = CountPolls();
    if (m_fromPoll)
        return;
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        ++m_aboutToBlock;
        m_blocking = true;
    });
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
        // Only an awake that follows an aboutToBlock is stamped; a stray awake leaves the last
        // wake time unchanged.
        if (std::exchange(m_blocking, false))
            m_wokeNs = NowNs();
    });
}

quint64 TLoopWaits::Count() const
{
    return m_fromPoll ? tl_polls : m_aboutToBlock;
}

qint64 TLoopWaits::BusyForUs() const
{
    const qint64 woke = m_fromPoll ? tl_wokeNs : m_wokeNs;
    // -1 marks that no wake has been seen yet.
    if (woke < 0)
        return std::numeric_limits<qint64>::max();
    return (NowNs() - woke) / 1000;
}

} // namespace vq::platform
