#pragma once
// The barrier recorder's two building blocks: choosing the contracts to watch from the
// contracts stream, and watching many contract_data subscriptions on one connection.

#include "broker/contracts.hpp"
#include "broker/strikes.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace belnox::broker {

struct Picked {
    bool ok = true;  // false: the contracts could not be read (see error)
    std::string error;
    bool refused = false;            // the broker refused the key: nothing was read
    std::vector<std::string> names;  // sorted
};

// The open contracts among rows (contract name → flat row) that the recorder watches:
// five segments, asset in YEN5, duration in WANT_DUR, product in WANT_PROD.
std::vector<std::string> recorder_contracts(const std::vector<std::string>& open_names);

// Reads the contracts stream for `seconds` (its own log lines suppressed), keeps tradable
// rows and picks with recorder_contracts. Logs "  開いている契約 %d 件 → 見るもの %d 件".
Picked pick_contracts(const std::string& env, const std::string& key, double seconds = 20.0,
                      LogSink log_sink = log);

struct WatchResult {
    bool connected = true;
    std::string error;  // connection failure, when !connected
    long long subscribed = 0;
    long long updates = 0;
    std::vector<std::string> errors;  // distinct error texts
    bool refused = false;             // the broker refused the key (unauthorized)
    std::set<std::string> seen;       // contracts that sent at least one update
};

// One gateway connection, one contract_data subscription per contract (request numbers
// 1, 2, 3 …), frames for `seconds`, waiting at most 20 s for each.
WatchResult watch(const std::string& env, const std::string& key,
                  const std::vector<std::string>& contracts, double seconds,
                  const std::function<void(const CData&)>& on_reading, LogSink log_sink = log);

}  // namespace belnox::broker
