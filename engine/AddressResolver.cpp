#include "AddressResolver.h"

namespace vq {

namespace {

bool IsHttp(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// The scheme of a reference ("http" of "HTTP://x"), lower case; empty when it has none.
QString SchemeOf(const QString &reference)
{
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const char16_t c = reference.at(i).unicode();
        if (c == u':')
            return i > 0 ? reference.left(i).toLower() : QString();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
        if (!letter && !(i > 0 && other))
            return QString();
    }
    return QString();
}

// Resolves a reference against an http(s) base. Besides RFC 3986 it does what browsers do for
// http and https addresses: a backslash counts as a slash, and a reference that names the
// base's own scheme without an authority ("http:a.png") is relative.
QUrl Resolve(const QUrl &base, QString reference)
{
    QString scheme = SchemeOf(reference);
    if (scheme.isEmpty() || IsHttp(scheme)) {
        reference.replace(u'\\', u'/');
        if (!scheme.isEmpty() && scheme == base.scheme()
            && !reference.mid(scheme.size() + 1).startsWith(QLatin1String("//")))
            reference = reference.mid(scheme.size() + 1);
        else if (!scheme.isEmpty() && !reference.mid(scheme.size() + 1).startsWith(QLatin1String("//")))
            reference.insert(scheme.size() + 1, QLatin1String("//")); // "https:host/x"
    }
    const QUrl relative(reference, QUrl::TolerantMode);
    if (!relative.isValid())
        return QUrl();
    return base.resolved(relative); // dot segments go here, also those of an absolute reference
}

} // namespace

QString StripAddress(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (c != u'\t' && c != u'\n' && c != u'\r')
            out += c;
    }
    return out;
}

QUrl DocumentBase(const QUrl &documentUrl, const QString &baseHref)
{
    const QString href = StripAddress(baseHref);
    if (href.isEmpty())
        return documentUrl;
    const QUrl base = Resolve(documentUrl, href);
    if (!base.isValid() || !IsHttp(base.scheme()) || base.host().isEmpty())
        return documentUrl;
    return base;
}

QString ResolveResourceAddress(const QUrl &base, const QString &reference)
{
    const QString text = StripAddress(reference);
    if (text.isEmpty() || !base.isValid())
        return QString();
    QUrl url = Resolve(base, text);
    if (!url.isValid() || !IsHttp(url.scheme()) || url.host().isEmpty())
        return QString();
    url.setFragment(QString());
    if ((url.scheme() == u"http" && url.port() == 80) || (url.scheme() == u"https" && url.port() == 443))
        url.setPort(-1);
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
}

} // namespace vq
