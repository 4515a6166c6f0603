#pragma once
// Program version, the update feed, download, verification and installation into the
// program folder. An update replaces exactly the files it carries and can never create,
// replace or delete the user's settings, keys, rules, records or logs.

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
inline constexpr double CHECK_EVERY = 86400;

// What an update never creates, replaces or deletes: the user's files and folders.
inline const std::vector<std::string> KEEP{"kavo_api_setting.dat", "kavo_signals.json",
                                           "kavo_altrules.json",   "records2.csv",
                                           "belnox_update.json",   "belnox_journal.jsonl"};
inline const std::vector<std::string> KEEP_DIRS{"logs", "done"};

std::string disp();
// True when a is a newer version than b ("1.10.0" > "1.9.0"; empty is never newer).
bool newer(std::string_view a, std::string_view b);

std::filesystem::path state_path();
std::optional<nlohmann::json> fetch(const std::optional<std::string>& url = {},
                                    double timeout = 8.0);

struct CheckResult {
    bool newer = false;
    std::optional<nlohmann::json> feed;
    std::string why;
};
CheckResult check(bool force, const std::optional<std::string>& url = {},
                  std::optional<double> now = {});
void skip(const std::string& version);
bool skipped(const std::string& version);

std::vector<std::string> protect_list(const std::filesystem::path& root = {});
std::pair<std::optional<std::filesystem::path>, std::string> download(
    const std::string& url, const std::filesystem::path& to, double timeout = 60.0);
std::string sha256_file(
    const std::filesystem::path& path);  // lower-case hex, empty when unreadable
// The fingerprint alone: the file's SHA-256 against the feed's.
std::pair<bool, std::string> verify(const std::filesystem::path& path, const std::string& want_sha);

// The public half of the release key. Every release ZIP is signed with its private half,
// which is kept off this repository and off the update server: whoever controls the server
// can change the ZIP and the feed's fingerprint, but cannot make a signature that this key
// accepts. The feed carries the signature as "sig", Base64 of the Ed25519 signature of the
// ZIP's bytes.
inline constexpr std::string_view RELEASE_KEY =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA0TOMi29/YR0m33DJu+IEfYVseF98dEB3vvBFM9D7HXc=\n"
    "-----END PUBLIC KEY-----\n";

// A public key (PEM) in the program folder that is trusted beside RELEASE_KEY, so that a
// test can update an installed program to a release signed with a key made for the test.
// It gives nothing to anyone who could not already replace the program: it is read only
// from the folder the update writes into, and no update may carry a file of this name.
inline constexpr std::string_view TEST_KEY_FILE = "belnox_test_release_key.pem";

// RELEASE_KEY, then the test key when root (default the program folder) holds one.
std::vector<std::string> trusted_keys(const std::filesystem::path& root = {});

// Whether sig (Base64) is an Ed25519 signature of bytes by one of keys (PEM public keys);
// the answer's text says which refusal or which key.
std::pair<bool, std::string> verify_signature(std::string_view bytes, std::string_view sig,
                                              const std::vector<std::string>& keys);

// The check before an update is installed: the file's bytes, read once, must match the
// feed's fingerprint and carry a signature by one of keys.
std::pair<bool, std::string> verify(const std::filesystem::path& path, const std::string& want_sha,
                                    const std::string& sig,
                                    const std::vector<std::string>& keys = trusted_keys());

struct ApplyResult {
    bool ok = false;
    std::string why;
    std::vector<std::string> written;
};
ApplyResult apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& root = {},
                      bool dry = false);

// The whole update from a feed entry: its "url" downloaded to belnox_update.zip in root
// (default the program folder), checked against its "sha256" and "sig" with keys (default
// trusted_keys(root)), installed by apply_zip, and deleted again. Nothing is installed
// unless both checks pass; the answer's text is the reason of the step that ended it.
ApplyResult install(const nlohmann::json& feed, const std::filesystem::path& root = {},
                    const std::optional<std::vector<std::string>>& keys = {});

// Removes the program files that an earlier update had to set aside because they were
// running (Windows); the user's folders are not looked into. Called once at every start.
int sweep_aside(const std::filesystem::path& root = {});

// Why an entry name may not be installed (empty when it may): it would land outside the
// program folder, or it names or lies in something the update must not touch.
std::string entry_refusal(std::string_view name);

}  // namespace belnox::local::updates
