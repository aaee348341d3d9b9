/*
 * Sends one ICMP or ICMPv6 echo request and waits for the matching reply. It returns the round
 * trip in milliseconds, or -1 for an address that is neither IPv4 nor IPv6, a socket or send
 * failure, or a timeout. openSocket opens a datagram or raw ICMP socket according to
 * IcmpSocketKind, and Socket closes the descriptor on every return. A reply counts only when its
 * type, its sequence, its identifier (on raw sockets only) and its data bytes all match the
 * request.
 */
#include "IcmpEcho.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vq::platform {

namespace {

// Payload bytes after the 8-byte ICMP header: the request is 40 bytes, and shorter replies are
// ignored.
constexpr int kDataSize = 32;

struct Socket {
    int fd = -1;
    // Recorded because a raw IPv4 socket delivers the IP header and only a raw socket keeps our
    // identifier.
    bool raw = false;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool openSocket(Socket &s, int family, IcmpSocketKind kind)
{
    const int protocol = family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    // Any kind other than Raw tries a datagram socket first. Datagram stops there on failure; the
    // other kinds fall back to a raw socket.
    if (kind != IcmpSocketKind::Raw) {
        s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        if (s.fd >= 0)
            return true;
        if (kind == IcmpSocketKind::Datagram)
            return false;
    }
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    s.raw = s.fd >= 0;
    return s.fd >= 0;
}

// The Internet checksum sums big-endian 16-bit words, pads an odd last byte with a zero low byte,
// folds carries back into 16 bits and complements the result; for example a sum of 0x1fffe folds
// to 0xffff and complements to 0.
std::uint16_t checksum(const unsigned char *data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += std::uint32_t(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

} // namespace

int IcmpEcho(const QHostAddress &address, int timeoutMs, IcmpSocketKind kind)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Any other protocol gives -1 before a socket is opened.
    if (!v6 && address.protocol() != QAbstractSocket::IPv4Protocol)
        return -1;
    const int family = v6 ? AF_INET6 : AF_INET;
    Socket s;
    if (!openSocket(s, family, kind))
        return -1;

    sockaddr_storage to {};
    socklen_t toSize = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, 16);
        // The scope id matters for link-local addresses; a scope that is not a number converts to
        // 0.
        a->sin6_scope_id = address.scopeId().toUInt();
        toSize = sizeof(sockaddr_in6);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        toSize = sizeof(sockaddr_in);
    }

    // The identifier tells our replies from those of other programs on a raw socket (a datagram
    // socket gets its own from the kernel and sees only its replies); the data carries a random
    // cookie so that a stray reply with our identifier and sequence does not count either.
    static std::atomic<std::uint16_t> sequence{0};
    std::random_device random;
    const std::uint16_t id = std::uint16_t(random());
    // The counter is shared by all calls and threads, so successive pings carry different
    // sequences; it wraps after 65535.
    const std::uint16_t seq = ++sequence;
    // Value-initialised, so the checksum bytes 2 and 3 are zero while the checksum is computed, as
    // the algorithm requires.
    std::array<unsigned char, 8 + kDataSize> request {};
    request[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    request[4] = id >> 8;
    request[5] = id & 0xff;
    request[6] = seq >> 8;
    request[7] = seq & 0xff;
    for (int i = 0; i < kDataSize; ++i)
        request[8 + i] = static_cast<unsigned char>(random());
    if (!v6) {
        const std::uint16_t sum = checksum(request.data(), request.size()); // the kernel fills it for ICMPv6
        request[2] = sum >> 8;
        request[3] = sum & 0xff;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point sent = Clock::now();
    // The deadline counts from before the send, so the whole exchange fits within timeoutMs.
    const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs);
    if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), toSize) < 0)
        return -1;

    std::array<unsigned char, 1500> reply {};
    for (;;) {
        // The remaining time is recomputed on each pass, so packets that are ignored do not extend
        // the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        pollfd p {s.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        // An interrupted poll is retried with the time that remains.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        const ssize_t got = ::recv(s.fd, reply.data(), reply.size(), 0);
        const Clock::time_point arrived = Clock::now();
        // A failed recv only leads to another wait until the deadline.
        if (got < 0)
            continue;
        const unsigned char *icmp = reply.data();
        ssize_t size = got;
        if (s.raw && !v6) { // an IPv4 raw socket hands over the IP header too
            // The header length field counts 32-bit words: 5 gives 20 bytes.
            const int headerSize = (reply[0] & 0x0f) * 4;
            icmp += headerSize;
            size -= headerSize;
        }
        if (size < 8 + kDataSize)
            continue;
        const int echoReply = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
        if (icmp[0] != echoReply)
            continue; // our own request seen on a raw socket, or other ICMP traffic
        const std::uint16_t gotSeq = std::uint16_t(icmp[6] << 8 | icmp[7]);
        const std::uint16_t gotId = std::uint16_t(icmp[4] << 8 | icmp[5]);
        // On a datagram socket the kernel rewrites the identifier, so it is checked only on raw
        // sockets.
        if (gotSeq != seq || (s.raw && gotId != id))
            continue;
        if (std::memcmp(icmp + 8, request.data() + 8, kDataSize) != 0)
            continue;
        // Measured up to the moment after recv and truncated to whole milliseconds, so a reply
        // within one millisecond gives 0.
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent).count());
    }
}

} // namespace vq::platform
