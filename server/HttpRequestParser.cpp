/*
 * Parses HTTP/1.x requests step by step from the bytes of one connection. feed() appends bytes to
 * a buffer, and next() drives a stage machine (Idle, Head, Body, Done). It returns an empty Result
 * while it needs more bytes, a Request once one is whole, or a refusal with a status. m_pos,
 * m_headStart and m_scan are offsets into that buffer, and compact() drops the consumed bytes and
 * shifts them. After a Request, take() must be called before the next request, so pipelined bytes
 * left in the buffer are parsed next. A refusal frees everything and stays final for the
 * connection.
 */
#include "HttpRequestParser.h"

#include <algorithm>
#include <cstring>

namespace vq::server {

namespace {

bool IsTokenChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A header value's byte: visible ASCII, space, tab or any byte of 0x80 and above.
bool IsValueChar(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimOws(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// One header (or trailer) line: a token, a colon, a value of allowed bytes.
bool SplitField(std::string_view line, std::string *name, std::string *value)
{
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!IsTokenChar(static_cast<unsigned char>(line[i])))
            return false;
    }
    const std::string_view v = TrimOws(line.substr(colon + 1));
    for (const char c : v) {
        if (!IsValueChar(static_cast<unsigned char>(c)))
            return false;
    }
    *name = Lower(line.substr(0, colon));
    *value = std::string(v);
    return true;
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

HttpRequestParser::HttpRequestParser(const HttpParserLimits &limits)
    : m_limits(limits)
{
}

void HttpRequestParser::feed(std::string_view bytes)
{
    // Once refused, further bytes are dropped, so a client that keeps sending after a refusal
    // cannot grow the buffer.
    if (m_stage == Stage::Refused)
        return;
    m_in.append(bytes);
}

bool HttpRequestParser::takeContinue()
{
    // Reading clears the flag, so the interim 100 answer is reported at most once per request.
    return std::exchange(m_continue, false);
}

HttpRequest HttpRequestParser::take()
{
    HttpRequest out = std::move(m_request);
    // The member is reset explicitly so the next request starts with no headers or body. Bytes
    // after this request stay in m_in for the Idle stage.
    m_request = HttpRequest();
    m_stage = Stage::Idle;
    return out;
}

void HttpRequestParser::discard()
{
    m_stage = Stage::Refused;
    m_continue = false;
    // Swapping with an empty string releases the buffer's memory, not just its contents.
    std::string().swap(m_in);
    m_pos = m_headStart = m_scan = 0;
    std::string().swap(m_request.body);
}

HttpRequestParser::Result HttpRequestParser::refuse(int status, std::string reason)
{
    discard();
    Result r;
    r.kind = Result::Kind::Refused;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

void HttpRequestParser::compact()
{
    if (m_pos == 0)
        return;
    // In Head, m_headStart equals m_pos (Idle set them together), so only bytes before the head
    // go. For example, with m_headStart 10 and m_scan 50, 10 bytes are erased, leaving m_headStart
    // 0 and m_scan 40.
    const size_t gone = std::min(m_pos, m_headStart);
    if (m_stage == Stage::Head) {
        // The headers in arrival stay whole; only what came before them goes.
        m_in.erase(0, gone);
        m_pos -= gone;
        m_headStart -= gone;
        m_scan -= gone;
        return;
    }
    m_in.erase(0, m_pos);
    m_pos = 0;
    m_headStart = 0;
    m_scan = 0;
    // A connection that once took a large request gives the memory back when its buffer is empty,
    // rather than holding it while kept alive.
    if (m_in.empty() && m_in.capacity() > 65536)
        std::string().swap(m_in);
}

HttpRequestParser::Result HttpRequestParser::next()
{
    using K = Result::Kind;
    for (;;) {
        switch (m_stage) {
        case Stage::Refused:
            // A refused parser keeps answering 400 until the connection is closed.
            return Result{K::Refused, 400, "The connection's earlier request was refused."};
        case Stage::Done:
            // The whole request waits here until take() is called.
            return Result{K::Request, 0, {}};
        case Stage::Idle: {
            // Empty lines before a request are allowed and skipped.
            while (m_pos < m_in.size() && (m_in[m_pos] == '\r' || m_in[m_pos] == '\n'))
                ++m_pos;
            // Only blank lines have arrived; compact() drops them so they do not pile up.
            if (m_pos == m_in.size()) {
                compact();
                return {};
            }
            m_stage = Stage::Head;
            m_headStart = m_scan = m_pos;
            m_request = HttpRequest();
            break;
        }
        case Stage::Head: {
            // The head may be maxHeaderBytes long without its closing CRLF CRLF: the end is
            // looked for in that window only, so that the answer does not depend on how the
            // bytes were cut into pieces.
            const size_t window = m_headStart + m_limits.maxHeaderBytes + 4;
            size_t end = std::string::npos;
            // m_scan remembers how far earlier calls looked, so each call searches only newly
            // arrived bytes. For example, with maxHeaderBytes 16384 and the head at offset 0, the
            // search never goes past byte 16388.
            while (m_scan < std::min(m_in.size(), window)) {
                const size_t stop = std::min(m_in.size(), window);
                const char *p = static_cast<const char *>(std::memchr(m_in.data() + m_scan, '\n', stop - m_scan));
                if (!p) {
                    m_scan = stop;
                    break;
                }
                const size_t lf = size_t(p - m_in.data());
                m_scan = lf + 1;
                // Idle skipped CR and LF, so lf == m_headStart can only mean a line that is
                // nothing but a bare LF.
                if (lf == m_headStart || m_in[lf - 1] != '\r')
                    return refuse(400, "A line of the request ends in LF without CR.");
                // The four bytes ending at this LF form the blank line that closes the head; end
                // points just past it.
                if (lf >= m_headStart + 3 && m_in.compare(lf - 3, 4, "\r\n\r\n") == 0) {
                    end = lf + 1;
                    break;
                }
            }
            if (end == std::string::npos) {
                // The whole window arrived without the blank line, so the head is too long however
                // the bytes were split.
                if (m_in.size() >= window)
                    return refuse(431, "The request's headers are longer than " + std::to_string(m_limits.maxHeaderBytes) + " bytes.");
                compact();
                return {};
            }
            // The head excludes the closing CRLF CRLF, so its last field has no CRLF of its own.
            const std::string_view head(m_in.data() + m_headStart, end - m_headStart - 4);
            m_pos = end;
            Result r = readHead(head);
            if (r.kind == K::Refused)
                return r;
            // A request with no length and no chunking has no body and is complete at once.
            if (!m_chunked && m_left == 0) {
                m_stage = Stage::Done;
                return Result{K::Request, 0, {}};
            }
            // If body bytes arrived together with the head, the client is already sending and no
            // 100 is asked for.
            m_continue = m_continue && m_pos == m_in.size();
            // A large body stated by its length is taken in one block: no copies as it grows
            // (and where such blocks are mapped on their own, only its pages that arrived
            // take memory).
            if (m_left >= 256 * 1024)
                m_request.body.reserve(size_t(m_left));
            m_stage = Stage::Body;
            m_chunk = Chunk::Size;
            m_trailerBytes = 0;
            break;
        }
        case Stage::Body: {
            if (m_chunked) {
                Result r = readChunked();
                // A refusal or a finished request is passed on as it is. Only a wait for more
                // bytes compacts, and the chunk state lives in m_chunk and m_left, not in the
                // buffer.
                if (r.kind != K::NeedMore || m_stage != Stage::Body)
                    return r;
                compact();
                return r;
            }
            // Only up to the stated length is taken; any bytes beyond it belong to the next
            // pipelined request.
            const size_t take = size_t(std::min<uint64_t>(m_left, m_in.size() - m_pos));
            m_request.body.append(m_in, m_pos, take);
            m_pos += take;
            m_left -= take;
            if (m_left > 0) {
                compact();
                return {};
            }
            m_stage = Stage::Done;
            return Result{K::Request, 0, {}};
        }
        }
    }
}

HttpRequestParser::Result HttpRequestParser::readHead(const std::string_view head)
{
    // The request line: method SP target SP HTTP/1.d
    const size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    // With no first space, the search starts at the line's end and gives npos.
    const size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? line.size() : sp1 + 1);
    // Kept as sent (for the log) until read as sound.
    m_request.method = std::string(line.substr(0, std::min<size_t>(sp1, 64)));
    if (sp1 != std::string_view::npos)
        m_request.target = std::string(line.substr(sp1 + 1, std::min<size_t>(sp2 == std::string_view::npos ? line.size() : sp2 - sp1 - 1, 256)));
    // After the second space exactly eight bytes "HTTP/1.d" must follow. For example, "GET /
    // HTTP/1.1" has sp1 3, sp2 5 and size 14 = 5 + 9. A target holding a space makes a third field
    // and fails this size check. sp1 == 0 catches an empty method and sp2 == sp1 + 1 an empty
    // target.
    if (sp1 == 0 || sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp2 == sp1 + 1 || line.size() != sp2 + 9
        || line.compare(sp2 + 1, 7, "HTTP/1.") != 0 || line.back() < '0' || line.back() > '9')
        return refuse(400, "The request line is not HTTP/1.x.");
    for (size_t i = 0; i < sp1; ++i) {
        if (!IsTokenChar(static_cast<unsigned char>(line[i])))
            return refuse(400, "The request's method is not a token.");
    }
    for (size_t i = sp1 + 1; i < sp2; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c >= 0x7f)
            return refuse(400, "The request's target holds a byte that is not allowed there.");
    }
    // Any minor digit but 0 is read as 1.1; HTTP/1.7 gives minorVersion 1.
    m_request.minorVersion = line.back() == '0' ? 0 : 1;

    // With no CRLF in the head, the request line is all there is and no fields are read.
    size_t start = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (start < head.size()) {
        size_t stop = head.find("\r\n", start);
        if (stop == std::string_view::npos)
            stop = head.size();
        const std::string_view field = head.substr(start, stop - start);
        start = stop + 2;
        if (!field.empty() && (field[0] == ' ' || field[0] == '\t'))
            return refuse(400, "A header line of the request is folded onto the line before.");
        std::string name, value;
        if (!SplitField(field, &name, &value))
            return refuse(400, "A header line of the request is malformed.");
        m_request.headers.emplace_back(std::move(name), std::move(value));
    }

    // Header names and their values' keywords compare without regard to case.
    std::string transfer, length;
    int lengths = 0, hosts = 0, transfers = 0;
    std::string connection, expect;
    for (const auto &[name, value] : m_request.headers) {
        if (name == "host") {
            ++hosts;
        } else if (name == "transfer-encoding") {
            // Every Transfer-Encoding value is joined with commas, so the codings of several
            // headers are judged together below.
            transfer += (transfers++ ? "," : "") + Lower(value);
        } else if (name == "content-length") {
            // Repeated lengths must be byte for byte equal; "5" and "05" count as two lengths.
            if (lengths++ && value != length)
                return refuse(400, "The request states two lengths.");
            length = value;
        } else if (name == "connection") {
            // All Connection values are joined and later searched as one string for a substring.
            connection += "," + Lower(value);
        } else if (name == "expect") {
            expect = Lower(value);
        }
    }
    // HTTP/1.1 needs exactly one Host; HTTP/1.0 may have none, but not two.
    if (hosts > 1 || (hosts == 0 && m_request.minorVersion == 1))
        return refuse(400, "An HTTP/1.1 request names its host once.");
    // An HTTP/1.1 connection stays open unless "close" appears. An HTTP/1.0 connection stays open
    // only if "keep-alive" appears.
    m_request.keepAlive = m_request.minorVersion == 1 ? connection.find("close") == std::string::npos
                                                      : connection.find("keep-alive") != std::string::npos;
    m_chunked = false;
    m_left = 0;
    if (transfers) {
        if (lengths)
            return refuse(400, "The request states both a length and a transfer coding.");
        if (m_request.minorVersion == 0)
            return refuse(400, "An HTTP/1.0 request cannot have a transfer coding.");
        // Only the single coding "chunked" passes. "gzip, chunked", or two headers each saying
        // chunked (joined as "chunked,chunked"), get 501.
        if (TrimOws(transfer) != "chunked")
            return refuse(501, "Only the chunked transfer coding is understood.");
        m_chunked = true;
    } else if (lengths) {
        // At most 18 digits keeps the value below 10^18, so stoull cannot overflow.
        if (!AllDigits(length) || length.size() > 18)
            return refuse(400, "The request's length is not a number.");
        m_left = std::stoull(length);
        if (m_left > m_limits.maxBodyBytes)
            return refuse(413, "The request is larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes and was refused.");
    } else if (m_request.method == "POST") {
        return refuse(411, "The request must state its length.");
    }
    // The 100 is wanted only when a body is still to come.
    m_continue = expect == "100-continue" && (m_chunked || m_left > 0);
    return {};
}

HttpRequestParser::Result HttpRequestParser::readChunked()
{
    using K = Result::Kind;
    std::string &body = m_request.body;
    for (;;) {
        if (m_chunk == Chunk::Data) {
            const size_t take = size_t(std::min<uint64_t>(m_left, m_in.size() - m_pos));
            body.append(m_in, m_pos, take);
            m_pos += take;
            m_left -= take;
            if (m_left > 0)
                return {};
            m_chunk = Chunk::DataEnd;
        }
        // A trailer line may be as long as the whole header limit, while a size line has its own
        // limit. The search covers the line plus its CRLF.
        const size_t limit = m_chunk == Chunk::Trailer ? m_limits.maxHeaderBytes : m_limits.maxChunkLineBytes;
        const char *p = static_cast<const char *>(std::memchr(m_in.data() + m_pos, '\n', std::min(m_in.size() - m_pos, limit + 2)));
        if (!p) {
            // For example, with limit 100 a line can be at most 102 bytes with its CRLF. If 102
            // bytes are waiting and none is LF, the line cannot fit; with 101 bytes the parser
            // waits.
            if (m_in.size() - m_pos > limit + 1)
                return m_chunk == Chunk::Trailer ? refuse(431, "The request's trailer is too long.")
                                                 : refuse(400, "A chunk of the request is malformed.");
            return {};
        }
        const size_t lf = size_t(p - m_in.data());
        // lf == m_pos means a line that is only a bare LF.
        if (lf == m_pos || m_in[lf - 1] != '\r')
            return refuse(400, "A line of the request ends in LF without CR.");
        const std::string_view line(m_in.data() + m_pos, lf - 1 - m_pos);
        m_pos = lf + 1;
        switch (m_chunk) {
        case Chunk::DataEnd:
            // A chunk's data must be followed directly by CRLF; any other bytes mean the data ran
            // past its stated size.
            if (!line.empty())
                return refuse(400, "A chunk of the request is longer than it said.");
            m_chunk = Chunk::Size;
            continue;
        case Chunk::Trailer: {
            // Trailer lines count together, with their CRLFs, against the header limit. They are
            // checked for form and then dropped, never added to the request's headers.
            m_trailerBytes += line.size() + 2;
            if (m_trailerBytes > m_limits.maxHeaderBytes)
                return refuse(431, "The request's trailer is too long.");
            if (line.empty()) {
                m_stage = Stage::Done;
                return Result{K::Request, 0, {}};
            }
            std::string name, value;
            if (line[0] == ' ' || line[0] == '\t' || !SplitField(line, &name, &value))
                return refuse(400, "A trailer line of the request is malformed.");
            continue;
        }
        case Chunk::Size:
        case Chunk::Data:
            break;
        }
        // A chunk's size in hex, perhaps with extensions after ';' (read and ignored).
        const size_t semicolon = line.find(';');
        std::string_view size = line.substr(0, semicolon);
        if (semicolon != std::string_view::npos) {
            while (!size.empty() && (size.back() == ' ' || size.back() == '\t'))
                size.remove_suffix(1);
            for (const char c : line.substr(semicolon + 1)) {
                if (!IsValueChar(static_cast<unsigned char>(c)))
                    return refuse(400, "A chunk of the request is malformed.");
            }
        }
        if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return refuse(400, "A chunk of the request is malformed.");
        // Leading zeros are dropped first, so a long zero-padded size is not refused by the digit
        // count below.
        while (size.size() > 1 && size.front() == '0')
            size.remove_prefix(1);
        // At most 15 hex digits keeps the value below 2^60, so stoull cannot overflow.
        if (size.size() > 15)
            return refuse(413, "The request is larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes and was refused.");
        const uint64_t n = std::stoull(std::string(size), nullptr, 16);
        // Every earlier chunk passed this check, so body.size() never exceeds maxBodyBytes and the
        // subtraction cannot wrap. For example, with 1 MiB allowed and 1000 bytes held, a chunk of
        // 0x100000 bytes exceeds the 1047576 left and gets 413.
        if (n > m_limits.maxBodyBytes - body.size())
            return refuse(413, "The request is larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes and was refused.");
        // The zero-size chunk ends the data; the empty line closing the trailer section then
        // completes the request.
        if (n == 0) {
            m_chunk = Chunk::Trailer;
            continue;
        }
        m_left = n;
        m_chunk = Chunk::Data;
    }
}

} // namespace vq::server
