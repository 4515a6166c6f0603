/*
 * Converts bytes to and from standard Base64 through OpenSSL's block functions. The encoder splits
 * the input into pieces whose lengths are multiples of three so that each length fits OpenSSL's
 * int parameters. The decoder first checks the text's shape and counts its trailing padding with
 * strict_padding. It then decodes everything and trims the padding bytes OpenSSL writes as zeros.
 */
#include "common/base64.hpp"

#include <openssl/evp.h>

#include <cstddef>

namespace belnox {

namespace {

bool alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// OpenSSL's decoder forgives blanks around the text and reports padding as output bytes,
// so the strict shape is checked here first.
std::size_t strict_padding(std::string_view t, bool& ok) {
    ok = t.size() % 4 == 0;
    if (!ok) return 0;
    std::size_t pad = 0;
    while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i + pad < t.size(); ++i) {
        if (!alphabet(t[i])) {
            ok = false;
            return 0;
        }
    }
    return pad;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // In whole groups of three bytes, so that the int lengths of OpenSSL never overflow.
    constexpr std::size_t CHUNK = 3 * (1u << 20);
    std::string out;
    // Every three input bytes become four characters, rounded up: four bytes reserve 4 * 2 = 8
    // characters.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) {
        const std::string_view part = bytes.substr(at, CHUNK);
        // One extra byte holds the terminating NUL that EVP_EncodeBlock writes after the text.
        std::string enc(4 * ((part.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()),
                                      reinterpret_cast<const unsigned char*>(part.data()),
                                      static_cast<int>(part.size()));
        out.append(enc.data(), n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty()) return std::string();
    // Over 1 GiB the text is refused, which keeps the size cast to int below within range.
    if (text.size() > (1u << 30)) return std::nullopt;
    bool ok = false;
    const std::size_t pad = strict_padding(text, ok);
    if (!ok) return std::nullopt;
    std::string out(3 * (text.size() / 4), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // For "YWI=" OpenSSL returns 3 bytes, the last a zero from the padding; with pad 1 the result
    // is resized to 2 bytes, "ab".
    if (n < 0 || static_cast<std::size_t>(n) < pad) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace belnox
