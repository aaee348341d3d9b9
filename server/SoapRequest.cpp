/*
 * Turns the raw bytes of a SOAP 1.1 request into the called operation's namespace, its name and
 * the text of each parameter. PreScan first walks the bytes once, counting start tags and the
 * attributes on each and refusing any "<!" construct other than a comment or CDATA. Only then does
 * a streaming reader walk the document, using element depth to find the Envelope at depth 1, the
 * Body at 2, the first operation at 3 and its parameters at 4. Every refusal is an ERequestRefused
 * that carries its reason, and no tree is built.
 */
#include "SoapRequest.h"

#include "ServiceContract.h"

#include <QXmlStreamReader>

#include <cstring>

namespace vq::server {

namespace {

// One pass over the bytes: counts start tags and the attributes of each, and refuses a DTD,
// before any parser sees them (a parser's work on attributes grows faster than their count).
void PreScan(const QByteArray &doc, const RequestLimits &limits)
{
    const char *p = doc.constData();
    const qsizetype n = doc.size();
    int elements = 0;
    // The bounds test comes first, so a marker cut off at the end of the buffer never reads past
    // n.
    auto startsWith = [&](qsizetype i, const char *s) {
        const qsizetype len = qsizetype(std::strlen(s));
        return i + len <= n && std::memcmp(p + i, s, size_t(len)) == 0;
    };
    // Returns the index just past the terminator, or n when there is none; an unterminated comment
    // or CDATA section therefore ends the scan.
    auto skipTo = [&](qsizetype i, const char *end) {
        const QByteArrayView rest(p + i, n - i);
        const qsizetype at = rest.indexOf(QByteArrayView(end));
        return at < 0 ? n : i + at + qsizetype(std::strlen(end));
    };
    qsizetype i = 0;
    while (i < n) {
        // Text between tags is jumped over without being looked at; only '<' starts anything the
        // scan counts.
        const char *lt = static_cast<const char *>(std::memchr(p + i, '<', size_t(n - i)));
        if (!lt)
            break;
        i = lt - p;
        if (startsWith(i, "<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (startsWith(i, "<!")) {
            throw ERequestRefused(QStringLiteral("The document carries a document type declaration, which is not accepted."));
        } else if (startsWith(i, "<?")) {
            i = skipTo(i + 2, "?>");
        } else if (startsWith(i, "</")) {
            i = skipTo(i + 2, ">");
        } else {
            if (++elements > limits.maxElements)
                throw ERequestRefused(QStringLiteral("The document has more than %1 elements.").arg(limits.maxElements));
            int attributes = 0;
            // Quote tracking keeps an '=' or '>' inside an attribute value from counting: <a
            // b="x=y>"> counts one attribute and ends at the last '>'.
            char quote = 0;
            for (++i; i < n; ++i) {
                const char c = p[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    // An attribute is counted by its '=' outside quotes, so namespace declarations
                    // count as well.
                    if (++attributes > limits.maxAttributes)
                        throw ERequestRefused(QStringLiteral("An element has more than %1 attributes.").arg(limits.maxAttributes));
                } else if (c == '>') {
                    // Moves past '>' so that the next memchr starts after the tag; a tag that is
                    // never closed runs the loop to n.
                    ++i;
                    break;
                }
            }
        }
    }
}

} // namespace

SoapCall ParseSoapRequest(const QByteArray &document, const RequestLimits &limits)
{
    // Runs before the reader so that the element and attribute counts are bounded before any
    // parser work is done.
    PreScan(document, limits);

    const QString soapNs = QString::fromLatin1(contract::kSoapEnvelopeNamespace);
    QXmlStreamReader reader(document);
    SoapCall call;
    // On EndElement, depth is compared before it is decremented, so there it still holds the depth
    // of the element that is closing.
    int depth = 0;
    bool envelope = false, body = false, haveOperation = false, inOperation = false;
    // Null outside a parameter and on a repeated parameter name, so only the first occurrence of
    // each name collects text.
    QString *value = nullptr; // the parameter whose text is being read
    QString valueName;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw ERequestRefused(QStringLiteral("The document carries a document type declaration, which is not accepted."));
        case QXmlStreamReader::ProcessingInstruction:
            throw ERequestRefused(QStringLiteral("The document carries a processing instruction, which is not accepted."));
        case QXmlStreamReader::EntityReference:
            throw ERequestRefused(QStringLiteral("The document refers to an undeclared entity."));
        case QXmlStreamReader::StartElement: {
            if (++depth > limits.maxDepth)
                throw ERequestRefused(QStringLiteral("The document is nested deeper than %1 elements.").arg(limits.maxDepth));
            const QStringView ns = reader.namespaceUri();
            const QStringView name = reader.name();
            if (depth == 1)
                envelope = ns == soapNs && name == QLatin1String("Envelope");
            else if (depth == 2 && envelope && ns == soapNs && name == QLatin1String("Body"))
                body = true;
            else if (depth == 3 && body && !haveOperation) {
                haveOperation = inOperation = true;
                call.ns = ns.toString();
                call.operation = name.toString();
            } else if (depth == 4 && inOperation && ns == call.ns) {
                valueName = name.toString();
                // On a repeat, try_emplace finds the existing entry and leaves fresh false, so
                // value stays null and the first text is kept.
                const auto [it, fresh] = call.values.try_emplace(valueName);
                value = fresh ? &it->second : nullptr;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Closing the operation clears inOperation, so depth-4 elements under later Body
            // children are not read as parameters.
            if (depth == 4)
                value = nullptr;
            else if (depth == 3)
                inOperation = false;
            else if (depth == 2)
                body = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Text inside a parameter's own child elements is skipped, because depth is then 5.
            if (value && depth == 4) {
                // The check covers the stored text plus the new chunk, because text can arrive in
                // several pieces: with a limit of 4096 and 4000 characters held, a 100-character
                // chunk is refused.
                if (value->size() + reader.text().size() > limits.maxValueChars)
                    throw ERequestRefused(QStringLiteral("The value of %1 is longer than %2 characters.").arg(valueName).arg(limits.maxValueChars));
                value->append(reader.text());
            }
            break;
        default:
            break;
        }
    }
    // The reader reports atEnd after an error as well, so a malformed document leaves the loop
    // normally and is reported here with its position.
    if (reader.hasError())
        throw ERequestRefused(QStringLiteral("The document is not well-formed XML (line %1, column %2: %3).")
                                  .arg(reader.lineNumber())
                                  .arg(reader.columnNumber())
                                  .arg(reader.errorString()));
    // Needs a root Envelope in the SOAP namespace and at least one child of Body; an empty Body is
    // refused.
    if (!envelope || !haveOperation)
        throw ERequestRefused(QStringLiteral("The request is not a SOAP 1.1 envelope with a body."));
    return call;
}

} // namespace vq::server
