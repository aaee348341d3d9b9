#pragma once

#include "PageFetcher.h"

#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class QEventLoop;

namespace vq {

// The built-in HTTP client of the speed test (the window's HttpCli1), on libcurl's multi
// interface: Fetch waits in a nested event loop until the transfer has ended, and in each round
// of that loop curl waits for its own sockets for at most kSliceMs, so that the loop serves
// timers, input and the stop button at least that often while curl keeps the pace of its sockets.
//
// Requests are those of the program's own client: user agent "Veloqua/1.0", the accept list
// "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*", HTTP/1.0, at most 5 redirections
// in a row, no referrer, no compression, no cache directives, the proxy from the preferences
// (none otherwise, whatever the environment says), http and https only. The IP version limits the
// addresses curl connects to, the proxy's included.
class TCurlFetcher : public TPageFetcher
{
    Q_OBJECT
public:
    explicit TCurlFetcher(QObject *parent = nullptr);
    ~TCurlFetcher() override;

    // The proxy of the preferences; an empty host means none.
    void SetProxy(const QString &host, const QString &port);

    // True when the transfer ended with a status below 400, or 401 or 407; false after a
    // protocol-level failure: another status of 400 or more, an abort, a network error.
    bool Fetch(const QString &address, TMemoryStream &stream) override;
    void Abort() override;

    // The status of the last transfer (0 when no response arrived).
    long StatusCode() const { return m_status; }

    static const char *UserAgent();
    static const char *AcceptTypes();

    // The longest curl waits for its sockets before the event loop has its turn again.
    static constexpr int kSliceMs = 5;

private:
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);

    void drive();
    void checkDone();
    void finishLoop();
    void notePhases();

    void *m_multi = nullptr;
    void *m_easy = nullptr;
    void *m_headers = nullptr;
    QByteArray m_proxy;
    QTimer m_pump;
    QEventLoop *m_loop = nullptr;
    TMemoryStream *m_stream = nullptr;
    bool m_done = false;
    bool m_aborted = false;
    int m_result = 0;
    long m_status = 0;
    char m_errorBuffer[256] = {};
    QByteArray m_reason; // of the last status line

    // The body's length is checked here, as the system engine checks it (curl is told to ignore
    // it, so that a body under an invalid length is read and counted as there).
    QList<QByteArray> m_lengths; // the Content-Length values of the last response
    int m_headStatus = 0;        // its status
    bool m_chunked = false;
    bool m_located = false;      // it has a Location
    std::int64_t m_announced = -1; // the length it announced (AnnouncedLength)
    std::int64_t m_received = 0;   // its body bytes so far
    bool m_bodyComplete = false;   // all of the announced body arrived: the transfer was ended here
};

} // namespace vq
