#pragma once
// Program version, the update feed, download, verification and installation into the
// program folder. An update replaces exactly the files it carries, all of them or none, and
// can never create, replace or delete the user's settings, keys, rules, records or logs.
//
// What is signed is a small release statement (product, version, the ZIP's SHA-256 and
// size, when it was signed, until when it holds), not the ZIP itself: a feed cannot offer
// an old signed ZIP as a new version, nor hold back newer releases for ever with an old one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace belnox::local::updates {

#ifdef BELNOX_VERSION
inline constexpr std::string_view VERSION = BELNOX_VERSION;  // a build as another version
#else
inline constexpr std::string_view VERSION = "0.9.0";
#endif
inline constexpr std::string_view STAGE = "β";
inline constexpr std::string_view BUILT = "2026-10-25";
inline constexpr std::string_view PRODUCT = "BELNOX";
inline constexpr double CHECK_EVERY = 86400;

// The user's files and folders in the program folder. An update never creates, replaces or
// deletes them, nor anything whose first name segment is one of them (or one of them with
// a suffix such as .lock or .part).
inline const std::vector<std::string> KEEP{
    "kavo_api_setting.dat",  "kavo_signals.json",  "kavo_altrules.json",   "records2.csv",
    "records2_exclude.json", "belnox_update.json", "belnox_journal.jsonl", "belnox_endpoints.json",
    "belnox_ui.json",        "belnox_market.json", "toapi_key.txt"};
inline const std::vector<std::string> KEEP_DIRS{"logs", "done"};
// Kept files that grow during a run: after an install they must still be there and still
// begin with what they held before it.
inline const std::vector<std::string> APPEND_ONLY{"records2.csv", "belnox_journal.jsonl"};

std::string disp();
// True when a is a newer version than b ("1.10.0" > "1.9.0"; empty is never newer).
bool newer(std::string_view a, std::string_view b);

// belnox_update.json in root (default the program folder).
std::filesystem::path state_path(const std::filesystem::path& root = {});
std::optional<nlohmann::json> fetch(const std::optional<std::string>& url = {},
                                    double timeout = 8.0);

// The signed release statement a feed carries as "statement" (its exact text) with "sig".
struct Statement {
    std::string product, version, sha256;
    long long size = 0;
    double signed_at = 0, expires = 0;  // epoch seconds
    bool test = false;                  // signed with a test key
};
std::optional<Statement> parse_statement(std::string_view text);
std::string statement_text(const Statement& s);

// What a feed offers, decided without downloading anything.
struct Offer {
    bool ok = false;  // signed, not expired, newer than this program and than any accepted
    std::string why;
    std::optional<Statement> release;  // the signed statement, when its signature holds
    bool test_key = false;             // signed by a test key, not a release key
};
// keys absent: the trusted keys of root, as rotated by the feed's key statements.
Offer offer(const nlohmann::json& feed, const std::filesystem::path& root = {},
            std::optional<double> now = {},
            const std::optional<std::vector<std::string>>& keys = {});

struct CheckResult {
    bool newer = false;  // an offer that may be installed
    std::optional<nlohmann::json> feed;
    std::string why;
};
CheckResult check(bool force, const std::optional<std::string>& url = {},
                  std::optional<double> now = {},
                  const std::optional<std::vector<std::string>>& keys = {});
void skip(const std::string& version);
bool skipped(const std::string& version);
// The highest version ever installed by an update into root; empty when none.
std::string highest_accepted(const std::filesystem::path& root = {});

std::vector<std::string> protect_list(const std::filesystem::path& root = {});
// Downloads url to `to`, through to + ".part", which a cut-off download leaves for the next
// try to go on from. The transfer is given up only when it stalls: `stall` seconds below a
// trickle, never because the whole takes long on a slow line.
std::pair<std::optional<std::filesystem::path>, std::string> download(
    const std::string& url, const std::filesystem::path& to, double stall = 30.0);
std::string sha256_file(
    const std::filesystem::path& path);  // lower-case hex, empty when unreadable
// The fingerprint alone: the file's SHA-256 against the feed's.
std::pair<bool, std::string> verify(const std::filesystem::path& path, const std::string& want_sha);

// The public release keys built in from keys/ of the repository: the maker's current key
// and the offline backup key; either may sign. Their private halves never come near the
// repository or the update server.
std::vector<std::string> builtin_keys();
// The release keys after the key statements of chain ({"statement", "sig"} each): a key
// statement signed by a key trusted before it, with a higher serial, replaces the keys.
std::vector<std::string> release_keys(const std::vector<nlohmann::json>& chain = {});
// The same from any keys and serial.
std::vector<std::string> rotate_keys(std::vector<std::string> keys, int serial,
                                     std::vector<nlohmann::json> chain);
// Whether this is a test build, which also trusts TEST_KEY_FILE beside the program.
bool trusts_test_key();
inline constexpr std::string_view TEST_KEY_FILE = "belnox_test_release_key.pem";
// The release keys as rotated by the key statements accepted before (kept in root's state),
// then, in a test build only, the test key file in root.
std::vector<std::string> trusted_keys(const std::filesystem::path& root = {});

// Whether sig (Base64) is an Ed25519 signature of bytes by one of keys (PEM public keys);
// the answer's text says which refusal or which key.
std::pair<bool, std::string> verify_signature(std::string_view bytes, std::string_view sig,
                                              const std::vector<std::string>& keys);

struct ApplyResult {
    bool ok = false;
    std::string why;
    std::vector<std::string> written;
};
ApplyResult apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& root = {},
                      bool dry = false);
// The same from the ZIP's bytes in memory; version is recorded for a switch cut off.
ApplyResult apply_zip_bytes(std::string_view zip, const std::filesystem::path& root = {},
                            bool dry = false, const std::string& version = {});

// Why root cannot be updated now (a run holds its order journal), or empty.
std::string busy(const std::filesystem::path& root = {});

// The whole update from a feed: its offer checked, its "url" downloaded beside the program,
// the bytes read once and checked against the signed statement's SHA-256 and size, then
// installed from those very bytes by apply_zip_bytes, and the version recorded as the
// highest accepted. Refused while a run holds the folder.
ApplyResult install(const nlohmann::json& feed, const std::filesystem::path& root = {},
                    const std::optional<std::vector<std::string>>& keys = {},
                    std::optional<double> now = {});

// At every start: finishes (or undoes) an update cut off by a crash, removes what an
// update left behind; the answer is a line for the log, empty when there was nothing.
std::string at_start(const std::filesystem::path& root = {});

// Why an entry name may not be installed (empty when it may): it would land outside the
// program folder, or it names or lies in something the update must not touch.
std::string entry_refusal(std::string_view name);

}  // namespace belnox::local::updates
