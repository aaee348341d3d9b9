// An ordinary client's GetIPAddress calls (a new connection each, one every 20 ms) while
// slow senders hold connections to the reference service, each sending one header byte every
// 3 s from one of eight loopback addresses and connecting again whenever the service drops
// it. Prints p50/p99/max and failures with and without the slow senders; the peer is the same
// client against the same service without them (and, with --baseline, another build of the
// service measured in the same run). Also the plain rate of GetIPAddress on 8 and 32
// kept-alive connections, the cost of the HTTP side alone.
//
//   bench_slow_clients [--senders N] [--seconds S] [--baseline PATH-TO-veloqua-service]
#include "LoadClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One GetIPAddress SOAP envelope, sent wrapped in a one-off HTTP request by OneCall and as the
// body of every kept-alive request at the end of main.
const QByteArray kCall =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<GetIPAddress xmlns=\"http://tavistel.invalid/Veloqua/Service1\"/></soap:Body></soap:Envelope>";

// Opens a TCP socket to the loopback port, bound first to the source address from when one is
// given; -1 when the connect fails outright.
int Connect(int port, const char *from, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (from) {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&b), sizeof b);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Blocking sockets get 5 s send and receive timeouts, so a call the service never answers
    // fails after 5 s instead of hanging.
    if (blocking) {
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    // A non-blocking connect usually returns EINPROGRESS; the socket is still returned, and its
    // outcome shows up later in recv and send (ENOTCONN while pending).
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One call on a new connection; its time in ms, or -1 when it failed (no answer within 5 s,
// refused, not 200).
double OneCall(int port)
{
    // The clock starts before connecting, so time spent waiting for the service to accept counts
    // in the call's time.
    const auto start = Clock::now();
    const int fd = Connect(port, nullptr, true);
    if (fd < 0)
        return -1;
    // Connection: close lets the service end the connection after the answer; the read loop below
    // also stops as soon as the envelope's end tag has arrived.
    const QByteArray request = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                               "Connection: close\r\nContent-Length: "
                               + QByteArray::number(kCall.size()) + "\r\n\r\n" + kCall;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return -1;
    }
    QByteArray answer;
    char buffer[8192];
    // Ends on the end tag, on end of file, or on an error, which includes the 5 s receive timeout.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
        if (answer.contains("</soap:Envelope>"))
            break;
    }
    ::close(fd);
    if (!answer.startsWith("HTTP/1.1 200") || !answer.contains("127.0.0.1"))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    int calls = 0, failures = 0;
};

// Calls follow one another, each on a new connection with 20 ms of sleep after it; a failure is
// recorded as 5000 ms, the timeout, so failures push up p99 and max.
Figures Ordinary(int port, double seconds)
{
    std::vector<double> times;
    Figures f;
    const auto end = Clock::now() + std::chrono::milliseconds(qint64(seconds * 1000));
    while (Clock::now() < end) {
        const double ms = OneCall(port);
        ++f.calls;
        if (ms < 0) {
            ++f.failures;
            times.push_back(5000);
        } else {
            times.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        f.p50 = times[times.size() / 2];
        // Index of p99: with 100 times it is min(99, 99), the maximum; with 250 times it is 247.
        f.p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
        f.max = times.back();
    }
    return f;
}

// Slow senders on one thread: one byte to each every 3 s, a new connection for each dropped one.
class SlowSenders
{
public:
    // m_thread is declared last, so it starts only after the port, count and atomics are set up.
    SlowSenders(int port, int count)
        : m_port(port)
        , m_count(count)
        , m_thread([this] { run(); })
    {
    }
    // run sees m_stop within one 100 ms sleep slice, closes its sockets and returns before join.
    ~SlowSenders()
    {
        m_stop = true;
        m_thread.join();
    }
    int reconnects() const { return m_reconnects; }
    int open() const { return m_open; }

private:
    void run()
    {
        static const char *kFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                      "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
        // A request line and headers never ended by a blank line, with a 4000-byte header value;
        // the byte sent next is sent modulo its size, so it starts over after the whole head has
        // gone out.
        const QByteArray head = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(4000, 'x');
        // fds[i] is sender i's socket (-1 when its connect failed); sent[i] is how many head bytes
        // it has sent since it last connected.
        std::vector<int> fds(size_t(m_count), -1);
        std::vector<size_t> sent(size_t(m_count), 0);
        for (int i = 0; i < m_count; ++i)
            fds[size_t(i)] = Connect(m_port, kFrom[i % 8], false);
        while (!m_stop) {
            int open = 0;
            for (int i = 0; i < m_count; ++i) {
                int &fd = fds[size_t(i)];
                char c;
                // A connection the service closed reads as end of file (or fails).
                const ssize_t r = fd < 0 ? 0 : ::recv(fd, &c, 1, MSG_DONTWAIT);
                // Alive means recv found nothing waiting (EAGAIN/EWOULDBLOCK), a connect still
                // pending (ENOTCONN), or a byte from the service, which is discarded; 0 is end of
                // file. A socket of -1 reads as 0, so a failed connect is retried on every pass.
                bool alive = fd >= 0 && (r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)));
                if (alive) {
                    // One byte per sender per pass; a full buffer or a pending connect keeps the
                    // connection without advancing, any other failure drops it.
                    const ssize_t n = ::send(fd, head.constData() + sent[size_t(i)] % size_t(head.size()), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n == 1)
                        ++sent[size_t(i)];
                    else if (!(n < 0 && (errno == EAGAIN || errno == ENOTCONN)))
                        alive = false;
                }
                // The replacement starts the head from its first byte; the reconnect is counted
                // even when the new connect fails.
                if (!alive) {
                    if (fd >= 0)
                        ::close(fd);
                    fd = Connect(m_port, kFrom[i % 8], false);
                    sent[size_t(i)] = 0;
                    ++m_reconnects;
                }
                open += fd >= 0 ? 1 : 0;
            }
            m_open = open;
            // Thirty 100 ms slices make the 3 s between passes while a stop is noticed within
            // about 100 ms.
            for (int t = 0; t < 30 && !m_stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    int m_port;
    int m_count;
    // Atomic because main reads reconnects and open from its own thread while run writes them.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reconnects{0};
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

struct Service {
    QProcess process;
    int port = 0;
    bool start(const QString &program, const QString &database, const QString &seed)
    {
        process.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), database,
                                QStringLiteral("--seed"), seed, QStringLiteral("--no-request-log")});
        port = vq::bench::WaitForServicePort(process, program);
        return port != 0;
    }
    // Ends the service with SIGKILL and waits up to 10 s; its database is not read afterwards.
    ~Service()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }
};

void Print(const char *what, const Figures &f)
{
    std::printf("%-46s %6d calls %8.1f ms p50 %8.1f ms p99 %8.1f ms max %5d failed\n", what, f.calls, f.p50, f.p99, f.max, f.failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &def) { return vq::bench::OptionValue(args, name, def); };
    // Defaults: 256 slow senders and 20 s per figure with them, half that for the client alone.
    const int senders = option("--senders", QStringLiteral("256")).toInt();
    const double seconds = option("--seconds", QStringLiteral("20")).toDouble();
    const QString baseline = option("--baseline", QString());

    QTemporaryDir dir;
    const QString seed = dir.filePath(QStringLiteral("seed.json"));
    QFile f(seed);
    f.open(QIODevice::WriteOnly);
    f.write(R"({"sites": ["http://127.0.0.1:9/"], "isps": ["ISP"], "connectionTypes": ["DSL"]})");
    f.close();

    QList<QPair<QString, QString>> services = {{QStringLiteral("this build"), QCoreApplication::applicationDirPath() + QStringLiteral("/veloqua-service")}};
    if (!baseline.isEmpty())
        services.append({QStringLiteral("baseline"), baseline});
    std::printf("%d slow senders (one header byte every 3 s, from 8 addresses), %.0f s per figure\n", senders, seconds);
    int n = 0;
    for (const auto &[label, program] : services) {
        Service service;
        if (!service.start(program, dir.filePath(QStringLiteral("db%1.sqlite").arg(++n)), seed))
            return 1;
        const Figures alone = Ordinary(service.port, seconds / 2);
        Print(qPrintable(label + QStringLiteral(": ordinary client alone")), alone);
        Figures attacked;
        int reconnects = 0, open = 0;
        {
            SlowSenders slow(service.port, senders);
            // The 2 s let the senders connect and send their first bytes before the ordinary
            // client is timed.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            attacked = Ordinary(service.port, seconds);
            reconnects = slow.reconnects();
            open = slow.open();
        }
        Print(qPrintable(label + QStringLiteral(": with slow senders")), attacked);
        // The 0.01 ms floor avoids dividing by zero: a p99 of 40 ms with the senders against 2 ms
        // alone prints 20.0.
        std::printf("%-46s p99 with / p99 alone = %.1f; slow senders open at the end %d, reconnected %d times\n", "",
                    attacked.p99 / std::max(0.01, alone.p99), open, reconnects);
        // Measured after the slow senders are gone, for a fixed 3 s rather than --seconds; each
        // request is the bare envelope, whatever its connection and count.
        for (int connections : {8, 32}) {
            const QByteArray request = kCall;
            const vq::bench::LoadResult r = vq::bench::RunLoad(service.port, "/Veloqua/wsVeloqua.asmx", connections, 3,
                                                               [&](int, long) { return request; });
            std::printf("%-46s %8.0f req/s %8.2f ms p50 %8.2f ms p99 %5d errors\n",
                        qPrintable(label + QStringLiteral(": GetIPAddress, %1 kept-alive").arg(connections)), r.requestsPerSecond,
                        r.p50Ms, r.p99Ms, r.errors);
        }
    }
    return 0;
}
