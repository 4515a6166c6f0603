/*
 * Builds the set of service addresses in three layers: the built-in defaults, then the JSON
 * settings file in the data folder, then a few environment variables. A table of slots ties each
 * setting name to its Endpoints member, its required form and its optional variable. This lets the
 * file pass and the environment pass share one validator, accept. A rejected value is logged and
 * the earlier layer's value stays, so a bad entry never empties a field.
 */
#include "broker/endpoints.hpp"

#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "local/folders.hpp"

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace belnox::broker {
namespace {

enum class Form { https, wss, any, path };

bool has_form(const std::string& v, Form form) {
    switch (form) {
        case Form::https: return starts_with(lower_ascii(v), "https://") && v.size() > 8;
        case Form::wss: return starts_with(lower_ascii(v), "wss://") && v.size() > 6;
        case Form::any:
        case Form::path: return true;
    }
    return false;
}

std::string strip_slash(std::string v) {
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

struct Slot {
    const char* name;
    // A pointer to member, so one table row can write its own field of any Endpoints.
    std::string Endpoints::*field;
    Form form;
    const char* env;  // environment override, or nullptr
};

// Only the first five rows name a variable, so the environment pass can change no other setting.
const Slot SLOTS[] = {
    {"practice_rest", &Endpoints::practice_rest, Form::https, "BELNOX_PRACTICE_REST"},
    {"practice_gateway", &Endpoints::practice_gateway, Form::wss, "BELNOX_PRACTICE_GATEWAY"},
    {"live_rest", &Endpoints::live_rest, Form::https, "BELNOX_LIVE_REST"},
    {"live_gateway", &Endpoints::live_gateway, Form::wss, "BELNOX_LIVE_GATEWAY"},
    {"ca_file", &Endpoints::ca_file, Form::path, "BELNOX_CA_FILE"},
    {"telegram_api", &Endpoints::telegram_api, Form::https, nullptr},
    {"update_feed", &Endpoints::update_feed, Form::https, nullptr},
    {"login_page", &Endpoints::login_page, Form::https, nullptr},
    {"terms_page", &Endpoints::terms_page, Form::https, nullptr},
    {"manual_page", &Endpoints::manual_page, Form::https, nullptr},
    {"contact_page", &Endpoints::contact_page, Form::https, nullptr},
};

bool accept(Endpoints& ep, const Slot& slot, std::string value, std::string_view source) {
    value = trim(value);
    // An empty update feed or help page simply means "none"; an empty broker address is
    // a mistake, not a choice.
    bool may_be_empty = slot.form == Form::path || slot.field == &Endpoints::update_feed ||
                        slot.field == &Endpoints::manual_page ||
                        slot.field == &Endpoints::contact_page;
    // Empty text fails only for slots that may not be empty, and non-empty text must have the
    // slot's form. On failure the field keeps its earlier value, and both callers ignore the false
    // result.
    if (value.empty() ? !may_be_empty : !has_form(value, slot.form)) {
        log(format("★%s の %s が正しくありません（%r）。既定値を使います", std::string(source),
                   slot.name, value));
        return false;
    }
    if (slot.form == Form::path && !value.empty()) {
        std::filesystem::path p = std::filesystem::u8path(value);
        // A relative certificate path is taken from the data folder, not the working directory, so
        // "ca.pem" becomes the data folder / "ca.pem". An empty path stays empty.
        if (p.is_relative()) p = local::data({}) / p;
        auto u8 = p.u8string();
        value.assign(u8.begin(), u8.end());
    } else if (slot.form != Form::path) {
        value = strip_slash(std::move(value));
    }
    ep.*slot.field = std::move(value);
    return true;
}

}  // namespace

std::string Endpoints::rest(std::string_view env) const {
    if (env == "practice") return practice_rest;
    if (env == "live") return live_rest;
    return {};
}

std::string Endpoints::gateway(std::string_view env) const {
    std::string url = env == "practice" ? practice_gateway : env == "live" ? live_gateway : "";
    if (url.empty()) return url;
    auto host_start = url.find("://");
    host_start = host_start == std::string::npos ? 0 : host_start + 3;
    if (url.find('/', host_start) == std::string::npos) url += "/v1/ws";
    return url;
}

// Built once, on the first call. Members not set here (ca_file, update_feed, manual_page,
// contact_page) stay empty.
const Endpoints& default_endpoints() {
    // The broker's hosts; practice and live are separate services with separate keys.
    static const Endpoints defaults = [] {
        Endpoints ep;
        ep.practice_rest = "https://demo-api.theoption.com";
        ep.practice_gateway = "wss://demo-gateway.theoption.com/v1/ws";
        ep.live_rest = "https://api.theoption.com";
        ep.live_gateway = "wss://gateway.theoption.com/v1/ws";
        ep.discord_hosts = {"discord.com", "discordapp.com"};
        ep.telegram_api = "https://api.telegram.org";
        ep.login_page = "https://theoption.com/login";
        ep.terms_page = "https://theoption.com/terms";
        return ep;
    }();
    return defaults;
}

Endpoints load_endpoints() {
    Endpoints ep = default_endpoints();
    const std::string file_label(ENDPOINTS_FILE);
    auto path = local::data({file_label});
    std::error_code ec;
    // The error_code overload keeps this check from throwing. A failed check counts as no file,
    // and the environment pass still runs.
    if (std::filesystem::exists(path, ec)) {
        auto doc = read_json(path);
        if (!doc || !doc->is_object()) {
            log(format("★%s が読めません。既定の接続先を使います", file_label));
        } else {
            for (const auto& slot : SLOTS) {
                auto it = doc->find(slot.name);
                if (it == doc->end()) continue;
                if (!it->is_string()) {
                    log(format("★%s の %s が文字ではありません。既定値を使います", file_label,
                               slot.name));
                    continue;
                }
                accept(ep, slot, it->get<std::string>(), file_label);
            }
            auto hosts = doc->find("discord_hosts");
            if (hosts != doc->end()) {
                std::vector<std::string> list;
                // The list is all or nothing: one non-text or blank entry, or an empty list, keeps
                // the whole default list. Entries are trimmed and lowercased.
                bool ok = hosts->is_array();
                if (ok) {
                    for (const auto& h : *hosts) {
                        if (!h.is_string() || trim(h.get<std::string>()).empty()) {
                            ok = false;
                            break;
                        }
                        list.push_back(lower_ascii(trim(h.get<std::string>())));
                    }
                }
                if (ok && !list.empty()) {
                    ep.discord_hosts = std::move(list);
                } else {
                    log(format("★%s の discord_hosts が正しくありません。既定値を使います",
                               file_label));
                }
            }
        }
    }
    for (const auto& slot : SLOTS) {
        if (!slot.env) continue;
        const char* v = std::getenv(slot.env);
        // Runs after the file, so a variable wins over it; an unset or empty variable changes
        // nothing.
        if (v && *v) accept(ep, slot, v, std::string("環境変数 ") + slot.env);
    }
    return ep;
}

}  // namespace belnox::broker
