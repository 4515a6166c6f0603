#pragma once
// API keys of the simulated broker. A key is a JSON Web Token: header, payload and an
// HMAC-SHA256 signature, each Base64url. Its issuer (`iss`) decides the account: an issuer
// containing "demo" in any letter case is a practice account, any other issuer a live
// one. Only keys signed by this simulator's run are accepted, so a made-up token with a
// plausible issuer is refused like any unknown key.

#include <optional>
#include <string>
#include <string_view>

namespace belnox::sim {

enum class AccountKind { practice, live };

std::string_view kind_name(AccountKind kind);  // "practice" / "live"

// The issuer's account kind by the issuer text alone; absent for an empty issuer.
std::optional<AccountKind> kind_of_issuer(std::string_view iss);

class KeyIssuer {
public:
    KeyIssuer();  // fresh random signing secret

    // A new signed key for `iss` (for example "TheOptionDemo"); `subject` names the account.
    std::string issue(std::string_view iss, std::string_view subject) const;

    // The account kind of a key this issuer signed; absent for anything else (malformed,
    // foreign signature, payload without issuer).
    std::optional<AccountKind> verify(std::string_view key) const;

private:
    std::string secret_;
};

// Bearer value of an Authorization header: the text after "Bearer " (trimmed), or empty.
std::string bearer_key(std::string_view authorization);

// A key for logs and the control endpoint: first 4 and last 4 characters, never the whole.
std::string masked(std::string_view key);

}  // namespace belnox::sim
