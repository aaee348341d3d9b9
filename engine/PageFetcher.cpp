#include "PageFetcher.h"

#include <QRegularExpression>

namespace vq {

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

QUrl TPageFetcher::AddressToUrl(const QString &address)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString trimmed = address.trimmed();
    const QString text = scheme.match(trimmed).hasMatch() ? trimmed : QStringLiteral("http://") + trimmed;
    QUrl url(text, QUrl::TolerantMode);
    const QString s = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (s != u"http" && s != u"https"))
        return QUrl();
    return url;
}

} // namespace vq
