/*
 * Turns a client's address text into the key that per-client limits count by; an IPv4 address
 * mapped into IPv6 gives the bare IPv4 text.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vq::server {

std::string ClientKey(const std::string &address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return address;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, reinterpret_cast<const unsigned char *>(&v6) + 12, 4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    // Zeroing the last 8 bytes keeps only the /64 prefix, which inet_ntop then writes with a
    // compressed "::" tail.
    std::memset(reinterpret_cast<unsigned char *>(&v6) + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

} // namespace vq::server
