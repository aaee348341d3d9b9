#pragma once

#include "HttpMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq::server {

struct HttpParserLimits {
    size_t maxHeaderBytes = 16 * 1024;      // request line and headers together; also the trailer
    uint64_t maxBodyBytes = 1024 * 1024;    // a body, chunked or not
    size_t maxChunkLineBytes = 1024;        // a chunk's size line with its extensions
};

// Reads HTTP/1.x requests from the bytes of one connection, without any socket: it is fed what
// arrived and says whether a whole request is there, more is needed, or the request is refused
// (with the status and the reason to answer). Requests that follow one another on a connection
// are read one after the other from what remains. Strict where a lenient reading would let two
// readers of the same bytes disagree: lines end in CRLF, header names are tokens, values hold
// no control characters, folded lines, two lengths or a length with a transfer coding are
// refused.
class HttpRequestParser
{
public:
    enum class Stage { Idle, Head, Body, Done, Refused };

    struct Result {
        enum class Kind { NeedMore, Request, Refused };
        Kind kind = Kind::NeedMore;
        int status = 0;     // of a refusal
        std::string reason; // of a refusal, for the client
    };

    explicit HttpRequestParser(const HttpParserLimits &limits = HttpParserLimits());

    // Adds bytes as they came from the connection.
    void feed(std::string_view bytes);
    // Reads as far as the bytes fed allow. After Request, take() gives the request and the next
    // call reads the one after it; after Refused the connection has nothing more to say.
    Result next();
    HttpRequest take();
    // Drops what it holds and gives its memory back; the connection says nothing more.
    void discard();

    Stage stage() const { return m_stage; }
    // What is known of the request being read, also of a refused one (for the log).
    const HttpRequest &current() const { return m_request; }
    // True once, when the headers asked for "100 Continue" and no byte of the body came with them.
    bool takeContinue();
    // Bytes held for the request in arrival and those after it: unread input and the body so far.
    size_t held() const { return m_in.size() - m_pos + m_request.body.size(); }
    // Fed bytes not yet read into a request.
    bool hasUnread() const { return m_pos < m_in.size(); }

private:
    Result refuse(int status, std::string reason);
    Result readHead(const std::string_view head);
    Result readChunked();
    void compact();

    HttpParserLimits m_limits;
    std::string m_in;
    size_t m_pos = 0;       // how far m_in has been read
    size_t m_headStart = 0; // where the request in arrival begins in m_in
    size_t m_scan = 0;      // where the search for the end of the headers goes on
    Stage m_stage = Stage::Idle;
    HttpRequest m_request;
    bool m_chunked = false;
    uint64_t m_left = 0; // bytes of the body (or of the current chunk) still to come
    enum class Chunk { Size, Data, DataEnd, Trailer } m_chunk = Chunk::Size;
    size_t m_trailerBytes = 0;
    bool m_continue = false;
};

} // namespace vq::server
