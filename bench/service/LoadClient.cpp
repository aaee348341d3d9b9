/*
 * Drives the service over raw loopback TCP sockets for the benchmarks. RunLoad keeps one thread
 * per connection posting requests and merges their latencies into a rate and percentiles.
 * KeptConnection posts one request at a time and tries once more on a new socket when the service
 * closes the old one. Call makes a single call on a closed connection and cuts out the text of its
 * result. Connect and ReadResponse serve both RunLoad and KeptConnection, and ReadResponse takes
 * one response from a per-connection buffer that may already hold bytes of the next.
 */
#include "LoadClient.h"

#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 when the connect fails. TCP_NODELAY sends each small request at once. SO_RCVTIMEO
// makes recv fail after timeoutSeconds without data, which ReadResponse reports as -1.
int Connect(int port, int timeoutSeconds = 10)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads one response; returns its status, or -1.
int ReadResponse(int fd, QByteArray &buffer)
{
    for (;;) {
        // The loop first checks whether the buffer already holds a complete header and body, and
        // only reads more when it does not.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            qsizetype length = 0;
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype cl = head.indexOf("content-length:");
            if (cl >= 0)
                length = head.mid(cl + 15, head.indexOf('\r', cl) - cl - 15).trimmed().toLongLong();
            if (buffer.size() >= end + 4 + length) {
                // In "HTTP/1.1 200 OK" the status sits at bytes 9 to 11.
                const int status = buffer.mid(9, 3).toInt();
                // Only this response is removed, so any bytes that follow stay in the buffer for
                // the next call.
                buffer.remove(0, end + 4 + length);
                return status;
            }
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed the connection; a negative result is an error or the receive
        // timeout.
        if (n <= 0)
            return -1;
        buffer.append(chunk, n);
    }
}

} // namespace

LoadResult RunLoad(int port, const QByteArray &path, int connections, double seconds,
                   const std::function<QByteArray(int, long)> &makeBody)
{
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> errors{0};
    std::atomic<long> total{0};
    const Clock::time_point start = Clock::now();
    // Requests already sent when the deadline passes still finish, so a run can last slightly
    // longer than seconds.
    const Clock::time_point end = start + std::chrono::microseconds(qint64(seconds * 1e6));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            int fd = Connect(port);
            QByteArray buffer;
            long n = 0;
            // A thread stops at the deadline, or when a connect fails and fd is -1.
            while (fd >= 0 && Clock::now() < end) {
                const QByteArray body = makeBody(c, n++);
                const QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                const Clock::time_point t0 = Clock::now();
                // A short or failed send counts as an error and ends this thread's loop.
                if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
                    ++errors;
                    break;
                }
                const int status = ReadResponse(fd, buffer);
                // Every answer is timed, including non-200 ones, which also count as errors.
                if (status >= 0)
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (status >= 0 && status != 200)
                    ++errors;
                if (status < 0) { // the server ended the kept-alive connection: open a new one
                    ::close(fd);
                    buffer.clear();
                    fd = Connect(port);
                }
            }
            if (fd >= 0)
                ::close(fd);
            // total counts answers received, not successes. Each thread adds its latencies under
            // the lock only once, at its end.
            total += long(mine.size());
            std::lock_guard<std::mutex> lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread &t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    LoadResult r;
    r.requests = total;
    r.errors = errors;
    // The rate divides by the full wall time, which includes connecting and joining the threads.
    r.requestsPerSecond = double(total) / elapsed;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // p99 takes the index floor(size*0.99) capped at the last element: 1000 latencies give
        // index 990, and 50 give index 49.
        r.p50Ms = latencies[latencies.size() / 2];
        r.p99Ms = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];
    }
    return r;
}

KeptConnection::KeptConnection(int port, int timeoutSeconds)
    : m_port(port)
    , m_timeoutSeconds(timeoutSeconds)
{
}

KeptConnection::~KeptConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int KeptConnection::post(const QByteArray &body, double *ms)
{
    const QByteArray request = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const Clock::time_point t0 = Clock::now();
    // The first attempt uses the kept socket and the second a new one. t0 is taken before the
    // loop, so a retry's time counts in *ms.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0) {
            m_fd = Connect(m_port, m_timeoutSeconds);
            m_buffer.clear();
            if (m_fd < 0)
                break;
        }
        int status = -1;
        // A short send leaves status at -1 and leads to a reconnect, like a closed connection.
        if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size())
            status = ReadResponse(m_fd, m_buffer);
        if (status >= 0) {
            *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            return status;
        }
        ::close(m_fd); // the service ended the kept-alive connection: once more on a new one
        m_fd = -1;
    }
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return -1;
}

QByteArray Soap(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + inner
           + "</soap:Body></soap:Envelope>";
}

QByteArray Call(int port, const QByteArray &operation, const QByteArray &inner)
{
    // With Connection: close the service ends the connection after its answer, so reading until
    // recv returns 0 collects the whole response. No receive timeout is set on this socket.
    const QByteArray body = Soap("<" + operation + " " + kNs + ">" + inner + "</" + operation + ">");
    const QByteArray request = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[8192];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
    }
    ::close(fd);
    const QByteArray open = "<" + operation + "Result>";
    const qsizetype at = answer.indexOf(open);
    // The result is the text between the result's opening tag and the next '<':
    // "<SaveUserResult>17</SaveUserResult>" gives "17". It is empty when the tag is missing.
    return at < 0 ? QByteArray() : answer.mid(at + open.size(), answer.indexOf('<', at + open.size()) - at - open.size());
}

int WaitForServicePort(QProcess &process, const QString &what)
{
    QByteArray log;
    static const QRegularExpression re(QStringLiteral("listening on http://127.0.0.1:(\\d+)/"));
    // The loop tries 200 times, each waiting up to 100 ms on standard error, about 20 s in all.
    for (int i = 0; i < 200; ++i) {
        process.waitForReadyRead(100);
        log += process.readAllStandardError();
        const auto m = re.match(QString::fromLocal8Bit(log));
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    std::fprintf(stderr, "%s did not start: %s\n", qPrintable(what), log.constData());
    return 0;
}

QString OptionValue(const QStringList &arguments, const char *name, const QString &fallback)
{
    // The first exact match counts. A name given as the last argument, with nothing after it,
    // gives the fallback.
    const qsizetype i = arguments.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < arguments.size() ? arguments.at(i + 1) : fallback;
}

} // namespace vq::bench
