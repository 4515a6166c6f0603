/*
 * Works out the network addresses the program connects to and the pages it links to. Built-in
 * values come first; belnox_endpoints.json in the data folder can replace any of them, and then
 * environment variables can replace the four broker addresses, the CA file and the REST time
 * limit. An address is taken only if it is non-empty and is https, wss or on this machine;
 * otherwise the earlier value stays. endpoint_overrides compares the result with the built-ins
 * field by field to name what was replaced, and override_notice turns that list into a warning
 * line.
 */
#include "common/endpoints.hpp"

#include <nlohmann/json.hpp>

#include "common/folders.hpp"
#include "common/json_store.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace belnox {
namespace {

// An address over TLS, or any address on this machine.
bool safe_address(std::string_view url) {
    // A plain http or ws address is accepted only when is_loopback_url says its host is this
    // machine.
    return url.rfind("https://", 0) == 0 || url.rfind("wss://", 0) == 0 || is_loopback_url(url);
}

// A missing key, a non-string, an empty string or, for an address, an unaccepted scheme all leave
// the field unchanged, so a bad entry falls back silently.
void take(const ordered_json& doc, const char* key, std::string& field, bool address = true) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty() &&
        (!address || safe_address(it->get<std::string>())))
        field = it->get<std::string>();
}

void take_env(const char* name, std::string& field, bool address = true) {
    const char* v = std::getenv(name);
    // An unset or empty variable changes nothing; ca_file is passed with address false, so any
    // path is accepted.
    if (v && *v && (!address || safe_address(v))) field = v;
}

// A time limit in seconds; anything else, or outside 1 to 120 s, leaves the field as it is.
void take_seconds(const std::optional<double>& v, double& field) {
    // 0.5 or 300 are ignored and the earlier value stays; 1 and 120 themselves are accepted.
    if (v && *v >= 1.0 && *v <= 120.0) field = *v;
}

std::optional<double> env_number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // The whole value must be a number: "30s" or an empty parse yields none instead of a partial
    // value.
    if (end == v || *end != '\0') return std::nullopt;
    return d;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos) return false;
    // Everything after the scheme up to the first "/", "?" or "#" is the authority; user details
    // before the last "@" are dropped.
    std::string_view rest = url.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        // A bracketed IPv6 host keeps its brackets, so only the exact text "[::1]" matches below;
        // the port after "]" is dropped.
        host = std::string(rest.substr(0, rest.find(']') + 1));
    } else {
        host = std::string(rest.substr(0, rest.find(':')));
    }
    // Host names compare without case, so "LOCALHOST" counts as loopback.
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four plain numbers.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

Endpoints builtin_endpoints() {
    Endpoints e;
    e.practice_rest = "https://api-demo.theoption.com";
    e.practice_gateway = "wss://gateway-demo.theoption.com/v1/ws";
    e.live_rest = "https://api.theoption.com";
    e.live_gateway = "wss://gateway.theoption.com/v1/ws";
    e.discord_hosts = {"discord.com", "discordapp.com"};
    // The built-in discord_base is empty; a value from the file must still pass the address check.
    e.discord_base = "";  // empty: post to the webhook address itself
    e.telegram_api = "https://api.telegram.org";
    e.update_feed = "https://belnox.jp/update/belnox_version.json";
    e.login_page = "https://theoption.com/login";
    e.terms_page = "https://theoption.com/terms";
    e.manual_page = "https://belnox.jp/manual";
    e.contact_page = "https://belnox.jp/contact";
    return e;
}

Endpoints endpoints() {
    Endpoints e = builtin_endpoints();
    // A missing or unreadable file, or one whose top level is not an object, leaves all built-ins
    // in place, though the environment can still override.
    if (auto doc = read_json(folders::data({"belnox_endpoints.json"})); doc && doc->is_object()) {
        take(*doc, "practice_rest", e.practice_rest);
        take(*doc, "practice_gateway", e.practice_gateway);
        take(*doc, "live_rest", e.live_rest);
        take(*doc, "live_gateway", e.live_gateway);
        take(*doc, "ca_file", e.ca_file, false);
        take(*doc, "discord_base", e.discord_base);
        take(*doc, "telegram_api", e.telegram_api);
        take(*doc, "update_feed", e.update_feed);
        take(*doc, "login_page", e.login_page);
        take(*doc, "terms_page", e.terms_page);
        take(*doc, "manual_page", e.manual_page);
        take(*doc, "contact_page", e.contact_page);
        // The time limit must be a JSON number; a quoted number is ignored.
        if (auto it = doc->find("rest_timeout_sec"); it != doc->end() && it->is_number())
            take_seconds(it->get<double>(), e.rest_timeout_sec);
        if (auto it = doc->find("discord_hosts"); it != doc->end() && it->is_array()) {
            std::vector<std::string> hosts;
            // Non-string and empty entries are skipped; if none remain, the built-in host list
            // stays rather than becoming empty.
            for (const auto& h : *it)
                if (h.is_string() && !h.get<std::string>().empty())
                    hosts.push_back(h.get<std::string>());
            if (!hosts.empty()) e.discord_hosts = hosts;
        }
    }
    take_env("BELNOX_PRACTICE_REST", e.practice_rest);
    take_env("BELNOX_PRACTICE_GATEWAY", e.practice_gateway);
    take_env("BELNOX_LIVE_REST", e.live_rest);
    take_env("BELNOX_LIVE_GATEWAY", e.live_gateway);
    take_env("BELNOX_CA_FILE", e.ca_file, false);
    // Environment values are applied last, so they win over the file for the fields they cover.
    take_seconds(env_number("BELNOX_REST_TIMEOUT_SEC"), e.rest_timeout_sec);
    return e;
}

std::vector<std::string> endpoint_overrides() {
    // endpoints() reads the file and the environment again on each call, so the list reflects
    // current overrides.
    const Endpoints now = endpoints(), built = builtin_endpoints();
    std::vector<std::string> out;
    auto differs = [&](const char* name, const auto& a, const auto& b) {
        if (a != b) out.emplace_back(name);
    };
    differs("practice_rest", now.practice_rest, built.practice_rest);
    differs("practice_gateway", now.practice_gateway, built.practice_gateway);
    differs("live_rest", now.live_rest, built.live_rest);
    differs("live_gateway", now.live_gateway, built.live_gateway);
    differs("ca_file", now.ca_file, built.ca_file);
    // A time limit overridden to the same value as the built-in does not count as a change.
    differs("rest_timeout_sec", now.rest_timeout_sec, built.rest_timeout_sec);
    differs("discord_hosts", now.discord_hosts, built.discord_hosts);
    differs("discord_base", now.discord_base, built.discord_base);
    differs("telegram_api", now.telegram_api, built.telegram_api);
    differs("update_feed", now.update_feed, built.update_feed);
    differs("login_page", now.login_page, built.login_page);
    differs("terms_page", now.terms_page, built.terms_page);
    differs("manual_page", now.manual_page, built.manual_page);
    differs("contact_page", now.contact_page, built.contact_page);
    return out;
}

std::string override_notice() {
    auto names = endpoint_overrides();
    if (names.empty()) return {};
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    // When nothing is overridden the notice is empty; otherwise it names the changed fields
    // separated by ", ".
    return "★接続先の上書きが有効です（belnox_endpoints.json か環境変数）: " + list;
}

}  // namespace belnox
