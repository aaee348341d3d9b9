#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>

namespace vq {

class TMemoryStream;

// Which addresses of a host a download may connect to.
enum class TIpVersion { Any = 0, V4 = 4, V6 = 6 };

// The stored and command-line value of an IP version (0, 4 or 6); anything else is Any.
TIpVersion IpVersionFromNumber(int number);

// The body length that a response's Content-Length headers announce: -1 when there is none, -2
// when what they say is no length (not digits, too large, or two different lengths).
std::int64_t AnnouncedLength(const QList<QByteArray> &values);
// What is wrong with a body of received bytes after those headers, the same for both engines:
// an invalid length, or fewer bytes than announced; empty when nothing is. (Chunked bodies and
// answers without a body are not to be checked.)
QString BodyLengthFailure(const QList<QByteArray> &values, std::int64_t received);

// How long each step of one download took, in microseconds; -1 where the engine could not tell
// (which is not the same as a step that took no time, such as the TLS handshake of plain http).
struct TFetchPhases {
    std::int64_t lookupUs = -1;    // the host's name to an address
    std::int64_t connectUs = -1;   // the TCP connection
    std::int64_t tlsUs = -1;       // the TLS handshake; 0 for http
    std::int64_t firstByteUs = -1; // the request sent to the first byte of the answer
    std::int64_t transferUs = -1;  // the first byte to the last

    // Adds another download's steps; a step stays unknown only while no download measured it.
    void Add(const TFetchPhases &other);
    // The steps in the order they happen.
    std::array<std::int64_t, 5> Steps() const { return {lookupUs, connectUs, tlsUs, firstByteUs, transferUs}; }
};

// How the last download went, beside the bytes it counted.
struct TFetchStatus {
    QUrl url;        // where the body came from: the address after redirects
    int httpStatus = 0; // of the last response; 0 when none arrived
    QString reason;  // that response's reason phrase ("Not Found")
    QString error;   // a failure below HTTP (refused, reset, no such host); empty when none
    TFetchPhases phases;
    QString remoteAddress; // the IP address the download connected to; empty when not known
};

// One of the two interchangeable download engines. Fetch is synchronous for its caller but
// keeps the thread's event loop running while it waits, so timers (the inactivity watchdog),
// the stop button and the rest of the window are served in the middle of a download. Every
// block of body bytes is written to the stream and announced through DocData.
class TPageFetcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Downloads one address (a scheme-less address is fetched with http). The result follows
    // the engine's own rule; callers measure whatever arrived either way.
    virtual bool Fetch(const QString &address, TMemoryStream &stream) = 0;
    // Ends the transfer in progress at once (the stop button, the watchdog). Safe to call at any
    // time, also when nothing runs.
    virtual void Abort() = 0;

    // The last Fetch was cut short because the application is ending (its event loop was told to
    // quit while the download waited).
    bool ApplicationEnding() const { return m_applicationEnding; }
    // The status of the last Fetch (set when it returns).
    const TFetchStatus &Status() const { return m_fetchStatus; }

    // The address a download goes to: a scheme-less address gets "http://"; only http and https
    // are ever fetched (an invalid result means "nothing to fetch").
    static QUrl AddressToUrl(const QString &address);

    // The addresses later downloads may connect to.
    void SetIpVersion(TIpVersion version) { m_ipVersion = version; }
    TIpVersion IpVersion() const { return m_ipVersion; }

Q_SIGNALS:
    // A block of body bytes arrived (already written to the stream).
    void DocData(qint64 length);

protected:
    bool m_applicationEnding = false;
    TFetchStatus m_fetchStatus;
    TIpVersion m_ipVersion = TIpVersion::Any;
};

} // namespace vq
