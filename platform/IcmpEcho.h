#pragma once

#include <QHostAddress>

namespace vq::platform {

// Which ICMP socket an echo uses. A datagram ("ping") socket needs no privileges where the
// system's ping group range admits the user; a raw socket needs CAP_NET_RAW.
enum class IcmpSocketKind { Any, Datagram, Raw };

// One ICMP echo request (32 bytes of data, the system's time-to-live) to an IPv4 or IPv6
// address. Returns the round trip in milliseconds, measured on our own monotonic clock from the
// send to the matching reply, or -1 when no reply arrived within the time limit or no socket
// could be opened. With Any, a datagram socket is tried first and a raw socket second. Blocks.
int IcmpEcho(const QHostAddress &address, int timeoutMs = 5000, IcmpSocketKind kind = IcmpSocketKind::Any);

} // namespace vq::platform
