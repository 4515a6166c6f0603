#pragma once
// Addresses of every outside service, in one place. Built-in defaults, overridden by
// belnox_endpoints.json in the program folder, overridden again by the environment
// (BELNOX_PRACTICE_REST, BELNOX_PRACTICE_GATEWAY, BELNOX_LIVE_REST, BELNOX_LIVE_GATEWAY,
// BELNOX_CA_FILE, BELNOX_REST_TIMEOUT_SEC). The CA file only adds a trusted root (tests, the
// simulator); certificate checks always stay on. An address that replaces a built-in one must
// be https:// (wss:// for the gateway) unless it is a loopback address (the simulator, tests);
// any other is ignored. Every replacement in force is told at start (override_notice). The REST
// time limit is shortened only by tests and soaks against the simulator (a reply past it in
// seconds, not minutes).

#include <string>
#include <string_view>
#include <vector>

namespace belnox {

struct Endpoints {
    std::string practice_rest, practice_gateway;
    std::string live_rest, live_gateway;
    std::string ca_file;                     // empty = the system's roots only
    double rest_timeout_sec = 20.0;          // a broker request's time limit (1 to 120 s)
    std::vector<std::string> discord_hosts;  // current host first, then the former one
    std::string discord_base;                // where webhooks are posted (tests point it elsewhere)
    std::string telegram_api;                // Bot API base, e.g. https://api.telegram.org
    std::string update_feed;
    std::string login_page, terms_page, manual_page, contact_page;

    const std::string& rest(bool live) const { return live ? live_rest : practice_rest; }
    const std::string& gateway(bool live) const { return live ? live_gateway : practice_gateway; }
};

Endpoints builtin_endpoints();
// Whether url's host is a loopback address (127.x.x.x, [::1], localhost).
bool is_loopback_url(std::string_view url);
// Defaults, then the file in the program folder, then the environment. Read on every call
// (cheap), so tests and the demo can change them between runs.
Endpoints endpoints();

// The names of the settings that differ from the built-in ones now ("update_feed",
// "ca_file", ...), and the notice for the window and the log at start; empty when none.
std::vector<std::string> endpoint_overrides();
std::string override_notice();

}  // namespace belnox
