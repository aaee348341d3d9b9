#pragma once

#include "HttpMessage.h"
#include "ServiceRoutes.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace vq::server {

class ServiceHandler;
class Storage;

struct FrontEndOptions {
    int threads = 16;                    // requests worked on at once
    int headerTimeoutSec = 10;           // a request's headers arrive whole within this ...
    int bodyTimeoutSec = 30;             // ... and its body within this after them
    int idleTimeoutSec = 10;             // a request that stalls this long is dropped
    int writeTimeoutSec = 10;            // an answer the client does not take within this is dropped
    int keepAliveTimeoutSec = 5;         // an idle kept-alive connection is closed after this
    int keepAliveMaxCount = 100;         // requests on one connection
    int maxConnectionsPerAddress = 64;   // open connections from one client address
    int maxConnections = 8192;           // open connections in all
    qint64 maxRequestBytes = 1024 * 1024;
    int maxHeaderBytes = 16 * 1024;
    // Bytes of requests in arrival held at once, in all and from one client address (or IPv6
    // /64); a connection's first freeBytesPerConnection are not counted, so that small
    // requests are always taken. A request that would go beyond is refused with 503.
    qint64 maxBytesInArrival = 128 * 1024 * 1024;
    qint64 maxBytesInArrivalPerAddress = 8 * 1024 * 1024;
    qint64 freeBytesPerConnection = 16 * 1024;
    bool logRequests = true;             // one line per request on stderr
    QString publicUrl;                   // the address the description gives (else from Host)
    QStringList trustedProxies;          // addresses whose X-Forwarded-For is believed
    double writesPerSecond = 0;          // writes per client address and second; 0: no limit
};

// The HTTP/1.1 side of the service. One thread reads every connection without blocking and
// hands a request to the worker threads only once it has arrived whole, so a slow or stalled
// client holds a socket and some bytes, never a worker. Each request has a deadline for its
// headers and one for its body, a body is counted against the limits while it arrives (chunked
// or not), and one address may hold only so many connections.
class HttpFrontEnd
{
public:
    HttpFrontEnd(ServiceHandler &handler, Storage &storage, const FrontEndOptions &options = FrontEndOptions());
    ~HttpFrontEnd();

    // Binds the listening socket; port 0 takes a free one. Returns the port, or -1 with the
    // reason in *error (a port that another program listens on is refused, never shared).
    int bind(const QString &host, int port, QString *error = nullptr);
    // Serves until stop() is called (from any thread). Requests in progress finish first.
    bool run();
    void stop();
    // The answer to one whole request (runs on a worker).
    HttpResponse respond(const HttpRequest &request);
    // Also serves /updates/veloqua/veloqua.upd and the archive it names from folder (call
    // before run()).
    void serveUpdates(const QString &folder);

private:
    struct Loop;
    std::unique_ptr<Loop> m_loop;
    Storage &m_storage;
    FrontEndOptions m_options;
    ServiceRoutes m_routes;
};

} // namespace vq::server
