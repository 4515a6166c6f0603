#pragma once
// Addresses of every outside service, in one place: belnox_endpoints.json in the program
// folder over built-in defaults, and the BELNOX_* environment variables over the file.
//
//   auto ep = belnox::broker::load_endpoints();
//   ep.rest("practice");      // "https://…"  (REST base, no trailing slash)
//   ep.gateway("live");       // "wss://…/v1/ws"
//
// Certificate checks always stay on; `ca_file` only adds a trust anchor (simulator, tests).

#include <string>
#include <string_view>
#include <vector>

namespace belnox::broker {

inline constexpr std::string_view ENDPOINTS_FILE = "belnox_endpoints.json";

struct Endpoints {
    std::string practice_rest;
    std::string practice_gateway;
    std::string live_rest;
    std::string live_gateway;
    std::string ca_file;  // empty: the system's trust store only
    std::vector<std::string> discord_hosts;
    std::string telegram_api;
    std::string update_feed;  // empty: no update feed configured
    std::string login_page;
    std::string terms_page;
    std::string manual_page;
    std::string contact_page;

    // REST base of an environment ("practice" or "live"); empty for any other name.
    std::string rest(std::string_view env) const;
    // Gateway address of an environment: the setting, with /v1/ws added when it names
    // only a host. Empty for any other name.
    std::string gateway(std::string_view env) const;
};

const Endpoints& default_endpoints();

// Defaults, then the file (members that are text of the right form), then the environment
// variables BELNOX_PRACTICE_REST, BELNOX_PRACTICE_GATEWAY, BELNOX_LIVE_REST,
// BELNOX_LIVE_GATEWAY and BELNOX_CA_FILE. A value of the wrong form (a REST address that is
// not https://, a gateway that is not wss://) is logged and the default stays. Never throws.
Endpoints load_endpoints();

}  // namespace belnox::broker
