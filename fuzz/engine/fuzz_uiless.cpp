// The libxml2 image extraction on arbitrary bytes (both ways of reading a page), as a document of
// "about:blank" and as the document of a page on a site, whose addresses are resolved.
#include "ResourceList.h"
#include "UI_Less.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace vq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray page(reinterpret_cast<const char *>(data), qsizetype(size));

    TResourceList whole;
    TUILess host;
    host.setEventInterval(0);
    host.ParseImages(page, whole);
    // The host can be used again: a fresh document each time.
    TResourceList again;
    host.ParseImages(page, again);
    if (again.Strings() != whole.Strings())
        __builtin_trap();

    TResourceList design;
    ParseImagesDesignMode(page, design);

    const QUrl site(QStringLiteral("http://host:8080/dir/page.html"));
    TResourceList resolved;
    host.ParseImages(page, resolved, site);
    TResourceList resolvedDesign;
    ParseImagesDesignMode(page, resolvedDesign, site);
    for (const TResourceList *list : {&resolved, &resolvedDesign}) {
        for (qsizetype i = 0; i < list->Count(); ++i) {
            // Every entry is an http(s) address with a host, or empty (nothing to download).
            const QString &entry = (*list)[i];
            const QUrl url(entry);
            if (!entry.isEmpty() && (!url.isValid() || url.host().isEmpty() || url.hasFragment()))
                __builtin_trap();
        }
    }
    return 0;
}
