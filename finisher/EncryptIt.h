#pragma once

#include <string>
#include <string_view>

namespace vq::kestrun {

// The key both sides of the update hand-over share: the starter enciphers the archive password
// with it, Kestrun deciphers it.
inline constexpr unsigned short kPasswordKey = 0x71D4;

// Two characters at a time, each pair a hexadecimal number (either case) giving one byte; a
// trailing single character is ignored. Throws std::invalid_argument on a pair that is not
// hexadecimal.
std::string HexToStr(std::string_view hex);
// Bytes as two upper-case hexadecimal digits each.
std::string StrToHex(std::string_view bytes);

// A stream cipher with a 16-bit state: Decrypt turns what Encrypt made back into the plain text.
std::string Decrypt(std::string_view cipher, unsigned short key);
std::string Encrypt(std::string_view plain, unsigned short key);

} // namespace vq::kestrun
