/*
 * Parses WHOIS server texts and runs one WHOIS exchange per StartQuery over a fresh QTcpSocket.
 * The connect timer runs until the socket connects; after that, the idle timer restarts with every
 * chunk of data. Every outcome (close, socket error, either timer or the size limit) goes through
 * finish. finish acts only while m_socket is set and clears it through Abort before emitting
 * QueryDone, so a second outcome of the same query emits nothing.
 */
#include "WhoisCli.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace vq {

bool ParseWhoisServer(const QString &text, QString &host, quint16 &port)
{
    QString t = text.trimmed();
    // port is set to 43 first, so it holds 43 even when parsing fails later.
    port = 43;
    QString portText;
    // For a bracketed IPv6 address, "[2001:db8::1]:4343" gives host 2001:db8::1 and port 4343, and
    // a missing ']' fails.
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0)
            return false;
        host = t.mid(1, close - 1);
        QString rest = t.mid(close + 1);
        if (rest.startsWith(u':'))
            portText = rest.mid(1);
    } else if (t.count(u':') == 1 || (t.count(u':') > 1 && t.contains(u'/'))) {
        // One colon: host and port. An IPv6 address has more, and then no port.
        const qsizetype slash = t.indexOf(u'/');
        if (slash >= 0)
            t = t.left(slash);
        // After the slash is cut, a colon separates the port only if exactly one remains:
        // "host:4321/" gives port 4321, while "2001:db8::1/x" keeps the whole address as the host.
        const qsizetype colon = t.count(u':') == 1 ? t.indexOf(u':') : -1;
        host = colon < 0 ? t : t.left(colon);
        if (colon >= 0)
            portText = t.mid(colon + 1);
    } else {
        host = t;
    }
    const qsizetype slash = portText.indexOf(u'/');
    if (slash >= 0)
        portText = portText.left(slash);
    if (host.endsWith(u'/'))
        host.chop(1);
    host = host.trimmed();
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint p = portText.toUInt(&ok);
        // Non-digits, 0 or anything above 65535 fail, for example "host:70000".
        if (!ok || p == 0 || p > 65535)
            return false;
        port = quint16(p);
    }
    return !host.isEmpty() && !host.contains(u' ');
}

TWhoisCli::TWhoisCli(QObject *parent)
    : QObject(parent)
{
    m_connectTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    // A connect timeout is an error, while an idle timeout ends with 0 and Cut::Idle and keeps
    // what arrived.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { finish(whoiserr::TimedOut); });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        m_cut = Cut::Idle;
        finish(0);
    });
}

TWhoisCli::~TWhoisCli()
{
    Abort();
}

void TWhoisCli::Abort()
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        // m_socket is cleared and the signals disconnected before abort(), so nothing abort()
        // emits reaches the handlers. deleteLater is used because Abort may run inside one of the
        // socket's own signals.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void TWhoisCli::StartQuery()
{
    Abort();
    WhoisResp.clear();
    m_cut = Cut::None;
    m_peer.clear();
    m_peerPort = 0;
    QString host;
    quint16 port = 43;
    if (!ParseWhoisServer(Host, host, port)) {
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this] { Q_EMIT QueryDone(whoiserr::InvalidServer); });
        return;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer.stop();
        m_peer = m_socket->peerAddress();
        m_peerPort = m_socket->peerPort();
        // The idle limit starts only once connected; resolving and connecting fall under connectMs
        // alone.
        m_idleTimer.start(m_limits.idleMs);
        m_socket->write(Query.toUtf8() + "\r\n");
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &TWhoisCli::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // What is left is read first; if that hit the size limit, finish has already run and
        // m_socket is null.
        onReadyRead();
        if (m_socket)
            finish(0);
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (!m_socket)
            return;
        switch (error) {
        case QAbstractSocket::RemoteHostClosedError:
            // The normal end of an answer (a reset after the answer counts the same).
            if (m_socket->state() != QAbstractSocket::ConnectedState || WhoisResp.size() > 0) {
                onReadyRead();
                if (m_socket)
                    finish(0);
            }
            return;
        case QAbstractSocket::ConnectionRefusedError: finish(whoiserr::ConnectionRefused); return;
        case QAbstractSocket::SocketTimeoutError: finish(whoiserr::TimedOut); return;
        case QAbstractSocket::HostNotFoundError: finish(whoiserr::HostNotFound); return;
        case QAbstractSocket::NetworkError: finish(whoiserr::NetworkUnreachable); return;
        case QAbstractSocket::SocketAccessError: finish(whoiserr::AccessDenied); return;
        case QAbstractSocket::SocketResourceError: finish(whoiserr::NoBuffers); return;
        case QAbstractSocket::SocketAddressNotAvailableError: finish(whoiserr::AddressNotAvailable); return;
        default: finish(whoiserr::Other); return;
        }
    });
    m_connectTimer.start(m_limits.connectMs);
    // With Address set, no name is resolved; otherwise QTcpSocket resolves host within the connect
    // limit.
    if (Address.isNull())
        m_socket->connectToHost(host, port);
    else
        m_socket->connectToHost(Address, port);
}

void TWhoisCli::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    // For example, with 1048576 allowed and 1048000 kept, a 1000-byte chunk keeps 576 bytes and
    // cuts the answer.
    const qint64 room = m_limits.maxAnswer - WhoisResp.size();
    if (data.size() > room) {
        WhoisResp += data.left(room);
        m_cut = Cut::TooLarge;
        finish(0);
        return;
    }
    WhoisResp += data;
    m_idleTimer.start(m_limits.idleMs);
}

void TWhoisCli::finish(int errCode)
{
    // Only the first outcome of a query counts, because Abort clears m_socket before QueryDone.
    if (!m_socket)
        return;
    Abort();
    Q_EMIT QueryDone(errCode);
}

} // namespace vq
