#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    bool logRequests = true;             // one line per request on stderr
    QString publicUrl;                   // the address the description gives (else from Host)
    QStringList trustedProxies;          // addresses whose X-Forwarded-For is believed
    double writesPerSecond = 0;          // writes per client address and second; 0: no limit
};

// One whole request as the front end read it. Header names are lower case.
struct HttpRequest {
    std::string method;
    std::string target;
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peer; // the connection's address

    std::string header(const char *lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    bool close = false;
    std::string operation; // for the log
};

// The HTTP/1.1 side of the service. One thread reads every connection without blocking and
// hands a request to the worker threads only once it has arrived whole, so a slow or stalled
// client holds a socket and some bytes, never a worker. Each request has a deadline for its
// headers and one for its body, a body is counted against the limit while it arrives (chunked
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
    ServiceHandler &m_handler;
    Storage &m_storage;
    FrontEndOptions m_options;
    QString m_updates; // the update folder; empty: no updates served
};

} // namespace vq::server
