#pragma once

#include "PageFetcher.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>

class QEventLoop;
class QNetworkReply;

namespace vq {

// The "system network settings" engine: Qt Network with the desktop's proxy configuration and
// no cache, read in blocks of 1,024 bytes. Every download opens its own connection. A server
// whose last file was small is read through a buffer (cheaper per response), any other without
// one (cheaper per byte); what is counted and timed is the same either way.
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

    explicit TSystemFetcher(QObject *parent = nullptr);
    ~TSystemFetcher() override;

    bool Fetch(const QString &address, TMemoryStream &stream) override;
    void Abort() override;

    // At most this many milliseconds pass between two rounds of event processing while data
    // keeps coming (and events are always processed when the engine has to wait).
    void setEventInterval(int milliseconds) { m_eventInterval = milliseconds; }

private:
    void wait();
    void noteStatus(QNetworkReply *reply);

    QNetworkAccessManager m_manager;         // a server's first file, and those after a large one
    QNetworkAccessManager m_bufferedManager; // those after a small one
    QHash<QString, qint64> m_lastSize; // "scheme host port": the size of its last file
    QPointer<QNetworkReply> m_reply;
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
    bool m_woken = false;
    int m_eventInterval = 10;
};

} // namespace vq
