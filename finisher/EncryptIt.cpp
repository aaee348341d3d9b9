/*
 * Converts between bytes and hexadecimal text and runs a byte-wise stream cipher with a 16-bit
 * state. Encrypt and Decrypt both advance that state through NextKey from the enciphered byte:
 * Encrypt uses the byte it just produced and Decrypt the byte it just read. That keeps both sides'
 * states equal at every position, so Decrypt inverts Encrypt for the same key.
 */
#include "EncryptIt.h"

#include <stdexcept>

namespace vq::kestrun {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned short NextKey(unsigned char cipherByte, unsigned short k)
{
    // The arithmetic is unsigned and the cast keeps only the low 16 bits, so the overflowing
    // product simply wraps.
    return static_cast<unsigned short>((unsigned(cipherByte) + k) * 52845u + 22719u);
}

} // namespace

std::string HexToStr(std::string_view hex)
{
    std::string out;
    out.reserve(hex.size() / 2);
    // Stops before a lone last character: for "ABC" only "AB" is read, giving the single byte
    // 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("'" + std::string(hex.substr(i, 2)) + "' is not a valid hexadecimal value");
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string StrToHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Decrypt(std::string_view cipher, unsigned short key)
{
    std::string out(cipher.size(), '\0');
    unsigned short k = key;
    for (std::size_t i = 0; i < cipher.size(); ++i) {
        const auto c = static_cast<unsigned char>(cipher[i]);
        // Only the high byte of the state masks a byte: with k = 0x71D4 the first byte is XORed
        // with 0x71.
        out[i] = static_cast<char>(c ^ (k >> 8));
        k = NextKey(c, k);
    }
    return out;
}

std::string Encrypt(std::string_view plain, unsigned short key)
{
    std::string out(plain.size(), '\0');
    unsigned short k = key;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto e = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ (k >> 8));
        out[i] = static_cast<char>(e);
        k = NextKey(e, k);
    }
    return out;
}

} // namespace vq::kestrun
