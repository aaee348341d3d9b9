/*
 * Turns SIGTERM and SIGINT into a Qt signal through a socket pair. The handler only sets a flag
 * and writes the signal number as one byte; a QSocketNotifier on the read end wakes the event
 * loop, and onReadable drains the bytes, emitting terminationRequested for each. The pair is
 * process-wide and made once, so later instances reuse it.
 */
#include "UnixSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vq::platform {

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_terminationRequested = 0;

extern "C" void onSignal(int sig)
{
    g_terminationRequested = 1;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Only async-signal-safe calls here; a full pipe just drops the duplicate.
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
}

} // namespace

UnixSignals::UnixSignals(QObject *parent)
    : QObject(parent)
{
    // If the pair cannot be made, no notifier or handler is installed and the signals keep their
    // default action. Non-blocking ends keep the handler's write from blocking.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::onReadable);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

UnixSignals::~UnixSignals()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool TerminationRequested()
{
    return g_terminationRequested != 0;
}

void UnixSignals::onReadable()
{
    unsigned char byte = 0;
    // Reads until the non-blocking socket is empty, so two signals that arrive before one wake-up
    // give two emissions.
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT terminationRequested(byte);
}

} // namespace vq::platform
