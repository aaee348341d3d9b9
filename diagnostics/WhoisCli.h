#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace vq {

// Time and size limits of one WHOIS query.
struct TWhoisQueryLimits {
    int connectMs = 10000;           // to resolve the server and connect
    int idleMs = 10000;              // without data once connected
    qint64 maxAnswer = 1024 * 1024;  // bytes kept of one answer
};

// Splits a WHOIS server text into host and port: "host", "host:port", "[v6-address]:port" or a
// bare IPv6 address; a trailing path ("host:4321/") is ignored. Port 43 when none is given.
// False when no host is left or the port is not a number from 1 to 65535.
bool ParseWhoisServer(const QString &text, QString &host, quint16 &port);

// Winsock-style error codes of a query, so that the report's three error lines read the same
// on every system.
namespace whoiserr {
inline constexpr int ConnectionRefused = 10061;
inline constexpr int TimedOut = 10060;
inline constexpr int HostNotFound = 11001;
inline constexpr int NetworkUnreachable = 10051;
inline constexpr int AccessDenied = 10013;
inline constexpr int NoBuffers = 10055;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int InvalidServer = 10022; // a server text that names no host or port
inline constexpr int Other = 10050;
} // namespace whoiserr

// A WHOIS client: StartQuery clears WhoisResp, connects to Host (port 43 unless the text names
// one), sends Query and CR LF, collects the answer until the server closes the connection and
// then emits QueryDone(0); a failure to resolve, connect or exchange emits QueryDone with an
// error code instead. Every StartQuery ends in one QueryDone. An answer that stops because of a
// limit still ends with 0; cut() says why it stopped early.
class TWhoisCli : public QObject
{
    Q_OBJECT
public:
    enum class Cut { None, Idle, TooLarge };

    explicit TWhoisCli(QObject *parent = nullptr);
    ~TWhoisCli() override;

    QString Host;
    QString Query;
    QByteArray WhoisResp;
    // When set, the query connects to this address (with Host's port) and Host only names it.
    QHostAddress Address;

    void setLimits(const TWhoisQueryLimits &limits) { m_limits = limits; }
    const TWhoisQueryLimits &limits() const { return m_limits; }

    void StartQuery();
    // Ends a running query without a QueryDone.
    void Abort();
    bool isRunning() const { return m_socket != nullptr; }
    Cut cut() const { return m_cut; }
    // The address and port the last query was connected to (null before a connection).
    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }

Q_SIGNALS:
    void QueryDone(int errCode);

private:
    void finish(int errCode);
    void onReadyRead();

    TWhoisQueryLimits m_limits;
    QTcpSocket *m_socket = nullptr;
    QTimer m_connectTimer;
    QTimer m_idleTimer;
    Cut m_cut = Cut::None;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
};

} // namespace vq
