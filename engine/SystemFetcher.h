#pragma once

#include "PageFetcher.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cstdint>

class QEventLoop;
class QNetworkReply;

namespace vq {

// The "system network settings" engine: Qt Network with the desktop's proxy configuration and
// no cache, read in blocks of 1,024 bytes. Every download opens its own connection.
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
    struct Moments {
        std::int64_t lookup = -1; // a duration: the lookup made here (0 for an address)
        std::int64_t connecting = -1;
        std::int64_t sent = -1;
        std::int64_t firstByte = -1;
        std::int64_t finished = -1;
        bool connectKnown = false; // the socket had an address to connect to
        bool https = false;
        bool direct = false; // sent to an address looked up here: redirections are followed here
    };

    void wait();
    QNetworkReply *send(const QUrl &url, Moments &at);
    void noteStatus(QNetworkReply *reply, const QUrl &url);
    void notePhases(const Moments &at);
    std::int64_t nowUs() const;

    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
    int m_eventInterval = 10;
    QElapsedTimer m_clock;
};

} // namespace vq
