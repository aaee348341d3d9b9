/*
 * Turns downloaded bytes into lines, decoded as UTF-8 when the whole text is valid UTF-8 and as
 * Latin-1 otherwise, and scans them for tags and text. LoadFromBytes followed by Parse keeps the
 * lines in FHTML, while ParseBytes decodes one line at a time; both feed ParseLines. ParseLines
 * hands each complete tag to HandleTag and each run of text to HandleText. HandleTag sorts A, IMG,
 * FRAME, META, comment and TITLE tags into FParsed or the sinks, and passes hrefs on to
 * HandleLink. The attribute helpers read a tag's text without a real tokenizer, and
 * ParseImagesBuiltIn runs the parser with an image sink and resolves each source against the
 * page's base.
 */
#include "HTMLParser.h"

#include "AddressResolver.h"
#include "ResourceList.h"

#include <QStringDecoder>
#include <QUtf8StringView>

namespace vq {

namespace {

const QString kHttp = QStringLiteral("HTTP://");

// True only for an exact match with one of the items.
bool In(const QString &value, std::initializer_list<const char16_t *> set)
{
    for (const char16_t *item : set) {
        if (value == QStringView(item))
            return true;
    }
    return false;
}

// Subtracting 32 maps 'b' (98) to 'B' (66); every other code unit is returned unchanged.
char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Position of needle in hay comparing ASCII letters without regard to case, or -1.
qsizetype IndexOfAsciiCI(QStringView hay, QStringView needle)
{
    const qsizetype n = needle.size();
    // An empty needle matches at position 0; AttributeTextView tests for an empty name before
    // calling this.
    if (n == 0)
        return 0;
    const char16_t first = UpperAscii(needle.at(0).unicode());
    // The bound i + n <= size keeps hay.at(i + k) in range for every k below n.
    for (qsizetype i = 0; i + n <= hay.size(); ++i) {
        if (UpperAscii(hay.at(i).unicode()) != first)
            continue;
        qsizetype k = 1;
        while (k < n && UpperAscii(hay.at(i + k).unicode()) == UpperAscii(needle.at(k).unicode()))
            ++k;
        if (k == n)
            return i;
    }
    return -1;
}

} // namespace

// Only a to z change and the length stays the same, so an index found in the result is also valid
// in the original.
QString AsciiUpper(const QString &text)
{
    QString out = text;
    QChar *p = out.data();
    const QChar *end = p + out.size();
    for (; p != end; ++p) {
        const char16_t c = p->unicode();
        if (c >= u'a' && c <= u'z')
            *p = QChar(char16_t(c - 32));
    }
    return out;
}

namespace {

// Calls f with each line of the text: lines end at CR, LF or CR LF, a NUL ends the text, and a
// final line break adds no empty line.
template <typename F>
void ForEachLine(QByteArrayView text, F f)
{
    const qsizetype nul = text.indexOf('\0');
    const qsizetype length = nul < 0 ? text.size() : nul;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            f(text.sliced(start, i - start));
            // A CR LF pair counts as one break: "a\r\nb" gives "a" and "b", while "a\n\nb" gives
            // "a", "", "b".
            if (c == '\r' && i + 1 < length && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // "a\n" gives only "a", because start already equals length after the break.
    if (start < length)
        f(text.sliced(start, length - start));
}

bool IsUtf8(QByteArrayView text)
{
    const qsizetype nul = text.indexOf('\0');
    // A single invalid byte anywhere before the NUL makes every line Latin-1.
    return QUtf8StringView(text.data(), nul < 0 ? text.size() : nul).isValidUtf8();
}

} // namespace

void THTMLParser::LoadFromBytes(const QByteArray &bytes)
{
    FHTML.clear();
    const bool utf8 = IsUtf8(bytes);
    ForEachLine(bytes, [this, utf8](QByteArrayView line) {
        FHTML.append(utf8 ? QString::fromUtf8(line) : QString::fromLatin1(line));
    });
}

void THTMLParser::ParseBytes(const QByteArray &bytes)
{
    int count = 0;
    // A first pass counts the lines by the same rules as ForEachLine, so ParseLines knows the
    // total for OnParsing.
    ForEachLine(bytes, [&count](QByteArrayView) { ++count; });
    // ParseLines asks for the lines in order, so a cursor does: nothing per line is kept.
    const QByteArrayView text(bytes);
    const qsizetype nul = text.indexOf('\0');
    const qsizetype length = nul < 0 ? text.size() : nul;
    const bool utf8 = IsUtf8(bytes);
    qsizetype at = 0;
    QString decoded;
    ParseLines(count, [&](int) -> QStringView {
        qsizetype end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArrayView line = text.sliced(at, end - at);
        at = end;
        // The line break is consumed here, CR LF as one, so the next call starts on the next line.
        if (at < length) {
            const char c = text[at++];
            if (c == '\r' && at < length && text[at] == '\n')
                ++at;
        }
        decoded = utf8 ? QString::fromUtf8(line) : QString::fromLatin1(line);
        return decoded;
    });
}

void THTMLParser::Parse()
{
    // L counts from 1.
    ParseLines(int(FHTML.size()), [this](int L) { return QStringView(FHTML.at(L - 1)); });
}

void THTMLParser::ParseLines(int count, const std::function<QStringView(int)> &lineAt)
{
    FParsed.Hyperlinks.clear();
    FParsed.Images.clear();
    FParsed.EMails.clear();
    FParsed.HTTPlinks.clear();
    FParsed.FTPlinks.clear();
    FParsed.Locallinks.clear();
    FParsed.FramePages.clear();
    // A tag or a run of text that lies within one line is handled as a view into the line; only
    // what continues on the next line is carried in a buffer. Of an open tag only the part from
    // its last "<" is carried, since the tag is what lies between the last "<" and the ">".
    QString tagBuffer;
    QString textBuffer;
    bool inTag = false;

    FLineCount = count;
    if (FLineCount == 0)
        return;
    for (int L = 1; L <= FLineCount; ++L) {
        FLine = L;
        const QStringView view = lineAt(L);
        // An empty line changes no state, so a tag or a text run that is open carries on across
        // it.
        if (view.isEmpty())
            continue;
        const qsizetype n = view.size();
        qsizetype start = 0; // where the open tag or the text run begins on this line
        qsizetype i = 0;
        while (i < n) {
            qsizetype run = i;
            if (inTag) {
                while (run < n && view[run] != u'>')
                    ++run;
            } else {
                while (run < n && view[run] != u'<')
                    ++run;
            }
            // OnParsing fires once for each character scanned and once for the delimiter, which
            // makes one call per character of every non-empty line.
            if (OnParsing) {
                for (qsizetype q = i; q < run && q < n; ++q)
                    OnParsing(this, L, FLineCount);
            }
            // No delimiter remains on this line; what is left is carried below.
            if (run == n)
                break;
            if (OnParsing)
                OnParsing(this, L, FLineCount);
            if (!inTag) {
                // "<": the text so far ends.
                if (!textBuffer.isEmpty() || run > start) {
                    if (textBuffer.isEmpty()) {
                        HandleText(view.sliced(start, run - start));
                    } else {
                        textBuffer += view.sliced(start, run - start);
                        HandleText(textBuffer);
                        textBuffer.clear();
                    }
                }
                inTag = true;
                // The slice at 598 starts at the "<", which lets lastIndexOf find it. On "<a <b>",
                // here is "<a <b", open is 3, and the tag is "b".
                start = run; // at the "<"
            } else {
                // ">": the tag is what follows its last "<".
                const QStringView here = view.sliced(start, run - start);
                const qsizetype open = here.lastIndexOf(u'<');
                if (open >= 0) {
                    HandleTag(here.sliced(open + 1));
                } else {
                    // This line has no "<", so the tag began on an earlier line. For example,
                    // "<img" followed by a line " src=x>" gives "img src=x".
                    tagBuffer += here;
                    const qsizetype bufferedOpen = tagBuffer.lastIndexOf(u'<');
                    HandleTag(QStringView(tagBuffer).sliced(bufferedOpen + 1));
                }
                tagBuffer.clear();
                inTag = false;
                // When ">" is the last character, start becomes n, which the min at 615 allows
                // for.
                start = run + 1;
            }
            i = run + 1;
        }
        // Carry what goes on to the next line.
        if (L < FLineCount) {
            const QStringView rest = view.sliced(std::min(start, n));
            if (inTag) {
                // A new "<" restarts the carried tag and drops what was buffered before it.
                const qsizetype open = rest.lastIndexOf(u'<');
                if (open >= 0)
                    tagBuffer = rest.sliced(open).toString();
                else
                    tagBuffer += rest;
            } else {
                textBuffer += rest;
            }
        }
        // Not updated for empty lines, because of the continue above.
        FLastLine = L;
    }
    // Text after the last tag is not reported, and an unclosed tag is dropped.
}

void THTMLParser::HandleText(QStringView text)
{
    if (FInTitle)
        FTitleText = text.toString();
    else if (OnFoundText)
        OnFoundText(this, text.toString());
}

void THTMLParser::HandleTag(QStringView tag)
{
    // Inside a title, any tag that does not contain "/TITLE" (any case) is kept as title text with
    // its brackets, and nothing else is done with it.
    if (FInTitle && IndexOfAsciiCI(tag, FTitleEnd) < 0) {
        FTitleText += u'<';
        FTitleText += tag;
        FTitleText += u'>';
        return;
    }
    if (!tag.contains(QLatin1String("!--")) && OnFoundTag)
        OnFoundTag(this, tag.toString());

    const qsizetype blank = tag.indexOf(u' ');
    // The name ends at the first blank and is upper-cased, so "img" and "Img" both match "IMG".
    const QString name = AsciiUpper((blank < 0 ? tag : tag.left(blank)).toString());
    if (name == u"A") {
        // A missing href yields an empty view and so an empty value, which is still recorded as a
        // link.
        HandleLink(AttributeValue(AttributeTextView(tag, u"href")));
    } else if (name == u"IMG") {
        if (FImageSink)
            FImageSink(AttributeValue(AttributeTextView(tag, u"src")));
        else
            FParsed.Images.append(AttributeValue(AttributeTextView(tag, u"src")));
    } else if (name == u"BASE") {
        // Read only for the speed test, which resolves image addresses against it.
        const QStringView href = AttributeTextView(tag, u"href");
        if (FBaseSink && !href.isEmpty())
            FBaseSink(AttributeValue(href));
    } else if (name == u"FRAME") {
        FParsed.FramePages.append(AttributeValue(AttributeTextView(tag, u"src")));
    } else if (name == u"META") {
        // Upper-cased so that name="keyword" matches; "keywords" does not.
        const QString metaName = AsciiUpper(AttributeValue(AttributeTextView(tag, u"name")));
        const QString content = AttributeValue(AttributeTextView(tag, u"content"));
        if (metaName == u"KEYWORD")
            FParsed.Keyword = content;
        else if (metaName == u"DESCRIPTION")
            FParsed.Description = content;
    } else if (name == u"!--") {
        if (OnFoundComment)
            OnFoundComment(this, tag.size() > 7 ? tag.sliced(4, tag.size() - 7).toString() : QString());
    } else if (name == u"TITLE") {
        FInTitle = true;
    } else if (name == u"/TITLE") {
        FInTitle = false;
        FParsed.Title = FTitleText;
        FTitleText.clear();
    }
}

void THTMLParser::HandleLink(const QString &link)
{
    // The checks use the upper-cased copy, but the stored link keeps its own case.
    // "pics/Photo.JPG?x=1" gives FileName "PHOTO.JPG" and ext ".JPG".
    const QString upper = AsciiUpper(link);
    const QString fileName = SplitURL(upper).FileName;
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : fileName.mid(dot);

    TLocalRemote *category = nullptr;
    // contains rather than equality, so ".HTM", ".HTML" and ".SHTML" all count as HTML.
    if (ext.contains(QLatin1String("HTM")))
        category = &FParsed.HTML;
    else if (In(ext, {u".JPG", u".JPEG", u".GIF", u".TIF", u".PCX", u".PNG", u".BMP"}))
        category = &FParsed.Image;
    else if (In(ext, {u".AVI", u".MP3", u".AU", u".MOV", u".MPG", u".MPEG"}))
        category = &FParsed.Media;
    else if (In(ext, {u".JS", u".CLASS", u".JAVA"}))
        category = &FParsed.Java;
    else if (ext == u".ASP")
        category = &FParsed.ASP;
    else if (In(ext, {u".PL", u".CGI"}))
        category = &FParsed.PERL;
    else if (ext.contains(QLatin1String("PHP")))
        category = &FParsed.PHP;
    else if (ext == u".CAB")
        category = &FParsed.ActiveX;
    const bool remote = upper.contains(kHttp);
    if (category)
        (remote ? category->Remote : category->Local).append(link);

    if (upper.contains(QLatin1String("MAILTO:")))
        FParsed.EMails.append(link.mid(7));
    else if (upper.contains(QLatin1String("FTP://")))
        FParsed.FTPlinks.append(link);
    else if (remote)
        FParsed.HTTPlinks.append(link);
    else if (!upper.contains(QLatin1String("://")))
        FParsed.Locallinks.append(link);
    else if (OnFoundHyperlink)
        OnFoundHyperlink(this, link);
    // Every link ends up here, whatever its category or scheme.
    FParsed.Hyperlinks.append(link);
}

TSplitURL SplitURL(const QString &link)
{
    TSplitURL out;
    QString rest;
    const qsizetype scheme = link.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        out.Protocol = link.left(scheme);
        rest = link.mid(scheme + 3);
    } else if (link.contains(QLatin1String("MAILTO:"))) {
        out.Protocol = QStringLiteral("MAILTO:");
        rest = link.mid(7);
    } else {
        // Without a scheme, the protocol is "http" and the whole link is split.
        out.Protocol = QStringLiteral("http");
        rest = link;
    }
    // Everything up to the last "/" is the path (the same as taking one "/" at a time).
    const qsizetype slash = rest.lastIndexOf(u'/');
    if (slash >= 0) {
        out.Path = rest.left(slash + 1);
        rest = rest.mid(slash + 1);
    }
    // A last segment without a dot counts as a directory: "HOST/DIR/SCRIPT?Q=1" becomes the Path
    // "HOST/DIR/SCRIPT?Q=1/" with no FileName.
    if (rest.contains(u'.')) {
        const qsizetype question = rest.indexOf(u'?');
        if (question >= 0) {
            out.FileName = rest.left(question);
            out.Query = rest.mid(question + 1);
        } else {
            out.FileName = rest;
        }
    } else {
        out.Path += rest;
        if (!out.Path.endsWith(u'/'))
            out.Path += u'/';
    }
    return out;
}

QStringView AttributeTextView(QStringView tag, QStringView attribute)
{
    if (attribute.isEmpty())
        return QStringView();
    const qsizetype start = IndexOfAsciiCI(tag, attribute);
    if (start < 0)
        return QStringView();
    bool quoted = false;
    qsizetype i = start;
    const qsizetype last = tag.size() - 1;
    // The loop stops before the tag's last character and the slice includes the character at i, so
    // on `src="a b" alt=x` the result is `src="a b" `, trailing blank included.
    for (; i < last; ++i) {
        const QChar c = tag[i];
        if (c == u'"')
            quoted = !quoted;
        else if ((c == u' ' && !quoted) || c == u'>')
            break;
    }
    return tag.sliced(start, i - start + 1);
}

QString AttributeText(const QString &tag, const QString &attribute)
{
    return AttributeTextView(tag, attribute).toString();
}

QString AttributeValue(QStringView attributeText)
{
    // Without "=", eq is -1 and the value starts at 0, so a bare `href` yields "href".
    const qsizetype eq = attributeText.indexOf(u'=');
    QString value;
    bool quoted = false;
    qsizetype i = eq + 1;
    while (i < attributeText.size()) {
        // Everything up to the next quote or blank goes in at once.
        qsizetype j = i;
        // A quote switches blanks on or off as ends: `src=a"b c"` gives "ab c", and the second
        // quote ends the value.
        while (j < attributeText.size() && attributeText[j] != u'"' && (quoted || attributeText[j] != u' '))
            ++j;
        value += attributeText.sliced(i, j - i);
        if (j == attributeText.size())
            break;
        if (attributeText[j] == u'"') {
            if (quoted)
                break;
            quoted = true;
        } else {
            break; // a blank outside quotes
        }
        i = j + 1;
    }
    return value;
}

QString AttributeValue(const QString &attributeText)
{
    return AttributeValue(QStringView(attributeText));
}

void ParseImagesBuiltIn(const QByteArray &page, TResourceList &list, const QUrl &documentUrl)
{
    // The images go straight into the list, which keeps each text once.
    THTMLParser parser;
    // With the sink set, Parsed.Images stays empty.
    parser.FImageSink = [&list](const QString &src) { list.Add(src); };
    QString baseHref;
    bool baseSeen = false;
    parser.FBaseSink = [&](const QString &href) {
        if (!baseSeen)
            baseHref = href; // the first base element counts
        baseSeen = true;
    };
    parser.ParseBytes(page);
    // Without a valid page address, the sources stay as written in the page.
    if (!documentUrl.isValid())
        return;
    const QUrl base = DocumentBase(documentUrl, baseHref);
    list.Transform([&base](const QString &src) { return ResolveResourceAddress(base, src); });
}

} // namespace vq
