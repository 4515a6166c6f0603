/*
 * Issues and checks the simulator's API keys as HS256-signed JSON Web Tokens, and reads and masks
 * them for headers and logs. KeyIssuer draws a 32-byte secret when it is built, so a key verifies
 * only against the same KeyIssuer object. verify recomputes the signature first and decodes the
 * payload only after it matches.
 */
#include "sim/keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace belnox::sim {
namespace {

// Standard Base64 with the padding removed and '+' and '/' replaced by '-' and '_'.
std::string base64url(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Refuses standard-alphabet or padded input, maps the URL alphabet back, then pads to a multiple
// of four; a 22-character segment gets two '='.
std::optional<std::string> unbase64url(std::string_view text) {
    std::string b64(text);
    for (char& c : b64) {
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (b64.size() % 4 != 0) b64 += '=';
    return base64_decode(b64);
}

// Returns the raw binary digest, not text.
std::string hmac(std::string_view secret, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace

std::string_view kind_name(AccountKind kind) {
    return kind == AccountKind::practice ? "practice" : "live";
}

std::optional<AccountKind> kind_of_issuer(std::string_view iss) {
    if (iss.empty()) return std::nullopt;
    // The match ignores case: "TheOptionDemo" and "DEMO" give practice, and "Live1" gives live.
    if (lower_ascii(iss).find("demo") != std::string::npos) return AccountKind::practice;
    return AccountKind::live;
}

KeyIssuer::KeyIssuer() : secret_(32, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret_.data()),
                   static_cast<int>(secret_.size())) != 1) {
        throw std::runtime_error("乱数を作れません");
    }
}

std::string KeyIssuer::issue(std::string_view iss, std::string_view subject) const {
    const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const nlohmann::json payload{{"iss", iss}, {"sub", subject}};
    const std::string signed_part = header + "." + base64url(payload.dump());
    return signed_part + "." + base64url(hmac(secret_, signed_part));
}

std::optional<AccountKind> KeyIssuer::verify(std::string_view key) const {
    const auto last_dot = key.rfind('.');
    const auto first_dot = key.find('.');
    // With exactly one dot, the first and last dots coincide and the key is refused.
    if (first_dot == std::string_view::npos || first_dot == last_dot) return std::nullopt;
    const std::string_view signed_part = key.substr(0, last_dot);
    const auto signature = unbase64url(key.substr(last_dot + 1));
    const std::string expected = hmac(secret_, signed_part);
    // The sizes must match first because CRYPTO_memcmp compares a fixed count of bytes.
    if (!signature || signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return std::nullopt;
    }
    const auto payload = unbase64url(signed_part.substr(first_dot + 1));
    if (!payload) return std::nullopt;
    const auto doc = nlohmann::json::parse(*payload, nullptr, false);
    if (!doc.is_object() || !doc.contains("iss") || !doc["iss"].is_string()) return std::nullopt;
    return kind_of_issuer(doc["iss"].get<std::string>());
}

std::string bearer_key(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    // The scheme matches in any letter case, so "bearer abc" gives "abc".
    if (authorization.size() < prefix.size() ||
        lower_ascii(authorization.substr(0, prefix.size())) != "bearer ") {
        return {};
    }
    return trim(authorization.substr(prefix.size()));
}

std::string masked(std::string_view key) {
    // Keys of up to eight bytes become asterisks of the same length.
    if (key.size() <= 8) return std::string(key.size(), '*');
    return std::string(key.substr(0, 4)) + "…" + std::string(key.substr(key.size() - 4));
}

}  // namespace belnox::sim
