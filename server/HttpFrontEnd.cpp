// The connection loop: accepts, reads each connection without blocking into its request
// parser, holds every connection to its deadlines and the limits per address, hands whole
// requests to the worker pool and writes the answers.
#include "HttpFrontEnd.h"

#include "ClientAddress.h"
#include "HttpRequestParser.h"
#include "ServiceHandler.h"
#include "Storage.h"
#include "WorkerPool.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace vq::server {

namespace {

using Clock = std::chrono::steady_clock;

// Bodies beyond this are given back to the system once answered, so a service that took in a
// large request returns to its idle size.
constexpr size_t kTrimAfterBytes = 256 * 1024;

struct Connection {
    // Reading: waiting for, or reading, a request. Closing: our side has ended; what the client
    // still sends is dropped for a moment.
    enum class State { Reading, Working, Writing, Closing };

    Connection(const HttpParserLimits &limits)
        : parser(limits)
    {
    }

    int fd = -1;
    quint64 id = 0;
    std::string peer;
    std::string key;      // what the limits per address count (see ClientKey)
    bool proxy = false;   // a trusted proxy: not held to the limits per address
    bool counted = false; // holds one of its address's connection places
    State state = State::Reading;
    HttpRequestParser parser;
    Clock::time_point deadline;
    Clock::time_point lastByte;
    Clock::time_point started;
    int served = 0;
    size_t charged = 0;    // bytes in arrival counted against the bounds
    bool peerDone = false; // the client sent its last byte (it may still read the answers)

    std::string method, target; // of the request answered, for the log
    std::string out;
    size_t outPos = 0;
    bool closeAfterWrite = false;
    bool hungUp = false; // the client went away while its request was worked on
};

} // namespace

struct HttpFrontEnd::Loop {
    HttpFrontEnd &owner;
    const FrontEndOptions options;
    HttpParserLimits limits;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    quint64 nextId = 1;
    std::unordered_map<quint64, Connection> connections;
    std::unordered_map<std::string, int> perAddress;
    std::unordered_map<std::string, size_t> chargedPerAddress;
    size_t chargedInAll = 0;
    std::unique_ptr<WorkerPool> pool;
    Clock::time_point acceptPausedUntil{};
    int connectionLimit = 0;
    bool trimWanted = false; // a large request was dropped: memory to give back (see run())

    // A worker's answer to one request, with how much of it the worker already sent.
    struct Answer {
        quint64 id = 0;
        HttpResponse response; // for the log
        std::string out;
        size_t sent = 0;
        bool close = false;
    };
    std::mutex doneMutex;
    std::vector<Answer> done;

    Loop(HttpFrontEnd &o, const FrontEndOptions &opt)
        : owner(o)
        , options(opt)
    {
        limits.maxHeaderBytes = size_t(options.maxHeaderBytes);
        limits.maxBodyBytes = quint64(options.maxRequestBytes);
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0; // 0: the wake-up; 1: the listener; else a connection id + 1
        epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    }

    ~Loop()
    {
        for (auto &[id, c] : connections)
            ::close(c.fd);
        if (listenFd >= 0)
            ::close(listenFd);
        ::close(wakeFd);
        ::close(epollFd);
    }

    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    bool trusted(const std::string &peer) const
    {
        return options.trustedProxies.contains(CallerAddress(QString::fromStdString(peer)));
    }

    void logLine(const std::string &peer, const std::string &method, const std::string &target, const std::string &operation,
                 int status, size_t bytes, double ms)
    {
        const QByteArray when = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        // Method and path as sent, escaped: a request cannot write lines of its own here.
        const std::string m = EscapeForLog(method, 32);
        const std::string path = EscapeForLog(target.substr(0, target.find('?')));
        std::fprintf(stderr, "%s %s %s %s %s %d %zu %.1fms\n", when.constData(), peer.c_str(), m.empty() ? "-" : m.c_str(),
                     path.empty() ? "-" : path.c_str(), operation.empty() ? "-" : operation.c_str(), status, bytes, ms);
    }

    void log(const Connection &c, const HttpResponse &r)
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c.started).count();
        logLine(c.peer, c.method, c.target, r.operation, r.status, r.body.size(), ms);
    }

    void accept()
    {
        for (;;) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: stop listening for a moment rather than spin on the
                    // waiting connection.
                    epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(200);
                }
                return;
            }
            char text[INET6_ADDRSTRLEN] = {};
            if (addr.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&addr)->sin_addr, text, sizeof text);
            else if (addr.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr, text, sizeof text);
            const std::string peer = text;
            const bool proxy = trusted(peer);
            const std::string key = ClientKey(peer);
            const auto held = perAddress.find(key);
            const bool full = int(connections.size()) >= connectionLimit;
            if (full || (!proxy && held != perAddress.end() && held->second >= options.maxConnectionsPerAddress)) {
                // Refused on the spot: a short answer if the socket takes it, then closed. When
                // the service is full, the one refused is not the cause: the answer says so.
                const QString why = full ? QStringLiteral("The service holds as many connections as it can; try again later.")
                                         : QStringLiteral("Too many connections from %1.").arg(QString::fromStdString(key));
                const HttpResponse r = FaultResponse(503, why);
                const std::string refusal = SerializeResponse(r, true);
                [[maybe_unused]] const ssize_t n = ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                ::close(fd);
                if (options.logRequests)
                    logLine(peer, {}, {}, full ? "connections-in-all" : "connections-from-address", 503, r.body.size(), 0);
                continue;
            }
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const quint64 id = nextId++;
            Connection &c = connections.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(limits))
                                .first->second;
            c.fd = fd;
            c.id = id;
            c.peer = peer;
            c.proxy = proxy;
            c.counted = !proxy;
            c.key = key;
            if (c.counted)
                ++perAddress[key];
            const auto now = Clock::now();
            c.lastByte = now;
            c.started = now;
            c.deadline = now + std::chrono::seconds(options.headerTimeoutSec);
            // Edge-triggered, for reading and writing at once: registered once, never changed.
            // The loop reads a connection to its end whenever it is ready for a request, and
            // leaves its bytes in the socket while a request is worked on or answered.
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
            ev.data.u64 = id + 1;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
        }
    }

    // Gives back the connection's place among its address's (it holds no request any more).
    void uncount(Connection &c)
    {
        if (!c.counted)
            return;
        c.counted = false;
        auto it = perAddress.find(c.key);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }

    // Counts what the connection holds in arrival against the bounds in all and per address.
    // False when it would go beyond them.
    bool charge(Connection &c)
    {
        const size_t held = c.parser.held();
        const size_t free = size_t(options.freeBytesPerConnection);
        const size_t want = held > free ? held - free : 0;
        if (want > c.charged) {
            const size_t more = want - c.charged;
            size_t &mine = chargedPerAddress[c.key];
            if (chargedInAll + more > size_t(options.maxBytesInArrival)
                || (!c.proxy && mine + more > size_t(options.maxBytesInArrivalPerAddress))) {
                if (mine == 0)
                    chargedPerAddress.erase(c.key);
                return false;
            }
            mine += more;
            chargedInAll += more;
            c.charged = want;
        } else if (want < c.charged) {
            release(c, c.charged - want);
        }
        return true;
    }

    void release(Connection &c, size_t bytes)
    {
        if (bytes == 0)
            return;
        c.charged -= bytes;
        chargedInAll -= bytes;
        auto it = chargedPerAddress.find(c.key);
        if (it != chargedPerAddress.end() && (it->second -= bytes) == 0)
            chargedPerAddress.erase(it);
    }

    void close(Connection &c)
    {
        trimWanted = trimWanted || c.parser.held() > kTrimAfterBytes;
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        uncount(c);
        release(c, c.charged);
        connections.erase(c.id);
    }

    // Queues an answer on the loop's side (a refusal before any worker saw the request). The
    // connection may be gone after it.
    void refuse(Connection &c, int status, const std::string &reason)
    {
        release(c, c.charged);
        const HttpRequest &request = c.parser.current();
        c.method = request.method;
        c.target = request.target;
        trimWanted = trimWanted || c.parser.held() > kTrimAfterBytes;
        c.parser.discard(); // what it held goes now
        send(c, FaultResponse(status, QString::fromStdString(reason)), true);
    }

    void send(Connection &c, const HttpResponse &r, bool close)
    {
        c.out = SerializeResponse(r, close);
        c.outPos = 0;
        c.closeAfterWrite = close;
        c.state = Connection::State::Writing;
        c.deadline = Clock::now() + std::chrono::seconds(options.writeTimeoutSec);
        if (options.logRequests)
            log(c, r);
        flush(c);
    }

    // Writes what the socket takes; returns false when the connection is gone.
    bool flush(Connection &c)
    {
        while (c.outPos < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
            if (n > 0) {
                c.outPos += size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true; // the rest when the socket reports room
            close(c);
            return false;
        }
        std::string().swap(c.out);
        if (c.closeAfterWrite) {
            // Our side ends at once; what the client still sends is read and dropped for a
            // moment, so that closing does not reset the connection before it read the answer.
            // The connection no longer counts against its address: the client may open the
            // next one now.
            ::shutdown(c.fd, SHUT_WR);
            c.state = Connection::State::Closing;
            c.deadline = Clock::now() + std::chrono::seconds(1);
            uncount(c);
            return read(c);
        }
        // Ready for the next request on this connection: what came meanwhile is read now.
        c.state = Connection::State::Reading;
        c.deadline = Clock::now() + std::chrono::seconds(options.keepAliveTimeoutSec);
        return read(c);
    }

    // Reads until the socket is empty (edge-triggered), moving the connection on. Returns false
    // when it is gone.
    bool read(Connection &c)
    {
        using S = Connection::State;
        // Requests that came with the one just answered go first.
        if (c.state == S::Reading && (c.parser.hasUnread() || c.peerDone) && !serve(c))
            return false;
        char buffer[16384];
        while (c.state == S::Reading || c.state == S::Closing) {
            if (c.peerDone) {
                if (c.state == S::Closing) {
                    close(c);
                    return false;
                }
                return serve(c);
            }
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (c.state == S::Closing)
                    continue; // dropped
                c.lastByte = Clock::now();
                c.parser.feed(std::string_view(buffer, size_t(n)));
                if (!charge(c)) {
                    refuse(c, 503, "The service holds as many requests in arrival as it can; try again later.");
                    return false;
                }
                if (!serve(c))
                    return false;
                continue;
            }
            if (n == 0) {
                // The client has sent all it will; what it sent is still answered.
                c.peerDone = true;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            close(c); // the connection failed
            return false;
        }
        return true;
    }

    // Moves the request in arrival on as far as the bytes the parser holds allow. Returns false
    // when the connection is gone.
    bool serve(Connection &c)
    {
        using Stage = HttpRequestParser::Stage;
        using K = HttpRequestParser::Result::Kind;
        const Stage before = c.parser.stage();
        const HttpRequestParser::Result r = c.parser.next();
        const Stage after = c.parser.stage();
        const auto now = Clock::now();
        if (before == Stage::Idle && after != Stage::Idle) {
            c.started = now;
            c.deadline = now + std::chrono::seconds(options.headerTimeoutSec);
        }
        if (after == Stage::Body && before != Stage::Body)
            c.deadline = now + std::chrono::seconds(options.bodyTimeoutSec);
        switch (r.kind) {
        case K::Refused:
            refuse(c, r.status, r.reason);
            return false;
        case K::Request:
            dispatch(c);
            return true;
        case K::NeedMore:
            break;
        }
        if (c.parser.takeContinue()) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        if (c.peerDone) {
            // Nothing more will come: a request cut short is dropped, and so is the connection.
            close(c);
            return false;
        }
        return true;
    }

    void dispatch(Connection &c)
    {
        release(c, c.charged);
        c.state = Connection::State::Working;
        const quint64 id = c.id;
        const int fd = c.fd;
        auto request = std::make_shared<HttpRequest>(c.parser.take());
        request->peer = c.peer;
        c.method = request->method;
        c.target = request->target;
        const bool lastOne = !request->keepAlive || c.served + 1 >= options.keepAliveMaxCount;
        pool->enqueue([this, id, fd, lastOne, request]() mutable {
            Answer a;
            a.id = id;
            try {
                a.response = owner.respond(*request);
            } catch (const std::exception &e) {
                a.response = FaultResponse(500, QStringLiteral("The service failed: %1").arg(QString::fromLocal8Bit(e.what())));
                a.response.close = false;
            }
            const bool large = request->body.size() > kTrimAfterBytes || a.response.body.size() > kTrimAfterBytes;
            request.reset();
            // The worker sends what the socket takes at once (the loop leaves a connection
            // alone while its request is worked on); the loop sends the rest, if any.
            a.close = a.response.close || lastOne || stopping;
            a.out = SerializeResponse(a.response, a.close);
            while (a.sent < a.out.size()) {
                const ssize_t n = ::send(fd, a.out.data() + a.sent, a.out.size() - a.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0)
                    break;
                a.sent += size_t(n);
            }
            if (!options.logRequests)
                std::string().swap(a.response.body);
            {
                std::lock_guard<std::mutex> lock(doneMutex);
                done.push_back(std::move(a));
            }
            wake();
            if (large)
                malloc_trim(0);
        });
    }

    void finished()
    {
        std::vector<Answer> answers;
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            answers.swap(done);
        }
        for (Answer &a : answers) {
            auto it = connections.find(a.id);
            if (it == connections.end())
                continue;
            Connection &c = it->second;
            if (c.hungUp) {
                close(c);
                continue;
            }
            ++c.served;
            if (options.logRequests)
                log(c, a.response);
            c.out = std::move(a.out);
            c.outPos = a.sent;
            c.closeAfterWrite = a.close;
            c.state = Connection::State::Writing;
            c.deadline = Clock::now() + std::chrono::seconds(options.writeTimeoutSec);
            flush(c);
        }
    }

    void expire()
    {
        using Stage = HttpRequestParser::Stage;
        const auto now = Clock::now();
        std::vector<quint64> late;
        for (auto &[id, c] : connections) {
            if (c.state == Connection::State::Working)
                continue;
            const Stage stage = c.parser.stage();
            const bool stalled = c.state == Connection::State::Reading && (stage == Stage::Head || stage == Stage::Body)
                                 && now - c.lastByte > std::chrono::seconds(options.idleTimeoutSec);
            if (now > c.deadline || stalled)
                late.push_back(id);
        }
        for (quint64 id : late)
            close(connections.at(id));
    }

    bool run()
    {
        pool = std::make_unique<WorkerPool>(options.threads, owner.m_storage);
        // Never more connections than descriptors, with room for the database and the log.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        connectionLimit = int(std::min<rlim_t>(rlim_t(options.maxConnections), files.rlim_cur > 128 ? files.rlim_cur - 128 : 16));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 1;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
        auto lastExpiry = Clock::now();
        Clock::time_point stopBy{};
        std::vector<epoll_event> events(256);
        for (;;) {
            const int n = epoll_wait(epollFd, events.data(), int(events.size()), 100);
            for (int i = 0; i < n; ++i) {
                const quint64 tag = events[size_t(i)].data.u64;
                if (tag == 0) {
                    quint64 count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
                    finished();
                    continue;
                }
                if (tag == 1) {
                    if (!stopping)
                        accept();
                    continue;
                }
                auto it = connections.find(tag - 1);
                if (it == connections.end())
                    continue;
                Connection &c = it->second;
                if (c.state == Connection::State::Working) {
                    // A client gone while its request is worked on is closed once the answer is back.
                    if (events[size_t(i)].events & (EPOLLHUP | EPOLLERR))
                        c.hungUp = true;
                } else if (c.state == Connection::State::Writing) {
                    flush(c);
                } else {
                    read(c);
                }
            }
            const auto now = Clock::now();
            if (now - lastExpiry > std::chrono::milliseconds(100)) {
                expire();
                lastExpiry = now;
                // Large requests dropped unanswered (refused, or their client gone) are given
                // back to the system, at most ten times a second however many there are.
                if (trimWanted) {
                    trimWanted = false;
                    malloc_trim(0);
                }
                if (acceptPausedUntil != Clock::time_point{} && now > acceptPausedUntil && !stopping) {
                    acceptPausedUntil = {};
                    epoll_event again{};
                    again.events = EPOLLIN;
                    again.data.u64 = 1;
                    epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &again);
                }
            }
            if (stopping) {
                if (stopBy == Clock::time_point{}) {
                    stopBy = now + std::chrono::seconds(30);
                    epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                    ::close(listenFd);
                    listenFd = -1;
                }
                // Connections without a request in progress go now; the others once answered.
                std::vector<quint64> idle;
                for (auto &[id, c] : connections) {
                    if (c.state != Connection::State::Working && c.state != Connection::State::Writing)
                        idle.push_back(id);
                }
                for (quint64 id : idle)
                    close(connections.at(id));
                if (connections.empty() || now > stopBy)
                    break;
            }
        }
        pool->shutdown();
        return true;
    }
};

HttpFrontEnd::HttpFrontEnd(ServiceHandler &handler, Storage &storage, const FrontEndOptions &options)
    : m_loop(std::make_unique<Loop>(*this, options))
    , m_storage(storage)
    , m_options(options)
    , m_routes(handler, options.publicUrl, options.trustedProxies)
{
}

HttpFrontEnd::~HttpFrontEnd() = default;

int HttpFrontEnd::bind(const QString &host, int port, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return -1;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *result = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (const int rc = getaddrinfo(node.constData(), service.constData(), &hints, &result); rc != 0)
        return fail(QStringLiteral("cannot resolve %1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc))));
    QString why;
    int fd = -1;
    for (addrinfo *a = result; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // SO_REUSEADDR only lets a restarted service take its port back from connections in
        // TIME_WAIT; on Linux it never lets two listeners share a port (SO_REUSEPORT would,
        // and so is not set).
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            why = errno == EADDRINUSE ? QStringLiteral("port %1 is already in use by another program").arg(port)
                                      : QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(result);
    if (fd < 0)
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(host).arg(port).arg(why));
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    const int actual = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    if (m_loop->listenFd >= 0)
        ::close(m_loop->listenFd);
    m_loop->listenFd = fd;
    return actual;
}

bool HttpFrontEnd::run()
{
    if (m_loop->listenFd < 0)
        return false;
    return m_loop->run();
}

void HttpFrontEnd::stop()
{
    m_loop->stopping = true;
    m_loop->wake();
}

HttpResponse HttpFrontEnd::respond(const HttpRequest &request)
{
    return m_routes.respond(request);
}

void HttpFrontEnd::serveUpdates(const QString &folder)
{
    m_routes.serveUpdates(folder);
}

} // namespace vq::server
