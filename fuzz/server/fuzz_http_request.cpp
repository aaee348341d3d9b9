// The service's HTTP request parser: any bytes from a connection. The bytes are read twice, all
// at once and one byte at a time; both readings must give the same requests and the same end,
// and no request may break the limits.
#include "HttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vq::server::HttpParserLimits;
using vq::server::HttpRequestParser;

// What a reading gave: each request's method, target and body, then how it ended.
std::vector<std::string> Read(const char *data, size_t size, size_t step, const HttpParserLimits &limits)
{
    std::vector<std::string> seen;
    HttpRequestParser parser(limits);
    for (size_t at = 0; at < size || at == 0; at += step) {
        parser.feed(std::string_view(data + at, std::min(step, size - at)));
        for (;;) {
            const HttpRequestParser::Result r = parser.next();
            if (r.kind == HttpRequestParser::Result::Kind::NeedMore)
                break;
            if (r.kind == HttpRequestParser::Result::Kind::Refused) {
                seen.push_back("refused " + std::to_string(r.status));
                return seen;
            }
            const vq::server::HttpRequest request = parser.take();
            if (request.method.empty() || request.body.size() > limits.maxBodyBytes)
                __builtin_trap();
            for (const auto &[name, value] : request.headers) {
                for (const char c : value) {
                    if (c == '\r' || c == '\n' || c == '\0')
                        __builtin_trap(); // a line break or NUL got into a value
                }
            }
            seen.push_back(request.method + ' ' + request.target + ' ' + std::to_string(request.body.size()) + ':' + request.body);
        }
        if (size == 0)
            break;
    }
    seen.push_back("need more");
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HttpParserLimits limits;
    limits.maxHeaderBytes = 512;
    limits.maxBodyBytes = 4096;
    limits.maxChunkLineBytes = 64;
    const char *bytes = reinterpret_cast<const char *>(data);
    if (Read(bytes, size, size ? size : 1, limits) != Read(bytes, size, 1, limits))
        __builtin_trap(); // the reading depends on how the bytes were cut
    return 0;
}
