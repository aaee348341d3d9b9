#include "SystemFetcher.h"

#include "MemoryStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>

namespace vq {

namespace {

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
        const QUrl url = query.url();
        const QString key = url.scheme() + u' ' + url.host() + u' ' + QString::number(url.port(-1));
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

} // namespace

TSystemFetcher::TSystemFetcher(QObject *parent)
    : TPageFetcher(parent)
{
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
    if (!m_reply)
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

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Veloqua/1.0"));
    // A fresh copy from the origin server, never one from a cache on the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setRawHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // No connection is reused between downloads.
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));

    const QString server = url.scheme() + u' ' + url.host() + u' ' + QString::number(url.port(-1));
    const auto last = m_lastSize.constFind(server);
    const bool small = last != m_lastSize.constEnd() && *last < kBufferedBelow;

    QNetworkReply *reply = (small ? m_bufferedManager : m_manager).get(request);
    m_reply = reply;
    // What Qt may hold ahead of the reads: bounded for a large body. (Each read of a reply with
    // a bound sends a message to Qt's network thread, so a file expected to be small gets its
    // bound only when the headers say otherwise.)
    if (!small)
        reply->setReadBufferSize(kReadBuffer);
    QEventLoop loop;
    m_loop = &loop;
    const auto noLoop = qScopeGuard([this] { m_loop = nullptr; });
    auto wake = [this, &loop] {
        m_woken = true;
        loop.quit();
    };
    connect(reply, &QNetworkReply::readyRead, &loop, wake);
    connect(reply, &QNetworkReply::metaDataChanged, &loop, wake);
    connect(reply, &QNetworkReply::finished, &loop, wake);

    // Opening: wait for the response headers (or the failure to get any).
    while (!m_aborted && !reply->isFinished()
           && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        wait();
    }
    const bool opened = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!opened || m_aborted) {
        noteStatus(reply);
        reply->abort();
        delete reply;
        return opened;
    }

    stream.Clear();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    stream.Expect(announced.toLongLong());
    if (small && (!announced.isValid() || announced.toLongLong() > kReadBuffer))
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
    noteStatus(reply);
    // A connection that ends before the announced length is a failure, even where the network
    // layer takes the end of the connection for the end of the body.
    if (!m_aborted && m_fetchStatus.error.isEmpty() && announced.isValid() && received < announced.toLongLong())
        m_fetchStatus.error = QStringLiteral("the connection ended after %1 of %2 bytes").arg(received).arg(announced.toLongLong());
    if (m_lastSize.size() > 256)
        m_lastSize.clear();
    m_lastSize.insert(server, std::max(received, announced.toLongLong()));
    reply->abort();
    delete reply;
    return true;
}

void TSystemFetcher::noteStatus(QNetworkReply *reply)
{
    m_fetchStatus.url = reply->url();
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
