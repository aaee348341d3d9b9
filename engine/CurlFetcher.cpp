#include "CurlFetcher.h"
#include "CurlGlobal.h"

#include "MemoryStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>


namespace vq {

const char *TCurlFetcher::UserAgent()
{
    return "Veloqua/1.0";
}

const char *TCurlFetcher::AcceptTypes()
{
    return "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
}

TCurlFetcher::TCurlFetcher(QObject *parent)
    : TPageFetcher(parent)
{
    platform::EnsureCurlGlobalInit();
    m_multi = curl_multi_init();
    // The event loop's turn: a timer of 0 ms runs drive() once per round of the loop.
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, [this] { drive(); });

    m_headers = curl_slist_append(nullptr, (QByteArray("Accept: ") + AcceptTypes()).constData());
    m_easy = curl_easy_init();
    CURL *easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(m_headers));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TCurlFetcher::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TCurlFetcher::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // The proxy is the preferences' alone: none unless set, and no_proxy of the environment
    // does not switch a set one off.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // Certificates of the file that SSL_CERT_FILE names are trusted, as OpenSSL's own lookup
    // trusts them (libcurl is given the system's bundle otherwise).
    const QByteArray certificates = qgetenv("SSL_CERT_FILE");
    if (!certificates.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, certificates.constData()); // curl keeps a copy
}

TCurlFetcher::~TCurlFetcher()
{
    curl_easy_cleanup(m_easy);
    curl_multi_cleanup(m_multi);
    curl_slist_free_all(static_cast<curl_slist *>(m_headers));
}

void TCurlFetcher::SetProxy(const QString &host, const QString &port)
{
    const QString h = host.trimmed();
    const QString p = port.trimmed();
    m_proxy = h.isEmpty() ? QByteArray() : (p.isEmpty() ? h : h + u':' + p).toUtf8();
    curl_easy_setopt(m_easy, CURLOPT_PROXY, m_proxy.constData());
}

bool TCurlFetcher::Fetch(const QString &address, TMemoryStream &stream)
{
    m_applicationEnding = false;
    m_status = 0;
    m_reason.clear();
    m_errorBuffer[0] = '\0';
    m_fetchStatus = TFetchStatus{};
    const QUrl url = AddressToUrl(address);
    if (!url.isValid()) {
        m_fetchStatus.error = QStringLiteral("not an http or https address");
        return false;
    }
    m_fetchStatus.url = url;
    const QByteArray encoded = url.toEncoded(QUrl::RemoveFragment);
    curl_easy_setopt(m_easy, CURLOPT_URL, encoded.constData());
    const long resolve = m_ipVersion == TIpVersion::V4   ? CURL_IPRESOLVE_V4
                         : m_ipVersion == TIpVersion::V6 ? CURL_IPRESOLVE_V6
                                                         : CURL_IPRESOLVE_WHATEVER;
    curl_easy_setopt(m_easy, CURLOPT_IPRESOLVE, resolve);

    m_stream = &stream;
    m_done = false;
    m_aborted = false;
    m_lengths.clear();
    m_headStatus = 0;
    m_chunked = false;
    m_located = false;
    m_announced = -1;
    m_received = 0;
    m_bodyComplete = false;
    m_result = CURLE_OK;
    QEventLoop loop;
    m_loop = &loop;
    curl_multi_add_handle(m_multi, m_easy);
    drive(); // the first step at once, not a trip round the event loop later
    if (!m_done && !m_aborted) {
        m_pump.start();
        loop.exec();
        m_pump.stop();
        if (!m_done && !m_aborted) {
            // Only the application ending makes the loop return on its own.
            m_applicationEnding = true;
            m_aborted = true;
        }
    }
    m_loop = nullptr;
    curl_multi_remove_handle(m_multi, m_easy);
    m_stream = nullptr;
    if (m_bodyComplete && m_result == CURLE_WRITE_ERROR)
        m_result = CURLE_OK; // ended here at the end of the announced body

    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_status);
    m_fetchStatus.httpStatus = int(m_status);
    m_fetchStatus.reason = QString::fromLatin1(m_reason);
    const char *effective = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        m_fetchStatus.url = QUrl::fromEncoded(QByteArray(effective));
    notePhases();
    if (!m_aborted && m_result != CURLE_OK) {
        m_fetchStatus.error = QString::fromLocal8Bit(m_errorBuffer).trimmed();
        if (m_fetchStatus.error.isEmpty())
            m_fetchStatus.error = QString::fromLatin1(curl_easy_strerror(CURLcode(m_result)));
        // The usual reason when a version is chosen: the host has no address of that version.
        if (m_ipVersion != TIpVersion::Any && (m_result == CURLE_COULDNT_CONNECT || m_result == CURLE_COULDNT_RESOLVE_HOST))
            m_fetchStatus.error += m_ipVersion == TIpVersion::V4 ? QStringLiteral(" (IPv4 only)") : QStringLiteral(" (IPv6 only)");
    }
    if (m_aborted || m_result != CURLE_OK)
        return false;
    if (!m_chunked && m_status != 204 && m_status != 304)
        m_fetchStatus.error = BodyLengthFailure(m_lengths, m_received);
    if (!m_fetchStatus.error.isEmpty())
        return false;
    return m_status < 400 || m_status == 401 || m_status == 407;
}

void TCurlFetcher::notePhases()
{
    // curl gives the moments each step ended, counted from the start of the transfer.
    curl_off_t lookup = 0, connect = 0, tls = 0, firstByte = 0, total = 0;
    curl_easy_getinfo(m_easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(m_easy, CURLINFO_APPCONNECT_TIME_T, &tls);
    curl_easy_getinfo(m_easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo(m_easy, CURLINFO_TOTAL_TIME_T, &total);
    const char *ip = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
        m_fetchStatus.remoteAddress = QString::fromLatin1(ip);

    // A step that never ended (no connection, no answer) stays unknown; the rest are the gaps
    // between those moments, never below 0 (curl adds the steps of redirections up).
    auto gap = [](curl_off_t to, curl_off_t from) { return std::int64_t(std::max<curl_off_t>(to - from, 0)); };
    TFetchPhases &p = m_fetchStatus.phases;
    const bool connected = connect > 0 || firstByte > 0;
    if (lookup > 0 || connected)
        p.lookupUs = lookup;
    if (connected)
        p.connectUs = gap(connect, lookup);
    const bool https = m_fetchStatus.url.scheme() == u"https";
    if (tls > 0)
        p.tlsUs = gap(tls, connect);
    else if (connected && !https)
        p.tlsUs = 0;
    if (firstByte > 0) {
        p.firstByteUs = gap(firstByte, std::max(connect, tls));
        p.transferUs = gap(total, firstByte);
    }
}

void TCurlFetcher::Abort()
{
    if (!m_loop || m_done)
        return;
    m_aborted = true;
    finishLoop();
}

void TCurlFetcher::finishLoop()
{
    if (m_loop)
        m_loop->quit();
}

std::size_t TCurlFetcher::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *me = static_cast<TCurlFetcher *>(self);
    const std::size_t length = size * count;
    if (me->m_aborted || !me->m_stream || me->m_bodyComplete)
        return 0; // ends the transfer with a write error
    if (me->m_received == 0)
        me->m_stream->Expect(me->m_announced);
    // Nothing beyond the announced length is body (the system engine reads no further either).
    std::size_t take = length;
    const bool bounded = me->m_announced >= 0 && !me->m_chunked;
    if (bounded)
        take = std::size_t(std::min<std::int64_t>(std::int64_t(length), me->m_announced - me->m_received));
    if (take > 0) {
        me->m_stream->Write(data, qsizetype(take));
        me->m_received += std::int64_t(take);
        Q_EMIT me->DocData(qint64(take));
    }
    if (bounded && me->m_received >= me->m_announced) {
        // The whole body is here: the transfer ends now, also with a server that keeps the
        // connection open.
        me->m_bodyComplete = true;
        return 0;
    }
    return me->m_aborted ? 0 : length;
}

std::size_t TCurlFetcher::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *me = static_cast<TCurlFetcher *>(self);
    const std::size_t length = size * count;
    // "HTTP/1.1 404 Not Found": the reason phrase is what follows the code.
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (length > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        const QList<QByteArray> parts = line.split(' ');
        me->m_reason = parts.size() > 2 ? line.mid(parts.at(0).size() + parts.at(1).size() + 2) : QByteArray();
        me->m_headStatus = parts.value(1).toInt();
        me->m_lengths.clear();
        me->m_chunked = false;
        me->m_located = false;
        me->m_announced = -1;
        me->m_received = 0;
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            me->m_lengths.append(value);
        else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            me->m_chunked = true;
        else if (name == "location")
            me->m_located = true;
        return length;
    }
    if (line.isEmpty()) {
        // The end of a response's headers. One that curl follows, or an interim one, has no body
        // of interest; an empty body announced as such ends the transfer here.
        const int status = me->m_headStatus;
        const bool followed = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && me->m_located;
        me->m_announced = AnnouncedLength(me->m_lengths);
        if (!followed && status >= 200 && !me->m_chunked && me->m_announced == 0) {
            me->m_stream->Expect(0);
            me->m_bodyComplete = true;
            return 0;
        }
    }
    return length;
}

void TCurlFetcher::drive()
{
    // curl waits for its own sockets and moves on the moment one is ready, for a slice of at
    // most kSliceMs; then the event loop has its turn (timers, input, the stop button). Watching
    // curl's sockets from the event loop instead costs a round of the loop, and a change of
    // watchers, at every step of every download: with hundreds of small files that was a good
    // part of each one's time.
    QElapsedTimer slice;
    slice.start();
    int running = 0;
    for (;;) {
        if (!m_loop || m_done || m_aborted)
            return;
        curl_multi_perform(m_multi, &running);
        checkDone();
        if (m_done || m_aborted)
            return;
        const qint64 left = kSliceMs - slice.elapsed();
        if (left <= 0)
            return;
        long timeout = -1;
        curl_multi_timeout(m_multi, &timeout);
        const int wait = int(timeout < 0 ? left : std::min<qint64>(timeout, left));
        int ready = 0;
        curl_multi_poll(m_multi, nullptr, 0, wait, &ready);
    }
}

void TCurlFetcher::checkDone()
{
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
            m_result = msg->data.result;
            m_done = true;
            finishLoop();
        }
    }
}

} // namespace vq
