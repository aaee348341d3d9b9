#include "UI_Less.h"

#include "AddressResolver.h"
#include "ResourceList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <QUtf8StringView>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace vq {

namespace {

QString FromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

void IgnoreMessage(void *, const char *, ...) {}
void IgnoreStructured(void *, xmlErrorPtr) {}

bool IsAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The charset a meta element names within the first 1,024 bytes ("<meta charset=x>" or the
// content of an http-equiv Content-Type), lower case; empty when none does.
QByteArray MetaCharset(QByteArrayView page)
{
    const QByteArray head = page.first(std::min<qsizetype>(page.size(), 1024)).toByteArray().toLower();
    for (qsizetype at = head.indexOf("<meta"); at >= 0; at = head.indexOf("<meta", at + 5)) {
        qsizetype end = head.indexOf('>', at);
        if (end < 0)
            end = head.size();
        const QByteArray tag = head.mid(at, end - at);
        for (qsizetype c = tag.indexOf("charset"); c >= 0; c = tag.indexOf("charset", c + 7)) {
            qsizetype i = c + 7;
            while (i < tag.size() && IsAsciiSpace(tag[i]))
                ++i;
            if (i >= tag.size() || tag[i] != '=')
                continue;
            ++i;
            while (i < tag.size() && (IsAsciiSpace(tag[i]) || tag[i] == '"' || tag[i] == '\''))
                ++i;
            qsizetype j = i;
            while (j < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[j])) || std::strchr("-_.:", tag[j])))
                ++j;
            if (j > i)
                return tag.mid(i, j - i);
        }
    }
    return QByteArray();
}

// The decoder a browser uses for a charset label (iconv's name); empty for UTF-8.
QByteArray DecoderFor(const QByteArray &label)
{
    static const struct {
        const char *decoder;
        std::initializer_list<const char *> labels;
    } kDecoders[] = {
        // A page cannot be in UTF-16 and declare it in ASCII: such a declaration means UTF-8.
        {"", {"utf-8", "utf8", "unicode-1-1-utf-8", "utf-16", "utf-16le", "utf-16be"}},
        {"WINDOWS-1252", {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii", "windows-1252",
                          "cp1252", "x-cp1252", "cp819", "ibm819"}},
        {"GB18030", {"gb2312", "gbk", "x-gbk", "chinese", "csgb2312", "gb_2312-80", "iso-ir-58", "gb18030"}},
        {"CP932", {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "ms932", "windows-31j", "csshiftjis"}},
        {"CP949", {"euc-kr", "ks_c_5601-1987", "windows-949", "cseuckr"}},
        {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "x-x-big5", "csbig5"}},
    };
    for (const auto &d : kDecoders) {
        for (const char *l : d.labels) {
            if (label == l)
                return d.decoder;
        }
    }
    return label.toUpper();
}

// Decodes with iconv; every byte the charset cannot read becomes U+FFFD. False when iconv does
// not know the charset.
bool DecodeWith(const QByteArray &charset, QByteArrayView bytes, QString &out)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    iconv_t cd = iconv_open("UTF-16LE", charset.constData());
#else
    iconv_t cd = iconv_open("UTF-16BE", charset.constData());
#endif
    if (cd == iconv_t(-1))
        return false;
    out.clear();
    out.resize(bytes.size() + 16); // a byte never becomes more than one UTF-16 unit, but pairs
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = std::size_t(bytes.size());
    qsizetype written = 0;
    while (inLeft > 0) {
        if (out.size() - written < 16)
            out.resize(out.size() * 2);
        char *to = reinterpret_cast<char *>(out.data() + written);
        std::size_t toLeft = std::size_t(out.size() - written) * 2;
        const std::size_t before = toLeft;
        const std::size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        written += qsizetype((before - toLeft) / 2);
        if (r != std::size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // An invalid or an unfinished sequence: one replacement character for its first byte.
        if (out.size() - written < 16)
            out.resize(out.size() * 2);
        out[written++] = QChar(QChar::ReplacementCharacter);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.truncate(written);
    iconv_close(cd);
    return true;
}

// A page that declares no charset is read as UTF-8 when its bytes mostly are: no byte outside
// a valid sequence, or more valid sequences of several bytes than such stray bytes.
bool LooksLikeUtf8(QByteArrayView page)
{
    qsizetype valid = 0;
    qsizetype stray = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(page.data());
    const qsizetype n = page.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool ok = length > 0 && i + length <= n;
        for (int k = 1; ok && k < length; ++k)
            ok = (p[i + k] & 0xc0) == 0x80;
        if (ok && QUtf8StringView(page.data() + i, length).isValidUtf8()) {
            ++valid;
            i += length;
        } else {
            ++stray;
            ++i;
        }
    }
    return stray == 0 || valid > stray;
}

} // namespace

// The page as text the way a browser reads it: a byte order mark decides; else a charset a meta
// element declares; else UTF-8 when the bytes are valid UTF-8, windows-1252 when they are not.
// Bytes invalid in that charset become U+FFFD, and so do NUL and the characters no parser takes
// (C0 controls other than blanks, U+FFFE, U+FFFF).
QString DecodePage(QByteArrayView page)
{
    QString text;
    if (page.startsWith("\xef\xbb\xbf")) {
        text = QString::fromUtf8(page.sliced(3));
    } else if (page.startsWith("\xff\xfe") || page.startsWith("\xfe\xff")) {
        QStringDecoder utf16(page.startsWith("\xff\xfe") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        text = utf16(page.sliced(2));
    } else {
        const QByteArray declared = MetaCharset(page);
        QByteArray decoder = declared.isEmpty() ? QByteArray() : DecoderFor(declared);
        if (declared.isEmpty())
            decoder = LooksLikeUtf8(page) ? QByteArray() : QByteArray("WINDOWS-1252");
        if (decoder.isEmpty() || !DecodeWith(decoder, page, text))
            text = QString::fromUtf8(page);
    }
    QChar *p = text.data();
    for (QChar *const end = p + text.size(); p != end; ++p) {
        const char16_t c = p->unicode();
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') || c == 0xfffe || c == 0xffff)
            *p = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

namespace {

// An image address longer than this is taken as none: no server accepts a request line of that
// size, and holding it twice would cost more than the page.
constexpr int kMaxSourceBytes = 32 * 1024;

// libxml2 compares every attribute of a start tag with all before it, so a tag with n distinct
// attributes costs n squared: a page of one tag with 100,000 attributes would hold the run for
// hours. This filter passes the page through unchanged except that it drops the attributes of
// a start tag after the first kMaxAttributes. It follows the tokenizer's rules closely enough
// for that job (quoted values may hold ">", unquoted ones end at a blank or ">"); no page that
// a person wrote has a tag with that many attributes.
class AttributeLimiter
{
public:
    static constexpr int kMaxAttributes = 256;

    QByteArray Filter(const char *data, qsizetype size)
    {
        QByteArray out;
        out.reserve(size);
        qsizetype kept = 0; // start of the run of bytes kept so far
        qsizetype i = 0;
        while (i < size) {
            if (m_state == State::Text) {
                // Text changes nothing until the next "<".
                const void *lt = std::memchr(data + i, '<', std::size_t(size - i));
                if (!lt) {
                    i = size;
                    break;
                }
                i = static_cast<const char *>(lt) - data;
            }
            if (!step(data[i])) {
                out.append(data + kept, i - kept);
                kept = i + 1;
            }
            ++i;
        }
        out.append(data + kept, size - kept);
        return out;
    }

private:
    enum class State { Text, AfterLt, TagName, BeforeAttr, AttrName, AfterName, BeforeValue, DoubleQuoted, SingleQuoted, Unquoted };

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // Advances over one byte; false when the byte is dropped.
    bool step(char c)
    {
        switch (m_state) {
        case State::Text:
            if (c == '<')
                m_state = State::AfterLt;
            return true;
        case State::AfterLt:
            if (IsLetter(c)) {
                m_state = State::TagName;
                m_count = 0;
            } else if (c != '<') {
                m_state = State::Text;
            }
            return true;
        case State::TagName:
            if (IsBlank(c))
                m_state = State::BeforeAttr;
            else if (c == '>')
                m_state = State::Text;
            return true;
        case State::BeforeAttr:
            if (IsBlank(c))
                return true;
            if (c == '>') {
                m_state = State::Text;
                return true;
            }
            return startAttribute(c);
        case State::AttrName:
            if (IsBlank(c))
                m_state = State::AfterName;
            else if (c == '=')
                m_state = State::BeforeValue;
            else if (c == '>')
                return end();
            return !m_dropping;
        case State::AfterName:
            if (IsBlank(c))
                return !m_dropping;
            if (c == '=') {
                m_state = State::BeforeValue;
                return !m_dropping;
            }
            if (c == '>')
                return end();
            return startAttribute(c);
        case State::BeforeValue:
            if (IsBlank(c))
                return !m_dropping;
            if (c == '>')
                return end();
            m_state = c == '"' ? State::DoubleQuoted : c == '\'' ? State::SingleQuoted : State::Unquoted;
            return !m_dropping;
        case State::DoubleQuoted:
        case State::SingleQuoted:
            if (c == (m_state == State::DoubleQuoted ? '"' : '\''))
                m_state = State::BeforeAttr;
            return !m_dropping;
        case State::Unquoted:
            if (IsBlank(c)) {
                m_state = State::BeforeAttr;
                return true;
            }
            if (c == '>')
                return end();
            return !m_dropping;
        }
        return true;
    }

    bool startAttribute(char)
    {
        ++m_count;
        m_dropping = m_count > kMaxAttributes;
        m_state = State::AttrName;
        return !m_dropping;
    }

    bool end()
    {
        m_state = State::Text;
        m_dropping = false;
        return true;
    }

    State m_state = State::Text;
    int m_count = 0;
    bool m_dropping = false;
};

} // namespace

bool HasUrlScheme(const QString &text)
{
    if (text.isEmpty() || !(text.at(0).isLetter() && text.at(0).unicode() < 128))
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u':')
            return true;
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                        || c == u'+' || c == u'.' || c == u'-';
        if (!ok)
            return false;
    }
    return false;
}

QString ResolveImageSource(const QString &src, const QString &base)
{
    const QString clean = StripAddress(src);
    if (clean.isEmpty())
        return QString();
    if (!base.isEmpty())
        return QUrl(base).resolved(QUrl(clean, QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
    if (clean.startsWith(QLatin1String("//")))
        return QStringLiteral("http:") + clean;
    if (HasUrlScheme(clean))
        return clean;
    return QStringLiteral("about:blank") + clean;
}

// One parse of a page: a libxml2 push parser whose only interest is the start of elements.
struct TUILess::Document {
    enum class Mode { AllImages, NonEmptyImages };

    explicit Document(Mode m)
        : mode(m)
    {
        xmlInitParser();
        // Whatever libxml2 has to say goes nowhere, also what it says outside the parser's own
        // handlers (the encoding layer's "encoding error" lines); the handlers before are
        // restored at the end.
        oldGeneric = xmlGenericError;
        oldGenericContext = xmlGenericErrorContext;
        oldStructured = xmlStructuredError;
        oldStructuredContext = xmlStructuredErrorContext;
        xmlSetGenericErrorFunc(nullptr, &IgnoreMessage);
        xmlSetStructuredErrorFunc(nullptr, &IgnoreStructured);
        std::memset(&sax, 0, sizeof sax);
        sax.startElement = &Document::StartElement;
        sax.endElement = &Document::EndElement;
        sax.warning = &IgnoreMessage;
        sax.error = &IgnoreMessage;
        sax.fatalError = &IgnoreMessage;
        // The page arrives decoded already (DecodePage), as UTF-8 without a byte the parser could
        // stop on; a charset the page declares is not to switch the parser to another.
        ctxt = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, "about:blank", XML_CHAR_ENCODING_UTF8);
        if (ctxt) {
            htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                         | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS | HTML_PARSE_IGNORE_ENC);
        }
    }
    ~Document()
    {
        if (ctxt) {
            if (ctxt->myDoc) // nothing builds one, but a recovering parser may leave one
                xmlFreeDoc(ctxt->myDoc);
            htmlFreeParserCtxt(ctxt);
        }
        xmlSetGenericErrorFunc(oldGenericContext, oldGeneric);
        xmlSetStructuredErrorFunc(oldStructuredContext, oldStructured);
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    static void StartElement(void *user, const xmlChar *name, const xmlChar **atts)
    {
        auto *self = static_cast<Document *>(user);
        if (self->eventInterval > 0 && self->sinceEvents.elapsed() >= self->eventInterval) {
            QCoreApplication::processEvents();
            self->sinceEvents.restart();
        }
        if (!name)
            return;
        const char *n = reinterpret_cast<const char *>(name);
        // The HTML parser gives element names in lower case. What a browser reads as text is
        // no markup: libxml2 knows these elements by no rule of their own and reads on.
        if (IsTextOnly(n)) {
            ++self->textOnly;
            return;
        }
        if (self->textOnly > 0)
            return;
        if (std::strcmp(n, "img") == 0) {
            QString src;
            for (const xmlChar **a = atts; a && a[0]; a += 2) {
                if (xmlStrcasecmp(a[0], BAD_CAST "src") == 0) {
                    if (a[1] && xmlStrlen(a[1]) <= kMaxSourceBytes)
                        src = FromXml(a[1]);
                    break;
                }
            }
            if (self->mode == Mode::NonEmptyImages && src.isEmpty())
                return;
            // The same src twice is one address: keep it once (and no more than the list takes).
            if (self->seen.contains(src))
                return;
            if (self->seen.size() >= TResourceList::kMaxEntries) {
                self->capped = true;
                return;
            }
            self->seen.insert(src);
            self->sources.append(src);
        } else if (std::strcmp(n, "base") == 0 && !self->baseSeen) {
            for (const xmlChar **a = atts; a && a[0]; a += 2) {
                if (xmlStrcasecmp(a[0], BAD_CAST "href") == 0) {
                    // The first base element with an href counts, as in a browser.
                    self->baseSeen = true;
                    self->baseHref = a[1] && xmlStrlen(a[1]) <= kMaxSourceBytes ? FromXml(a[1]) : QString();
                    const QUrl url(StripAddress(self->baseHref), QUrl::TolerantMode);
                    const QString scheme = url.scheme().toLower();
                    if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
                        self->base = url.toString(QUrl::FullyEncoded);
                    break;
                }
            }
        }
    }

    static void EndElement(void *user, const xmlChar *name)
    {
        auto *self = static_cast<Document *>(user);
        if (name && self->textOnly > 0 && IsTextOnly(reinterpret_cast<const char *>(name)))
            --self->textOnly;
    }

    // Elements whose content a browser takes as text, whatever it looks like.
    static bool IsTextOnly(const char *name) { return std::strcmp(name, "noembed") == 0 || std::strcmp(name, "noframes") == 0; }

    // Feeds the whole page (UTF-8) and ends the parse.
    void Feed(const QByteArray &utf8, int interval)
    {
        if (!ctxt)
            return;
        eventInterval = interval;
        sinceEvents.start();
        {
            // The parser copies what it is given: our copy goes before the parse ends.
            const QByteArray filtered = limiter.Filter(utf8.constData(), utf8.size());
            htmlParseChunk(ctxt, filtered.constData(), int(filtered.size()), 0);
        }
        htmlParseChunk(ctxt, nullptr, 0, 1);
    }

    // Without the document's address the page is a document of "about:blank"; with it, every
    // src is resolved as the browser resolves it for the page at that address.
    void Report(TResourceList &list, const QUrl &documentUrl) const
    {
        if (!documentUrl.isValid()) {
            for (const QString &src : sources)
                list.Add(ResolveImageSource(src, base));
            return;
        }
        const QUrl documentBase = DocumentBase(documentUrl, baseHref);
        for (const QString &src : sources)
            list.Add(ResolveResourceAddress(documentBase, src));
    }

    Mode mode;
    htmlSAXHandler sax;
    htmlParserCtxtPtr ctxt = nullptr;
    QStringList sources;
    QSet<QString> seen;
    AttributeLimiter limiter;
    int eventInterval = 0;
    QElapsedTimer sinceEvents;
    QString base;     // the page's base when it is an absolute http(s) address
    QString baseHref; // the first base element's href as written
    bool baseSeen = false;
    bool capped = false; // more distinct images than the list takes
    int textOnly = 0;    // inside elements whose content is text (IsTextOnly)
    xmlGenericErrorFunc oldGeneric = nullptr;
    void *oldGenericContext = nullptr;
    xmlStructuredErrorFunc oldStructured = nullptr;
    void *oldStructuredContext = nullptr;
};

TUILess::TUILess() = default;
TUILess::~TUILess() = default;

void TUILess::InitDocument()
{
    m_document.reset();
    m_document = std::make_unique<Document>(Document::Mode::AllImages);
}

void TUILess::ParseImages(const QByteArray &page, TResourceList &list, const QUrl &documentUrl)
{
    InitDocument();
    m_document->Feed(DecodePage(page).toUtf8(), m_eventInterval);
    m_document->Report(list, documentUrl);
    m_capped = m_document->capped;
    m_document.reset(); // the parser's buffers go as soon as the list is filled
}

bool ParseImagesDesignMode(const QByteArray &page, TResourceList &list, const QUrl &documentUrl)
{
    // The page as text, which ends at a NUL character.
    qsizetype length = page.indexOf('\0');
    if (length < 0)
        length = page.size();
    TUILess::Document document(TUILess::Document::Mode::NonEmptyImages);
    document.Feed(DecodePage(QByteArrayView(page).first(length)).toUtf8(), 20);
    document.Report(list, documentUrl);
    return document.capped;
}

} // namespace vq
