#pragma once
// The API key of the command-line entries (bridge, trades, barrier) for one environment:
// TOAPI_KEY, else toapi_key.txt, else the key the window saved for that environment in the
// sealed key store. A key of the other account is never handed out.
//
//   auto found = belnox::cli::find_broker_key("live");
//   for (const auto& line : found.notes) std::cout << "  " << line << "\n";
//   if (!found.key) return 1;

#include <optional>
#include <string>
#include <vector>

namespace belnox::cli {

struct BrokerKey {
    std::optional<std::string> key;  // absent: none to use
    // "★" lines for the user: why there is none, or a warning about where the key was found.
    std::vector<std::string> notes;
};

BrokerKey find_broker_key(const std::string& env);

// The same, printing its notes; absent when there is no key to use.
std::optional<std::string> broker_key(const std::string& env);

// What a command says when the broker refused the key it was given for env.
std::string key_refused(const std::string& env);

}  // namespace belnox::cli
