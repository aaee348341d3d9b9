#pragma once

#include <QString>
#include <QUrl>

namespace vq {

// How the addresses of a page's embedded files are found, the way a browser finds them: an image
// address is resolved against the document's base URL (RFC 3986, with the few repairs browsers
// make to what people write), and the base is the page's own final address (after redirects),
// or the first <base href> of the page resolved against that address.

// What browsers do to an address attribute before they parse it: blanks and C0 controls around
// it go, tabs and line breaks inside it go.
QString StripAddress(const QString &text);

// The document's base: its own address, or baseHref resolved against it. A base that does not
// resolve to an http or https address is ignored, as browsers ignore a base they cannot use.
QUrl DocumentBase(const QUrl &documentUrl, const QString &baseHref);

// The address of one embedded file: reference resolved against base, without its fragment and
// without a port that is the scheme's default. Empty when there is nothing to download: an
// empty reference, a scheme other than http and https ("data:", "javascript:"), an address
// without a host.
QString ResolveResourceAddress(const QUrl &base, const QString &reference);

} // namespace vq
