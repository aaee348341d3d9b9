#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace vq::server {

// One whole request as the front end read it. Header names are lower case.
struct HttpRequest {
    std::string method;
    std::string target;
    int minorVersion = 1;
    bool keepAlive = true; // the client lets the connection stay open after the answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peer; // the connection's address

    std::string header(const char *lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    std::string allow; // the Allow header of a 405
    bool close = false;
    std::string operation; // for the log
};

// The reason phrase of a status the service answers with.
const char *ReasonPhrase(int status);
// A response's bytes on the wire; close: the connection ends after it.
std::string SerializeResponse(const HttpResponse &r, bool close);
// A SOAP fault as the whole answer, closing the connection.
HttpResponse FaultResponse(int status, const QString &text);
// Text for a log line: bytes outside printable ASCII (and the backslash) written as \xHH, at
// most `limit` bytes of the original.
std::string EscapeForLog(const std::string &text, size_t limit = 80);

} // namespace vq::server
