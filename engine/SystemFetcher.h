#pragma once

#include "LoopWaits.h"
#include "PageFetcher.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cstdint>

class QEventLoop;
class QNetworkReply;

namespace vq {

// The "system network settings" engine: Qt Network with the desktop's proxy configuration and
// no cache, read in blocks of 1,024 bytes. Every download opens its own connection. A server
// whose last file was small is read through a buffer (cheaper per response), any other without
// one (cheaper per byte); what is counted and timed is the same either way.
//
// Steps of a download it can time: the request sent to the first byte, and the transfer; the
// connection when the host is an address or looked up here (an IP version chosen), as Qt's socket
// looks names up as part of connecting. The address connected to is known in those cases only.
//
// Result: true when the address could be opened (an HTTP error page is read and counted like
// any other body), false when opening failed (no connection, no response, not http or https).
class TSystemFetcher : public TPageFetcher
{
    Q_OBJECT
public:
    static constexpr qint64 kBlockSize = 1024;
    static constexpr qint64 kReadPiece = 64 * 1024; // what one read takes from the network layer
    static constexpr qint64 kReadBuffer = 4 * 1024 * 1024; // what the network layer may hold ahead
    // A server's next file is read through a buffer when its last one was smaller than this. (On
    // loopback the buffer saved about 200 us of processor time per response and cost about 35 us
    // per 64 KiB of body: even at 256 KiB it still pays.)
    static constexpr qint64 kBufferedBelow = 256 * 1024;
    static constexpr int kMaxRedirects = 5;

    explicit TSystemFetcher(QObject *parent = nullptr);
    ~TSystemFetcher() override;

    bool Fetch(const QString &address, TMemoryStream &stream) override;
    void Abort() override;

    // At most this many milliseconds pass between two rounds of event processing while data
    // keeps coming (and events are always processed when the engine has to wait).
    void setEventInterval(int milliseconds) { m_eventInterval = milliseconds; }

private:
    // When the steps of one request ended, in microseconds of m_clock; -1: not seen.
    //
    // Qt's network thread does the work and tells this thread through queued signals, so each
    // moment is when this thread received the news. That is the moment itself only when the
    // news found this thread waiting: news that queued up while the thread was busy arrives in
    // one batch, and the gaps within a batch say nothing. So every moment notes whether it came
    // fresh: within kFreshUs of the thread's event loop waking from a wait (m_waits) or of the
    // request (no news of it is older). And it notes whether the loop waited since the moment
    // before; a step is only given where both of its ends came fresh with a wait between them.
    // The others are not measured. (A step given is thus off by at most kFreshUs beyond the time
    // the two threads took to be scheduled.)
    static constexpr qint64 kFreshUs = 2000;
    struct Moments {
        std::int64_t lookup = -1; // a duration: the lookup made here (0 for an address)
        std::int64_t requested = -1;
        std::int64_t connecting = -1;
        std::int64_t sent = -1;
        std::int64_t firstByte = -1;
        std::int64_t finished = -1;
        quint64 mark = 0;                    // m_waits at the last moment (or at the request)
        bool connectingFresh = false;
        bool sentFresh = false;
        bool sentAfterConnecting = false;    // the loop waited between connecting and sent
        bool firstByteFresh = false;
        bool firstByteAfterSent = false;     // ... between sent and the first byte
        bool connectKnown = false; // the socket had an address to connect to
        bool https = false;
        bool direct = false; // sent to an address looked up here (with the Host header of the name)
    };

    void wait();
    QNetworkReply *send(const QUrl &url, Moments &at, QNetworkAccessManager &manager);
    void noteStatus(QNetworkReply *reply, const QUrl &url);
    void notePhases(const Moments &at);
    std::int64_t nowUs() const;
    // Whether the loop waited since at.mark (and moves the mark).
    bool waitedSince(Moments &at);
    // Whether news of the request that arrives now is fresh (Moments).
    bool fresh(const Moments &at) const;

    QNetworkAccessManager m_manager;         // a server's first file, and those after a large one
    QNetworkAccessManager m_bufferedManager; // those after a small one
    QHash<QString, qint64> m_lastSize; // "scheme host port": the size of its last file
    QPointer<QNetworkReply> m_reply;
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
    bool m_woken = false;
    int m_eventInterval = 10;
    QElapsedTimer m_clock;
    platform::TLoopWaits m_waits; // times this thread's event loop waited for events
};

// Sets TCP_NODELAY on every TCP socket of the process that lacks it. Qt's HTTP connections do not
// set it, and over TLS a request then waits up to the server's delayed acknowledgement (40 ms on
// Linux) whenever it follows another small write (the client's Finished of a resumed session).
void SetNoDelayOnTcpSockets();

} // namespace vq
