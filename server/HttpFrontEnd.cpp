#include "HttpFrontEnd.h"

#include "ServiceContract.h"
#include "ServiceHandler.h"
#include "Storage.h"
#include "UpdateFiles.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vq::server {

namespace {

using Clock = std::chrono::steady_clock;

// Bodies beyond this are given back to the system once answered, so a service that took in a
// large request returns to its idle size.
constexpr size_t kTrimAfterBytes = 256 * 1024;

std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

const char *Reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string Utf8(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

HttpResponse FaultResponse(int status, const QString &text)
{
    HttpResponse r;
    r.status = status;
    r.body = Utf8(ServiceHandler::Fault(text, true));
    r.close = true;
    return r;
}

std::string Serialize(const HttpResponse &r, bool close)
{
    std::string out;
    out.reserve(r.body.size() + 160);
    char line[160];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\nContent-Type: ", r.status, Reason(r.status));
    out += line;
    out += r.contentType;
    std::snprintf(line, sizeof line, "\r\nContent-Length: %zu\r\nConnection: %s\r\n\r\n", r.body.size(),
                  close ? "close" : "keep-alive");
    out += line;
    out += r.body;
    return out;
}

// What the per-address cap counts: an IPv4 address (also when mapped into IPv6), or the /64
// network of an IPv6 address, since one IPv6 client usually holds a whole /64.
std::string AddressKey(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        return std::string(reinterpret_cast<const char *>(&a->sin_addr), 4);
    }
    const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
        return std::string(reinterpret_cast<const char *>(&a6->sin6_addr) + 12, 4);
    return std::string(reinterpret_cast<const char *>(&a6->sin6_addr), 8) + "/64";
}

// The worker threads; each gives its database connection back when it ends.
class WorkerPool
{
public:
    WorkerPool(int n, Storage &storage)
        : m_storage(storage)
    {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() { shutdown(); }

    void enqueue(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(fn));
        }
        m_cond.notify_one();
    }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_cond.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            fn();
        }
        m_storage.releaseThreadConnection();
    }

    Storage &m_storage;
    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_shutdown = false;
};

struct Connection {
    enum class State { Idle, Head, Body, Working, Writing, Closing };

    int fd = -1;
    quint64 id = 0;
    std::string peer;
    std::string key;      // what the per-address cap counts (see AddressKey)
    bool counted = false; // holds one of its address's connection places
    State state = State::Idle;
    std::string in;
    size_t pos = 0; // how far `in` has been consumed
    Clock::time_point deadline;
    Clock::time_point lastByte;
    Clock::time_point started;
    int served = 0;

    HttpRequest request;
    bool chunked = false;
    quint64 contentLength = 0;
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk = Chunk::Size;
    quint64 chunkLeft = 0;
    size_t trailerBytes = 0;
    bool keepAlive = true;

    std::string out;
    size_t outPos = 0;
    bool closeAfterWrite = false;
    bool hungUp = false; // the client went away while its request was worked on
};

} // namespace

std::string HttpRequest::header(const char *lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

struct HttpFrontEnd::Loop {
    HttpFrontEnd &owner;
    const FrontEndOptions options;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    quint64 nextId = 1;
    std::unordered_map<quint64, Connection> connections;
    std::unordered_map<int, quint64> byFd;
    std::map<std::string, int> perAddress;
    std::unique_ptr<WorkerPool> pool;
    Clock::time_point acceptPausedUntil{};
    int connectionLimit = 0;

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
            const std::string key = AddressKey(addr);
            const auto held = perAddress.find(key);
            if (int(connections.size()) >= connectionLimit
                || (!proxy && held != perAddress.end() && held->second >= options.maxConnectionsPerAddress)) {
                // Refused on the spot: a short answer if the socket takes it, then closed.
                const std::string refusal = Serialize(FaultResponse(503, QStringLiteral("Too many connections from %1.")
                                                                              .arg(QString::fromStdString(peer))),
                                                      true);
                [[maybe_unused]] const ssize_t n = ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                ::close(fd);
                continue;
            }
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection c;
            c.fd = fd;
            c.id = nextId++;
            c.peer = peer;
            c.counted = !proxy;
            c.key = key;
            if (c.counted)
                ++perAddress[key];
            const auto now = Clock::now();
            c.lastByte = now;
            c.deadline = now + std::chrono::seconds(options.headerTimeoutSec);
            c.state = Connection::State::Head;
            // Edge-triggered, for reading and writing at once: registered once, never changed.
            // The loop reads a connection to its end whenever it is ready for a request, and
            // leaves its bytes in the socket while a request is worked on or answered.
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
            ev.data.u64 = c.id + 1;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
            byFd[fd] = c.id;
            connections.emplace(c.id, std::move(c));
        }
    }

    void close(Connection &c)
    {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        byFd.erase(c.fd);
        if (c.counted) {
            auto it = perAddress.find(c.key);
            if (it != perAddress.end() && --it->second <= 0)
                perAddress.erase(it);
        }
        connections.erase(c.id);
    }

    // Queues an answer on the loop's side (a refusal before any worker saw the request).
    void answer(Connection &c, const HttpResponse &r)
    {
        send(c, r, true);
    }

    void send(Connection &c, const HttpResponse &r, bool close)
    {
        c.out = Serialize(r, close);
        c.outPos = 0;
        c.closeAfterWrite = close;
        c.state = Connection::State::Writing;
        c.deadline = Clock::now() + std::chrono::seconds(options.writeTimeoutSec);
        if (options.logRequests)
            log(c, r);
        flush(c);
    }

    void log(const Connection &c, const HttpResponse &r)
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c.started).count();
        const QByteArray when = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        std::string path = c.request.target.substr(0, c.request.target.find('?'));
        if (path.size() > 80)
            path.resize(80);
        std::fprintf(stderr, "%s %s %s %s %s %d %zu %.1fms\n", when.constData(), c.peer.c_str(),
                     c.request.method.empty() ? "-" : c.request.method.c_str(), path.empty() ? "-" : path.c_str(),
                     r.operation.empty() ? "-" : r.operation.c_str(), r.status, r.body.size(), ms);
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
            ::shutdown(c.fd, SHUT_WR);
            c.state = Connection::State::Closing;
            c.deadline = Clock::now() + std::chrono::seconds(1);
            std::string().swap(c.in);
            c.pos = 0;
            return read(c);
        }
        // Ready for the next request on this connection: what came meanwhile is read now.
        c.state = Connection::State::Idle;
        c.request = HttpRequest();
        c.deadline = Clock::now() + std::chrono::seconds(options.keepAliveTimeoutSec);
        return read(c);
    }

    // Reads until the socket is empty (edge-triggered), moving the connection on. Returns false
    // when it is gone.
    bool read(Connection &c)
    {
        using S = Connection::State;
        char buffer[16384];
        for (;;) {
            if (c.state == S::Working || c.state == S::Writing)
                return true; // the rest waits in the socket until the answer is out
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (c.state == S::Closing)
                    continue; // dropped
                c.in.append(buffer, size_t(n));
                c.lastByte = Clock::now();
                // Never much more than one request's worth of bytes held at once.
                if (c.in.size() - c.pos > size_t(options.maxRequestBytes) + size_t(options.maxHeaderBytes) && !advance(c))
                    return false;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            close(c); // the client closed, or the connection failed
            return false;
        }
        return c.state == S::Closing || advance(c);
    }

    // Moves a connection on as far as the bytes it holds allow. Returns false when it is gone.
    bool advance(Connection &c)
    {
        using S = Connection::State;
        for (;;) {
            if (c.state == S::Idle) {
                while (c.pos < c.in.size() && (c.in[c.pos] == '\r' || c.in[c.pos] == '\n'))
                    ++c.pos;
                if (c.pos == c.in.size())
                    break;
                c.state = S::Head;
                c.started = Clock::now();
                c.deadline = c.started + std::chrono::seconds(options.headerTimeoutSec);
            }
            if (c.state == S::Head) {
                const size_t end = c.in.find("\r\n\r\n", c.pos);
                if (end == std::string::npos) {
                    if (c.in.size() - c.pos > size_t(options.maxHeaderBytes)) {
                        answer(c, FaultResponse(431, QStringLiteral("The request's headers are longer than %1 bytes.")
                                                         .arg(options.maxHeaderBytes)));
                        return false;
                    }
                    break;
                }
                if (end - c.pos > size_t(options.maxHeaderBytes)) {
                    answer(c, FaultResponse(431, QStringLiteral("The request's headers are longer than %1 bytes.").arg(options.maxHeaderBytes)));
                    return false;
                }
                if (c.started.time_since_epoch().count() == 0)
                    c.started = Clock::now();
                const std::string head = c.in.substr(c.pos, end - c.pos);
                c.pos = end + 4;
                if (!startBody(c, head))
                    return false;
                continue;
            }
            if (c.state == S::Body) {
                if (!readBody(c))
                    return false;
                if (c.state == S::Body)
                    break;
                continue;
            }
            break; // Working, Writing, Closing
        }
        // What was consumed goes; a large buffer is not kept for the next request.
        if (c.pos > 0) {
            c.in.erase(0, c.pos);
            c.pos = 0;
        }
        if (c.in.empty() && c.in.capacity() > 65536)
            std::string().swap(c.in);
        return true;
    }

    bool startBody(Connection &c, const std::string &head)
    {
        c.request = HttpRequest();
        c.request.peer = c.peer;
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t sp1 = requestLine.find(' ');
        const size_t sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1 || requestLine.compare(sp2 + 1, 7, "HTTP/1.") != 0
            || requestLine.size() != sp2 + 9) {
            answer(c, FaultResponse(400, QStringLiteral("The request line is not HTTP/1.x.")));
            return false;
        }
        c.request.method = requestLine.substr(0, sp1);
        c.request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        c.request.minorVersion = requestLine.back() == '0' ? 0 : 1;
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == 0 || colon == std::string::npos || line[0] == ' ' || line[0] == '\t'
                || line.find_first_of(" \t") < colon) {
                answer(c, FaultResponse(400, QStringLiteral("A header line of the request is malformed.")));
                return false;
            }
            c.request.headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }

        // Header names and their values' keywords compare without regard to case.
        const std::string connection = Lower(c.request.header("connection"));
        c.keepAlive = c.request.minorVersion == 1 ? connection.find("close") == std::string::npos
                                                   : connection.find("keep-alive") != std::string::npos;
        std::string transfer, length;
        int lengths = 0;
        for (const auto &[name, value] : c.request.headers) {
            if (name == "transfer-encoding")
                transfer += (transfer.empty() ? "" : ",") + Lower(value);
            else if (name == "content-length") {
                if (lengths++ && value != length) {
                    answer(c, FaultResponse(400, QStringLiteral("The request states two lengths.")));
                    return false;
                }
                length = value;
            }
        }
        c.chunked = false;
        c.contentLength = 0;
        if (!transfer.empty()) {
            if (lengths) {
                answer(c, FaultResponse(400, QStringLiteral("The request states both a length and a transfer coding.")));
                return false;
            }
            if (Trim(transfer) != "chunked") {
                answer(c, FaultResponse(501, QStringLiteral("Only the chunked transfer coding is understood.")));
                return false;
            }
            c.chunked = true;
            c.chunk = Connection::Chunk::Size;
            c.trailerBytes = 0;
        } else if (lengths) {
            if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) {
                answer(c, FaultResponse(400, QStringLiteral("The request's length is not a number.")));
                return false;
            }
            c.contentLength = std::stoull(length);
        } else if (c.request.method == "POST") {
            answer(c, FaultResponse(411, QStringLiteral("The request must state its length.")));
            return false;
        }
        if (c.contentLength > quint64(options.maxRequestBytes)) {
            answer(c, FaultResponse(413, QStringLiteral("The request is larger than %1 bytes and was refused.").arg(options.maxRequestBytes)));
            return false;
        }
        if ((c.chunked || c.contentLength > 0) && Lower(c.request.header("expect")) == "100-continue"
            && c.pos == c.in.size()) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        c.state = Connection::State::Body;
        c.deadline = Clock::now() + std::chrono::seconds(options.bodyTimeoutSec);
        return true;
    }

    bool tooLarge(Connection &c)
    {
        answer(c, FaultResponse(413, QStringLiteral("The request is larger than %1 bytes and was refused.").arg(options.maxRequestBytes)));
        return false;
    }

    // Takes in what there is of the body; the whole request goes to a worker once it is there.
    bool readBody(Connection &c)
    {
        std::string &body = c.request.body;
        if (!c.chunked) {
            if (c.in.size() - c.pos < c.contentLength)
                return true;
            body.assign(c.in, c.pos, size_t(c.contentLength));
            c.pos += size_t(c.contentLength);
            dispatch(c);
            return true;
        }
        using K = Connection::Chunk;
        for (;;) {
            if (c.chunk == K::Data) {
                const size_t take = size_t(std::min<quint64>(c.chunkLeft, c.in.size() - c.pos));
                body.append(c.in, c.pos, take);
                c.pos += take;
                c.chunkLeft -= take;
                if (c.chunkLeft > 0)
                    return true;
                c.chunk = K::DataEnd;
            }
            const size_t eol = c.in.find("\r\n", c.pos);
            if (eol == std::string::npos) {
                if (c.in.size() - c.pos > 1024) {
                    answer(c, FaultResponse(400, QStringLiteral("A chunk of the request is malformed.")));
                    return false;
                }
                return true;
            }
            const std::string line = c.in.substr(c.pos, eol - c.pos);
            c.pos = eol + 2;
            if (c.chunk == K::DataEnd) {
                if (!line.empty()) {
                    answer(c, FaultResponse(400, QStringLiteral("A chunk of the request is longer than it said.")));
                    return false;
                }
                c.chunk = K::Size;
                continue;
            }
            if (c.chunk == K::Trailer) {
                c.trailerBytes += line.size() + 2;
                if (c.trailerBytes > size_t(options.maxHeaderBytes)) {
                    answer(c, FaultResponse(431, QStringLiteral("The request's trailer is too long.")));
                    return false;
                }
                if (line.empty()) {
                    dispatch(c);
                    return true;
                }
                continue;
            }
            // A chunk's size in hex, perhaps with extensions after ';'.
            const std::string size = Trim(line.substr(0, line.find(';')));
            if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                answer(c, FaultResponse(400, QStringLiteral("A chunk of the request is malformed.")));
                return false;
            }
            const quint64 n = std::stoull(size, nullptr, 16);
            if (n > quint64(options.maxRequestBytes) - body.size())
                return tooLarge(c);
            if (n == 0) {
                c.chunk = K::Trailer;
                continue;
            }
            c.chunkLeft = n;
            c.chunk = K::Data;
        }
    }

    void dispatch(Connection &c)
    {
        c.state = Connection::State::Working;
        const quint64 id = c.id;
        const int fd = c.fd;
        const bool lastOne = !c.keepAlive || c.served + 1 >= options.keepAliveMaxCount;
        auto request = std::make_shared<HttpRequest>(std::move(c.request));
        c.request = HttpRequest();
        c.request.method = request->method;
        c.request.target = request->target;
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
            a.out = Serialize(a.response, a.close);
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
        const auto now = Clock::now();
        std::vector<quint64> late;
        for (auto &[id, c] : connections) {
            using S = Connection::State;
            if (c.state == S::Working)
                continue;
            const bool stalled = (c.state == S::Head || c.state == S::Body)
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
    , m_handler(handler)
    , m_storage(storage)
    , m_options(options)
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
    HttpResponse r;
    const std::string target = request.target;
    const size_t query = target.find('?');
    const std::string path = target.substr(0, query);
    if (!m_updates.isEmpty() && request.method == "GET" && ServeUpdateFile(m_updates, path, r))
        return r;
    if (path != contract::kServicePath) {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = QStringLiteral("HTTP 404: the service is at %1\n").arg(QLatin1String(contract::kServicePath)).toStdString();
        return r;
    }
    if (request.method == "POST") {
        // The caller: the connection's address, or behind a trusted reverse proxy the last
        // address that proxy added to X-Forwarded-For.
        QString caller = CallerAddress(QString::fromStdString(request.peer));
        if (m_options.trustedProxies.contains(caller)) {
            const std::string forwarded = request.header("x-forwarded-for");
            const QString last = QString::fromStdString(forwarded.substr(forwarded.rfind(',') + 1)).trimmed();
            if (!QHostAddress(last).isNull())
                caller = CallerAddress(last);
        }
        const SoapReply reply = m_handler.handle(QByteArray::fromRawData(request.body.data(), qsizetype(request.body.size())),
                                                 caller, QString::fromStdString(request.header("soapaction")));
        r.status = reply.status;
        r.operation = reply.operation.left(64).toStdString();
        r.body = Utf8(reply.body);
        return r;
    }
    if (request.method == "GET") {
        // "?wsdl" in any case, with or without a value.
        bool wsdl = false;
        if (query != std::string::npos) {
            for (const QString &p : QString::fromStdString(target.substr(query + 1)).split(u'&')) {
                if (p.section(u'=', 0, 0).compare(QLatin1String("wsdl"), Qt::CaseInsensitive) == 0)
                    wsdl = true;
            }
        }
        if (!wsdl) {
            r.contentType = "text/plain; charset=utf-8";
            r.body = "Veloqua central service. Its description is at ?wsdl.\n";
            return r;
        }
        QString endpoint = m_options.publicUrl;
        if (endpoint.isEmpty()) {
            // Only a plain host[:port] from the Host header; anything else gives loopback.
            QString host = QString::fromStdString(request.header("host"));
            static const QRegularExpression plain(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$"));
            if (!plain.match(host).hasMatch())
                host = QStringLiteral("127.0.0.1");
            endpoint = QStringLiteral("http://%1%2").arg(host, QLatin1String(contract::kServicePath));
        }
        r.operation = "wsdl";
        r.body = Utf8(ServiceHandler::Wsdl(endpoint));
        return r;
    }
    r.status = 405;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "HTTP 405: the service takes POST (SOAP) and GET (its description)\n";
    return r;
}

} // namespace vq::server
