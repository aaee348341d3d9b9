#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

#include <functional>

namespace vq::bench {

struct LoadResult {
    double requestsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int errors = 0;
    long requests = 0;
};

// Keeps `connections` kept-alive HTTP/1.1 connections to 127.0.0.1:port busy with POST
// requests for `seconds`, each connection on a thread of its own; makeBody(n) gives the body of
// the n-th request of a connection. Answers other than 200 count as errors.
LoadResult RunLoad(int port, const QByteArray &path, int connections, double seconds,
                   const std::function<QByteArray(int connection, long n)> &makeBody);

// The SOAP envelope around a body element, and the namespace the service's elements take.
QByteArray Soap(const QByteArray &inner);
inline const QByteArray kNs = "xmlns=\"http://tavistel.invalid/Veloqua/Service1\"";

// One call on a connection of its own; the text of the operation's result element (empty when
// there was none).
QByteArray Call(int port, const QByteArray &operation, const QByteArray &inner);

// One kept-alive connection to 127.0.0.1:port for SOAP requests one at a time (opened again
// when the service ends it).
class KeptConnection
{
public:
    explicit KeptConnection(int port, int timeoutSeconds = 10);
    ~KeptConnection();
    KeptConnection(const KeptConnection &) = delete;
    KeptConnection &operator=(const KeptConnection &) = delete;
    // Posts a SOAP body; returns the answer's status (-1: none) and its time in *ms.
    int post(const QByteArray &body, double *ms);

private:
    int m_port;
    int m_timeoutSeconds;
    int m_fd = -1;
    QByteArray m_buffer;
};

// Waits (up to 20 s) for a started veloqua-service to say where it listens; its port, or 0 after
// printing what it said instead.
int WaitForServicePort(QProcess &process, const QString &what);

// The value after the option `name` in the program's arguments ("--runs 1000"), or `fallback`.
QString OptionValue(const QStringList &arguments, const char *name, const QString &fallback);

} // namespace vq::bench
