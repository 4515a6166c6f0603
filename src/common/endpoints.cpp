#include "common/endpoints.hpp"

#include <nlohmann/json.hpp>

#include "common/folders.hpp"
#include "common/json_store.hpp"

#include <cstdlib>
#include <optional>

namespace belnox {
namespace {

void take(const ordered_json& doc, const char* key, std::string& field) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty())
        field = it->get<std::string>();
}

void take_env(const char* name, std::string& field) {
    const char* v = std::getenv(name);
    if (v && *v) field = v;
}

// A time limit in seconds; anything else, or outside 1 to 120 s, leaves the field as it is.
void take_seconds(const std::optional<double>& v, double& field) {
    if (v && *v >= 1.0 && *v <= 120.0) field = *v;
}

std::optional<double> env_number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || *end != '\0') return std::nullopt;
    return d;
}

}  // namespace

Endpoints builtin_endpoints() {
    Endpoints e;
    e.practice_rest = "https://api-demo.theoption.com";
    e.practice_gateway = "wss://gateway-demo.theoption.com/v1/ws";
    e.live_rest = "https://api.theoption.com";
    e.live_gateway = "wss://gateway.theoption.com/v1/ws";
    e.discord_hosts = {"discord.com", "discordapp.com"};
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
    if (auto doc = read_json(folders::data({"belnox_endpoints.json"})); doc && doc->is_object()) {
        take(*doc, "practice_rest", e.practice_rest);
        take(*doc, "practice_gateway", e.practice_gateway);
        take(*doc, "live_rest", e.live_rest);
        take(*doc, "live_gateway", e.live_gateway);
        take(*doc, "ca_file", e.ca_file);
        take(*doc, "discord_base", e.discord_base);
        take(*doc, "telegram_api", e.telegram_api);
        take(*doc, "update_feed", e.update_feed);
        take(*doc, "login_page", e.login_page);
        take(*doc, "terms_page", e.terms_page);
        take(*doc, "manual_page", e.manual_page);
        take(*doc, "contact_page", e.contact_page);
        if (auto it = doc->find("rest_timeout_sec"); it != doc->end() && it->is_number())
            take_seconds(it->get<double>(), e.rest_timeout_sec);
        if (auto it = doc->find("discord_hosts"); it != doc->end() && it->is_array()) {
            std::vector<std::string> hosts;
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
    take_env("BELNOX_CA_FILE", e.ca_file);
    take_seconds(env_number("BELNOX_REST_TIMEOUT_SEC"), e.rest_timeout_sec);
    return e;
}

}  // namespace belnox
