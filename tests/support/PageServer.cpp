/*
 * Serves canned HTTP/1.0 answers on a loopback port for tests, from a thread of its own. The
 * routes set by path, the log of requests and the body bytes sent live in one Shared block behind
 * a mutex, which both the test thread and the server thread reach. Each accepted socket becomes a
 * Connection that reads the request head, logs it and picks a route. It then writes the head and
 * pumps the body, driven by bytesWritten and a pace timer, until the whole body or a fault point
 * has been written. The constructor waits until the server listens, so host() already carries the
 * port.
 */
#include "PageServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

namespace vq::test {

// PageServer, the server's newConnection handler and every Connection share this block through
// shared_ptr; each access in this code takes the mutex.
struct PageServer::Shared {
    mutable QMutex mutex;
    QMap<QByteArray, Route> routes;
    QList<Request> requests;
    QMap<QByteArray, qint64> sent; // body bytes by request path
};

namespace {

// What a paced body sends at once, before the pace applies.
constexpr qint64 kFirstSegment = 1460;

// Whether an Accept-Encoding header allows gzip: gzip or "*" named without "q=0".
bool AcceptsGzip(const QByteArray &acceptEncoding)
{
    // Example: "deflate, gzip;q=0" gives false, since gzip is refused and deflate is skipped;
    // "gzip;q=0, *" gives true through "*".
    for (const QByteArray &item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts.value(0).trimmed().toLower();
        if (coding != "gzip" && coding != "*")
            continue;
        bool refused = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts.at(i).trimmed().toLower();
            if (p.startsWith("q=") && p.mid(2).toDouble() == 0)
                refused = true;
        }
        if (!refused)
            return true;
    }
    return false;
}

// One connection: reads the request head, then answers by the route.
class Connection : public QObject
{
public:
    // The socket is reparented to the connection, so both are deleted after the peer disconnects.
    // Body writing is driven from two sides: each bytesWritten frees room in the queue, and the 5
    // ms pace timer lets a paced route send more as time passes.
    Connection(QTcpSocket *socket, std::shared_ptr<PageServer::Shared> shared, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_shared(std::move(shared))
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(&m_pace, &QTimer::timeout, this, [this] { pump(); });
        m_pace.setInterval(5);
    }

private:
    void onReadable()
    {
        // Once the head has been answered, any further input is read and dropped.
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_head += m_socket->readAll();
        // Input is gathered until the blank line that ends the head; a head split over several
        // reads waits here.
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        PageServer::Request request;
        const QList<QByteArray> lines = m_head.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        request.version = first.value(2);
        // Header names are trimmed and lowercased, so lookups use lowercase names; lines are split
        // on '\n' and trimming removes the '\r'.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->requests.append(request);
            // m_path keeps the query, so bytes sent are counted under the full request path.
            m_path = request.path;
            // The route lookup tries the path with its query first, then without: "/a?x=1" falls
            // back to "/a", and a path that matches neither gets a 404 page.
            const QByteArray path = request.path.split('?').value(0);
            if (m_shared->routes.contains(request.path))
                m_route = m_shared->routes.value(request.path);
            else if (m_shared->routes.contains(path))
                m_route = m_shared->routes.value(path);
            else
                m_route = PageServer::Status(404, "Not Found", "<html><body>Not found</body></html>");
        }
        // A gzip body replaces the plain one when the route sends it unasked or the client accepts
        // gzip, and the answer then carries Content-Encoding.
        if (!m_route.gzipBody.isEmpty() && (m_route.gzipUnasked || AcceptsGzip(request.headers.value("accept-encoding")))) {
            m_route.body = m_route.gzipBody;
            m_route.headers.append(qMakePair(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")));
        }
        m_answered = true;
        // A coarse timer may fire up to 5 % early: the answer must never come before its delay.
        if (m_route.delayMs > 0)
            QTimer::singleShot(m_route.delayMs, Qt::PreciseTimer, this, [this] { answer(); });
        else
            answer();
    }

    // A non-negative generatedBytes means a synthesized body of that many bytes; otherwise the
    // size of the stored body is used.
    qint64 bodySize() const { return m_route.generatedBytes >= 0 ? m_route.generatedBytes : m_route.body.size(); }

    void answer()
    {
        // NeverAnswer leaves the connection open with nothing written.
        if (m_route.fault == PageServer::Fault::NeverAnswer)
            return;
        QByteArray head = "HTTP/1.0 " + QByteArray::number(m_route.status) + ' ' + m_route.reason + "\r\n";
        head += "Connection: close\r\n";
        // StallAfterHeaders gets no Content-Length; with Connection: close, a body without a
        // length ends when the connection closes.
        if (m_route.sendContentLength && m_route.fault != PageServer::Fault::StallAfterHeaders)
            head += "Content-Length: " + QByteArray::number(bodySize()) + "\r\n";
        for (const auto &[name, value] : m_route.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        // Pacing is measured from the moment the head is written.
        m_clock.start();
        if (m_route.bytesPerSecond > 0)
            m_pace.start();
        pump();
    }

    // Sends what the route allows now: up to the fault point, at the pace, keeping about a
    // megabyte queued.
    void pump()
    {
        if (!m_answered || m_finished)
            return;
        qint64 limit = bodySize();
        const bool faulty = m_route.fault == PageServer::Fault::StallAfterHeaders
                            || m_route.fault == PageServer::Fault::ResetMidBody;
        if (faulty)
            limit = std::min(limit, m_route.faultAfterBytes);
        // Example: at 200000 bytes per second and 100 ms elapsed, the limit is
        // 200000*100/1000+1460 = 21460 bytes.
        if (m_route.bytesPerSecond > 0)
            limit = std::min(limit, m_route.bytesPerSecond * m_clock.elapsed() / 1000 + kFirstSegment);
        // Writes at most 256 KiB at a time and stops while 1 MiB is queued; bytesWritten calls
        // pump again as the queue drains.
        while (m_sent < limit && m_socket->bytesToWrite() < 1024 * 1024) {
            const qint64 n = std::min<qint64>(limit - m_sent, 256 * 1024);
            if (m_route.generatedBytes >= 0) {
                QByteArray chunk(n, Qt::Uninitialized);
                // Generated bytes cycle through a to z by their offset in the body, so chunks
                // joined together read the same as one single write.
                for (qint64 i = 0; i < n; ++i)
                    chunk[i] = char('a' + (m_sent + i) % 26);
                m_socket->write(chunk);
            } else {
                m_socket->write(m_route.body.constData() + m_sent, n);
            }
            m_sent += n;
            QMutexLocker lock(&m_shared->mutex);
            m_shared->sent[m_path] += n;
        }
        // A faulty route is done at its fault point; any other route waits for the whole body.
        if (m_sent < limit || (m_sent < bodySize() && !faulty))
            return;
        if (m_socket->bytesToWrite() > 0)
            return; // wait until it is on the wire
        m_finished = true;
        m_pace.stop();
        switch (m_route.fault) {
        case PageServer::Fault::StallAfterHeaders:
            return; // keeps the connection open and silent
        case PageServer::Fault::ResetMidBody:
            // Let the client read what was sent, then reset the connection.
            QTimer::singleShot(200, this, [this] {
                // A zero linger time makes the close that abort performs send a reset instead of
                // an orderly close.
                const linger reset{1, 0};
                ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                m_socket->abort();
                deleteLater();
            });
            return;
        default:
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket *m_socket;
    std::shared_ptr<PageServer::Shared> m_shared;
    QByteArray m_head;
    QByteArray m_path;
    PageServer::Route m_route;
    bool m_answered = false;
    bool m_finished = false;
    qint64 m_sent = 0;
    QElapsedTimer m_clock;
    QTimer m_pace;
};

} // namespace

PageServer::PageServer(Loopback loopback)
    : m_shared(std::make_shared<Shared>())
    , m_loopback(loopback)
{
    // The server runs on its own thread with its own event loop, and it is deleted when that
    // thread finishes.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("PageServer"));
    m_thread->start();
    auto *server = new QTcpServer;
    server->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
    std::shared_ptr<Shared> shared = m_shared;
    // A blocking queued call, so the constructor returns only after listen has run and m_port is
    // set; port 0 lets the system choose a free port.
    QMetaObject::invokeMethod(
        server,
        [this, server, shared] {
            server->listen(QHostAddress(m_loopback == Loopback::V6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost), 0);
            m_port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [server, shared] {
                while (QTcpSocket *socket = server->nextPendingConnection())
                    new Connection(socket, shared, server);
            });
        },
        Qt::BlockingQueuedConnection);
}

PageServer::~PageServer()
{
    // Quits the server's event loop and waits for it before the thread object is deleted.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

PageServer::Route PageServer::Page(const QByteArray &body, const QByteArray &contentType)
{
    Route r;
    r.body = body;
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Type"), contentType));
    return r;
}

// A paced route synthesizes its bytes instead of holding a body, and sends them at perSecond after
// the first segment.
PageServer::Route PageServer::Paced(qint64 bytes, qint64 perSecond)
{
    Route r = Page(QByteArray());
    r.generatedBytes = bytes;
    r.bytesPerSecond = perSecond;
    return r;
}

// Gives the time the paced part takes after the first segment: Paced(4000000, 200000) gives
// (4000000-1460)/200000, about 19.99 s.
double PageServer::PacedSeconds(qint64 bytes, qint64 perSecond)
{
    return double(std::max<qint64>(bytes - kFirstSegment, 0)) / double(perSecond);
}

PageServer::Route PageServer::Redirect(const QByteArray &location, int status)
{
    Route r;
    r.status = status;
    r.reason = "Moved";
    r.headers.append(qMakePair(QByteArrayLiteral("Location"), location));
    r.body = "<html><body>Moved</body></html>";
    return r;
}

PageServer::Route PageServer::Status(int status, const QByteArray &reason, const QByteArray &body)
{
    Route r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html")));
    return r;
}

void PageServer::setRoute(const QByteArray &path, const Route &route)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, route);
}

quint16 ClosedLoopbackPort()
{
    // Listens on port 0 so the system picks a free port, then closes, so nothing listens on the
    // returned port.
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QString PageServer::host() const
{
    // An IPv6 address is bracketed so it can carry the port.
    return (m_loopback == Loopback::V6 ? QStringLiteral("[::1]:%1") : QStringLiteral("127.0.0.1:%1")).arg(m_port);
}

QList<PageServer::Request> PageServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    // Returns a copy taken under the lock.
    return m_shared->requests;
}

int PageServer::requestCount(const QByteArray &path) const
{
    QMutexLocker lock(&m_shared->mutex);
    int n = 0;
    // Counts only exact matches, query included.
    for (const Request &r : m_shared->requests)
        n += r.path == path ? 1 : 0;
    return n;
}

qint64 PageServer::bytesSent(const QByteArray &path) const
{
    QMutexLocker lock(&m_shared->mutex);
    // A path never served reads 0.
    return m_shared->sent.value(path);
}

void PageServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    // Clears only the request log; the byte counts per path stay.
    m_shared->requests.clear();
}

} // namespace vq::test
