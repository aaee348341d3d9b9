#include "PageFetcher.h"

namespace vq {

namespace {

// Whether text starts with a scheme and "://" (a letter, then letters, digits, '+', '.' or '-').
// A plain scan: this runs before every download, inside its measured time.
bool HasScheme(QStringView text)
{
    const auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (text.isEmpty() || !letter(text.front()))
        return false;
    qsizetype i = 1;
    while (i < text.size() && (letter(text[i]) || (text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' || text[i] == u'.' || text[i] == u'-'))
        ++i;
    return text.sliced(i).startsWith(u"://");
}

} // namespace

TIpVersion IpVersionFromNumber(int number)
{
    return number == 4 ? TIpVersion::V4 : number == 6 ? TIpVersion::V6 : TIpVersion::Any;
}

void TFetchPhases::Add(const TFetchPhases &other)
{
    auto add = [](std::int64_t &sum, std::int64_t part) {
        if (part >= 0)
            sum = (sum >= 0 ? sum : 0) + part;
    };
    add(lookupUs, other.lookupUs);
    add(connectUs, other.connectUs);
    add(tlsUs, other.tlsUs);
    add(firstByteUs, other.firstByteUs);
    add(transferUs, other.transferUs);
}

std::int64_t AnnouncedLength(const QList<QByteArray> &values)
{
    // Several headers, or one with a list, are a length only when they all say the same.
    std::int64_t length = -1;
    for (const QByteArray &value : values) {
        for (const QByteArray &item : value.split(',')) {
            const QByteArray digits = item.trimmed();
            if (digits.isEmpty() || digits.size() > 18)
                return -2; // 18 digits always fit in 63 bits; a longer length is no body anyone sends
            for (const char c : digits) {
                if (c < '0' || c > '9')
                    return -2;
            }
            const std::int64_t n = digits.toLongLong();
            if (length >= 0 && n != length)
                return -2;
            length = n;
        }
    }
    return length;
}

QString BodyLengthFailure(const QList<QByteArray> &values, std::int64_t received)
{
    const std::int64_t announced = AnnouncedLength(values);
    if (announced == -2)
        return QStringLiteral("invalid Content-Length \"%1\"").arg(QString::fromLatin1(values.join(", ")).left(64));
    if (announced >= 0 && received < announced)
        return QStringLiteral("the connection ended after %1 of %2 bytes").arg(received).arg(announced);
    return QString();
}

QUrl TPageFetcher::AddressToUrl(const QString &address)
{
    const QString trimmed = address.trimmed();
    const QString text = HasScheme(trimmed) ? trimmed : QStringLiteral("http://") + trimmed;
    QUrl url(text, QUrl::TolerantMode);
    const QString s = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (s != u"http" && s != u"https"))
        return QUrl();
    return url;
}

} // namespace vq
