#pragma once
// Addresses of every outside service, in one place. Built-in defaults, overridden by
// belnox_endpoints.json in the program folder, overridden again by the environment
// (BELNOX_PRACTICE_REST, BELNOX_PRACTICE_GATEWAY, BELNOX_LIVE_REST, BELNOX_LIVE_GATEWAY,
// BELNOX_CA_FILE, BELNOX_REST_TIMEOUT_SEC). The CA file only adds a trusted root (tests, the
// simulator); certificate checks always stay on. The REST time limit is shortened only by
// tests and soaks against the simulator (a reply past it in seconds, not minutes).

#include <string>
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
// Defaults, then the file in the program folder, then the environment. Read on every call
// (cheap), so tests and the demo can change them between runs.
Endpoints endpoints();

}  // namespace belnox
