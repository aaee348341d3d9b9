#pragma once

#include <string>

namespace vq::server {

// What the limits per client count (open connections, bodies in arrival, writes): an IPv4
// address as written (also when mapped into IPv6), or for IPv6 its /64 network written as
// "<prefix>::/64", since one IPv6 client usually holds a whole /64. Text that is no address is
// returned as it is.
std::string ClientKey(const std::string &address);

} // namespace vq::server
