/*
 * Builds and inspects HTTP messages. It looks up headers on a request the parser filled in, and
 * writes an answer's status line, Content-Type, optional Allow, Content-Length and Connection
 * headers ahead of its body. It also makes a SOAP fault answer that closes its connection, and
 * escapes request bytes for log lines.
 */
#include "HttpMessage.h"

#include "ServiceHandler.h"

#include <cstdio>

namespace vq::server {

std::string HttpRequest::header(const char *lowerName) const
{
    // Names are stored lower case, so the caller passes a lower-case name. The first matching
    // header wins. An absent header and an empty one both give an empty string.
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

const char *ReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string SerializeResponse(const HttpResponse &r, bool close)
{
    std::string out;
    // 160 bytes covers the fixed header text. The content type and Allow value are appended whole
    // rather than through the fixed-size line buffer.
    out.reserve(r.body.size() + 160 + r.allow.size());
    char line[160];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\nContent-Type: ", r.status, ReasonPhrase(r.status));
    out += line;
    out += r.contentType;
    if (!r.allow.empty()) {
        out += "\r\nAllow: ";
        out += r.allow;
    }
    // The Connection header follows the close argument, not r.close, so the caller decides whether
    // the connection ends.
    std::snprintf(line, sizeof line, "\r\nContent-Length: %zu\r\nConnection: %s\r\n\r\n", r.body.size(),
                  close ? "close" : "keep-alive");
    out += line;
    out += r.body;
    return out;
}

HttpResponse FaultResponse(int status, const QString &text)
{
    HttpResponse r;
    r.status = status;
    const QByteArray fault = ServiceHandler::Fault(text, true);
    r.body.assign(fault.constData(), size_t(fault.size()));
    r.close = true;
    return r;
}

std::string EscapeForLog(const std::string &text, size_t limit)
{
    std::string out;
    const size_t n = std::min(text.size(), limit);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Space (0x20) is escaped as well, so a logged target or method never breaks the line into
        // fields; a tab becomes \x09.
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

} // namespace vq::server
