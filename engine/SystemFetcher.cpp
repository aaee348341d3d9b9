#include "SystemFetcher.h"

#include "MemoryStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vq {

namespace {

// A server: scheme, host and port (the key of proxy answers and of the sizes of last files).
QString ServerKey(const QUrl &url)
{
    return url.scheme() + u' ' + url.host() + u' ' + QString::number(url.port(-1));
}

// The desktop's proxy settings. Looking them up costs a round trip to libproxy's thread and a
// few files read, which on a page of a few hundred small images was a good part of each
// download's time: an answer is kept for a while for the same scheme, host and port.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    static constexpr qint64 kKeepMs = 30000;

    explicit SystemProxyFactory(bool buffered) : m_buffered(buffered) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString key = ServerKey(query.url());
        auto it = m_answers.constFind(key);
        if (it != m_answers.constEnd() && m_clock.isValid() && m_clock.elapsed() - it->at < kKeepMs)
            return it->proxies;
        if (!m_clock.isValid())
            m_clock.start();
        if (m_answers.size() > 64)
            m_answers.clear();
        const QList<QNetworkProxy> proxies = buffered(systemProxyForQuery(query), query);
        m_answers.insert(key, Answer{proxies, m_clock.elapsed()});
        return proxies;
    }

private:
    // For a connection without any proxy Qt reads the status line and the headers one byte per
    // system call (about 250 per response), and the body in pieces as large as have arrived.
    // Given as the application's default proxy (none here: the same direct connection) it reads
    // through a buffer of 64 KiB instead: the headers in one call, the body in pieces of at most
    // 64 KiB, each one more round trip to the application's thread. The first is much cheaper
    // for small files, the second for large ones. Qt keeps connections by scheme, host and port
    // alone, so the two kinds need managers (and network threads) of their own.
    QList<QNetworkProxy> buffered(const QList<QNetworkProxy> &proxies, const QNetworkProxyQuery &query) const
    {
        if (!m_buffered || proxies.size() != 1 || proxies.constFirst().type() != QNetworkProxy::NoProxy)
            return proxies;
        const QList<QNetworkProxy> application = proxyForQuery(query);
        if (application.size() != 1 || application.constFirst().type() != QNetworkProxy::NoProxy)
            return proxies;
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }

    struct Answer {
        QList<QNetworkProxy> proxies;
        qint64 at = 0;
    };
    QHash<QString, Answer> m_answers;
    QElapsedTimer m_clock;
    const bool m_buffered;
};

// The request every download sends, to the address given.
QNetworkRequest BaseRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Veloqua/1.0"));
    // A fresh copy from the origin server, never one from a cache on the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setRawHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
    // Redirections are followed by the engine itself, counted as the built-in client counts them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No connection is reused between downloads.
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    // The bytes counted are those that crossed the network, as with the built-in engine: no
    // compression asked for. Left unset, Qt offers gzip, deflate and more and hands on the
    // decoded body; given here, Qt decodes nothing, not even a body a server compresses anyway.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    return request;
}

// The Host header of an address: its host, in brackets when it is an IPv6 address, and the port
// when the address names one.
QByteArray HostHeader(const QUrl &url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (url.port() != -1)
        host += u':' + QString::number(url.port());
    return host.toLatin1();
}

QAbstractSocket::NetworkLayerProtocol ProtocolOf(TIpVersion version)
{
    return version == TIpVersion::V4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
}

QString VersionName(TIpVersion version)
{
    return version == TIpVersion::V4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Certificates of the file named by SSL_CERT_FILE are trusted too, as OpenSSL's own lookup and
// the built-in client trust them (Qt reads only the system's certificate folders).
void TrustCertificateFileOfTheEnvironment()
{
    static QString applied;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty() || file == applied)
        return;
    applied = file;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.addCaCertificates(file))
        QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace

void SetNoDelayOnTcpSockets()
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    const int own = ::dirfd(fds);
    while (const dirent *entry = ::readdir(fds)) {
        bool ok = false;
        const int fd = QByteArrayView(entry->d_name).toInt(&ok);
        if (!ok || fd <= 2 || fd == own)
            continue;
        int protocol = 0;
        socklen_t length = sizeof protocol;
        if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
            continue;
        int on = 0;
        length = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on)
            continue;
        on = 1; // also sends at once what Nagle's algorithm holds back
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::closedir(fds);
}

TSystemFetcher::TSystemFetcher(QObject *parent)
    : TPageFetcher(parent)
{
    TrustCertificateFileOfTheEnvironment();
    for (QNetworkAccessManager *manager : {&m_manager, &m_bufferedManager}) {
        manager->setProxyFactory(new SystemProxyFactory(manager == &m_bufferedManager)); // owned by the manager
        manager->setCache(nullptr);
        manager->setAutoDeleteReplies(false);
    }
    // The desktop's proxy settings are loaded on the first query; let that not be part of the
    // first download's time.
    QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://localhost/"))));
}

TSystemFetcher::~TSystemFetcher()
{
    if (m_reply) {
        m_reply->abort();
        delete m_reply;
    }
}

void TSystemFetcher::Abort()
{
    if (!m_reply && !m_loop)
        return;
    m_aborted = true;
    if (m_loop)
        m_loop->quit();
}

void TSystemFetcher::wait()
{
    // The reply's signals quit the loop (connected once per download in Fetch); only the
    // application ending makes it return otherwise.
    m_woken = false;
    m_loop->exec();
    if (!m_woken && !m_aborted) {
        m_applicationEnding = true;
        m_aborted = true;
    }
}

bool TSystemFetcher::fresh(const Moments &at) const
{
    return std::min<std::int64_t>(m_waits.BusyForUs(), nowUs() - at.requested) <= kFreshUs;
}

std::int64_t TSystemFetcher::nowUs() const
{
    return m_clock.nsecsElapsed() / 1000;
}

bool TSystemFetcher::waitedSince(Moments &at)
{
    const quint64 waits = m_waits.Count();
    const bool waited = waits != at.mark;
    at.mark = waits;
    return waited;
}

bool TSystemFetcher::Fetch(const QString &address, TMemoryStream &stream)
{
    m_applicationEnding = false;
    m_aborted = false;
    m_fetchStatus = TFetchStatus{};
    const QUrl url = AddressToUrl(address);
    if (!url.isValid()) {
        m_fetchStatus.error = QStringLiteral("not an http or https address");
        return false;
    }
    m_fetchStatus.url = url;
    m_clock.start();

    // One event loop for the whole download: each reply's signals quit it (see wait).
    QEventLoop loop;
    m_loop = &loop;
    const auto noLoop = qScopeGuard([this] { m_loop = nullptr; });
    auto wake = [this, &loop] {
        m_woken = true;
        loop.quit();
    };

    // With an IP version chosen, the host is looked up here and the request goes to an address
    // of that version (Qt Network has no such choice of its own). Redirections are followed
    // here, each one looked up the same way and with its own Host header: at most
    // kMaxRedirects, never from https to http, their bodies not counted.
    QUrl target = url;
    QNetworkReply *reply = nullptr;
    Moments when;
    bool small = false;
    for (int redirects = 0;; ++redirects) {
        when = Moments{};
        const auto last = m_lastSize.constFind(ServerKey(target));
        small = last != m_lastSize.constEnd() && *last < kBufferedBelow;
        reply = send(target, when, small ? m_bufferedManager : m_manager);
        if (!reply)
            return false;
        m_reply = reply;
        connect(reply, &QNetworkReply::readyRead, &loop, wake);
        connect(reply, &QNetworkReply::metaDataChanged, &loop, wake);
        connect(reply, &QNetworkReply::finished, &loop, wake);
        // What Qt may hold ahead of the reads: bounded for a large body. (Each read of a reply
        // with a bound sends a message to Qt's network thread, so a file expected to be small
        // gets its bound only when the headers say otherwise.)
        if (!small)
            reply->setReadBufferSize(kReadBuffer);
        // Opening: wait for the response headers (or the failure to get any).
        while (!m_aborted && !reply->isFinished()
               && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            wait();
        }
        const bool opened = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (opened) {
            when.firstByte = nowUs();
            when.firstByteFresh = fresh(when);
            when.firstByteAfterSent = waitedSince(when);
        }
        if (!opened || m_aborted) {
            notePhases(when);
            noteStatus(reply, target);
            reply->abort();
            delete reply;
            return opened;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader(QByteArrayLiteral("Location"));
        if (!IsRedirect(status) || location.isEmpty())
            break;
        when.finished = when.firstByte;
        notePhases(when);
        noteStatus(reply, target);
        reply->abort();
        delete reply;
        const QUrl next = target.resolved(QUrl::fromEncoded(location));
        const QString scheme = next.scheme().toLower();
        if (redirects == kMaxRedirects)
            m_fetchStatus.error = QStringLiteral("Too many redirects");
        else if (scheme != u"http" && scheme != u"https")
            m_fetchStatus.error = QStringLiteral("Redirected to an address that is not http or https");
        else if (target.scheme() == u"https" && scheme == u"http")
            m_fetchStatus.error = QStringLiteral("Insecure redirect");
        if (!m_fetchStatus.error.isEmpty())
            return true; // opened, nothing counted
        target = next;
    }

    stream.Clear();
    // The length is read from the header as received: Qt takes one it cannot read for none.
    const QList<QByteArray> lengths{reply->rawHeader(QByteArrayLiteral("Content-Length"))};
    const bool lengthGiven = reply->hasRawHeader(QByteArrayLiteral("Content-Length"));
    const std::int64_t announced = lengthGiven ? AnnouncedLength(lengths) : -1;
    const bool chunked = reply->rawHeader(QByteArrayLiteral("Transfer-Encoding")).toLower().contains("chunked");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    stream.Expect(announced);
    if (small && (announced < 0 || announced > kReadBuffer))
        reply->setReadBufferSize(kReadBuffer);
    qint64 received = 0;
    // Taken from the reply in large pieces (every read of a reply with a bounded buffer sends a
    // message to Qt's network thread) and handed on in blocks of kBlockSize.
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    while (!m_aborted) {
        if (reply->bytesAvailable() == 0) {
            if (reply->isFinished())
                break;
            wait();
            sinceEvents.restart();
            continue;
        }
        const qint64 n = reply->read(piece.data(), kReadPiece);
        if (n <= 0)
            break;
        for (qint64 at = 0; at < n && !m_aborted; at += kBlockSize) {
            const qint64 length = std::min(kBlockSize, n - at);
            stream.Write(piece.constData() + at, length);
            received += length;
            Q_EMIT DocData(length);
            if (sinceEvents.elapsed() >= m_eventInterval) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
        }
    }
    when.finished = nowUs();
    notePhases(when);
    noteStatus(reply, target);
    // A body shorter than announced, or under a length that is none, is a failure (counted with
    // what arrived), even where the network layer takes the end of the connection for the end
    // of the body.
    // (Said in place of Qt's "Connection closed", as the built-in client says it.)
    if (!m_aborted && lengthGiven && !chunked && status != 204 && status != 304) {
        const QString failure = BodyLengthFailure(lengths, received);
        if (!failure.isEmpty())
            m_fetchStatus.error = failure;
    }
    if (m_lastSize.size() > 256)
        m_lastSize.clear();
    m_lastSize.insert(ServerKey(target), std::max<qint64>(received, announced));
    reply->abort();
    delete reply;
    return true;
}

QNetworkReply *TSystemFetcher::send(const QUrl &url, Moments &at, QNetworkAccessManager &manager)
{
    // A host given as an address needs no lookup; a proxy looks names up itself.
    const QString host = url.host();
    QHostAddress address;
    const bool literal = address.setAddress(host);
    bool proxied = false;
    if (m_ipVersion != TIpVersion::Any && !literal) {
        // Asked of the unbuffered manager's factory: the other one gives a direct connection as
        // the application's default proxy.
        const QList<QNetworkProxy> proxies = m_manager.proxyFactory()->queryProxy(QNetworkProxyQuery(url));
        proxied = !proxies.isEmpty() && proxies.constFirst().type() != QNetworkProxy::NoProxy;
    }
    if (literal) {
        at.lookup = 0;
        if (m_ipVersion != TIpVersion::Any && address.protocol() != ProtocolOf(m_ipVersion)) {
            m_fetchStatus.error = QStringLiteral("%1 is not an %2 address, and only %2 is to be used").arg(host, VersionName(m_ipVersion));
            return nullptr;
        }
    } else if (m_ipVersion != TIpVersion::Any && !proxied) {
        const std::int64_t begin = nowUs();
        QHostInfo info;
        bool answered = false;
        QEventLoop loop;
        QEventLoop *const outer = std::exchange(m_loop, &loop);
        const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &result) {
            info = result;
            answered = true;
            loop.quit();
        });
        if (!answered && !m_aborted)
            loop.exec();
        m_loop = outer;
        if (!answered) {
            QHostInfo::abortHostLookup(id);
            if (!m_aborted)
                m_applicationEnding = true; // only the application ending makes the loop return on its own
            m_aborted = true;
            return nullptr;
        }
        at.lookup = nowUs() - begin;
        if (info.error() != QHostInfo::NoError) {
            m_fetchStatus.error = info.errorString();
            return nullptr;
        }
        address = QHostAddress();
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == ProtocolOf(m_ipVersion)) {
                address = a;
                break;
            }
        }
        if (address.isNull()) {
            m_fetchStatus.error = QStringLiteral("%1 has no %2 address").arg(host, VersionName(m_ipVersion));
            return nullptr;
        }
    }
    if (!address.isNull())
        m_fetchStatus.remoteAddress = address.toString();

    QNetworkRequest request;
    if (m_ipVersion != TIpVersion::Any && !literal && !proxied) {
        // To the address looked up, in the name of the host.
        QUrl direct = url;
        direct.setHost(address.toString());
        request = BaseRequest(direct);
        request.setRawHeader(QByteArrayLiteral("Host"), HostHeader(url));
        request.setPeerVerifyName(host);
        at.direct = true;
    } else {
        request = BaseRequest(url);
    }
    at.connectKnown = literal || at.direct; // else Qt's socket looks the name up while it connects
    at.https = url.scheme() == u"https";
    at.mark = m_waits.Count();
    at.requested = nowUs();
    QNetworkReply *reply = manager.get(request);
    connect(reply, &QNetworkReply::socketStartedConnecting, reply, [this, &at] {
        at.connecting = nowUs();
        at.connectingFresh = fresh(at);
        waitedSince(at);
    });
    connect(reply, &QNetworkReply::requestSent, reply, [this, &at] {
        at.sent = nowUs();
        at.sentFresh = fresh(at);
        at.sentAfterConnecting = waitedSince(at);
    });
    if (at.https) {
        // As soon as the socket is there, and again once the request went (a request written
        // before then goes out at that moment).
        for (auto signal : {&QNetworkReply::socketStartedConnecting, &QNetworkReply::encrypted, &QNetworkReply::requestSent})
            connect(reply, signal, reply, &SetNoDelayOnTcpSockets);
    }
    return reply;
}

void TSystemFetcher::notePhases(const Moments &at)
{
    // A step is given only where both its ends reached this thread fresh, a wait apart (Moments).
    TFetchPhases p;
    p.lookupUs = at.lookup;
    // The time from the socket's start to the request sent is the connection (a request is a
    // single write); over TLS it also holds the handshake, which Qt does not tell apart.
    if (at.connectKnown && !at.https && at.connecting >= 0 && at.sent >= at.connecting && at.connectingFresh
        && at.sentFresh && at.sentAfterConnecting)
        p.connectUs = at.sent - at.connecting;
    if (!at.https && at.sent >= 0)
        p.tlsUs = 0;
    if (at.sent >= 0 && at.firstByte >= at.sent && at.sentFresh && at.firstByteFresh && at.firstByteAfterSent) {
        p.firstByteUs = at.firstByte - at.sent;
        if (at.finished >= at.firstByte)
            p.transferUs = at.finished - at.firstByte;
    }
    m_fetchStatus.phases.Add(p);
}

void TSystemFetcher::noteStatus(QNetworkReply *reply, const QUrl &url)
{
    m_fetchStatus.url = url;
    m_fetchStatus.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_fetchStatus.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // An HTTP error status is a status, not a failure below HTTP; an abort is the caller's.
    const QNetworkReply::NetworkError e = reply->error();
    const bool httpError = (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
                           || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
    if (e != QNetworkReply::NoError && e != QNetworkReply::OperationCanceledError && !(httpError && m_fetchStatus.httpStatus >= 400))
        m_fetchStatus.error = reply->errorString();
}

} // namespace vq
