#pragma once
// The simulated broker's market and accounts, without any network: the contract universe
// of the market table, a seeded random walk of rates, the strikes offered per contract,
// accounts with balances, and the whole trade lifecycle (buy, open updates, sell, close
// at expiry). Time is passed in as real epoch seconds; inside, the market runs on a
// virtual clock that goes `speed` times as fast, so a 15-second trade settles in
// 15 / speed real seconds. Every time stamp handed out is real time.
//
// Not thread-safe: the simulator drives it from its one event-loop thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace belnox::sim {

using ordered_json = nlohmann::ordered_json;

struct MarketOptions {
    std::uint64_t seed = 1;
    double speed = 1.0;
    double start = 0.0;             // real epoch at which the virtual clock starts
    std::vector<int> closed_hours;  // Japan-time hours without contracts
    long long balance = 1'000'000;  // opening balance of every account, yen
};

// A broker failure: its error code and description.
struct Failure {
    int code = 0;
    std::string description;
};

// Reply of one REST operation: `data` on success, else the failure.
struct Reply {
    bool ok = false;
    ordered_json data;
    Failure failure;
};

enum class Outcome { win, loss, tie };

class Market {
public:
    static constexpr double TICK = 0.5;  // virtual seconds between rate steps
    static constexpr long long MIN_AMOUNT = 1000;

    explicit Market(MarketOptions options);

    double virtual_time(double real) const;
    double real_time(double virt) const;

    // Moves the market to `now`: rates, strikes, fixed-time contracts rolling over, closed
    // hours, touches and expiries. Contract and trade changes are collected for
    // take_changes().
    void advance(double now);

    struct Changes {
        std::vector<std::string> contracts;  // names whose row changed (opened, closed, payout)
        std::vector<long long> trades;       // trades opened, closed or sold
    };
    Changes take_changes();

    // Contracts stream: names of every row to show (open ones, sorted), and one row.
    std::vector<std::string> open_contracts() const;
    bool is_open(const std::string& name) const;
    // `values` of a contracts update; absent for a name the market never had.
    std::optional<ordered_json> contract_values(const std::string& name, double now) const;

    // contract_data: `values` of an update, absent when the contract is not listed now.
    std::optional<ordered_json> data_values(const std::string& name, double now) const;
    // Changes whenever the rate or the strike of the contract moves.
    std::uint64_t data_version(const std::string& name) const;

    // Accounts (one per API key) and trades.
    long long balance(const std::string& account);
    Reply buy(const std::string& account, const ordered_json& body, double now);
    Reply sell(const std::string& account, const ordered_json& body, double now);
    // The account's open trades plus its most recently closed ones, by id.
    std::vector<long long> trades_of(const std::string& account) const;
    std::vector<long long> open_trades_of(const std::string& account) const;
    const std::string* trade_owner(long long id) const;
    bool trade_open(long long id) const { return open_ids_.count(id) > 0; }
    // `values` of a trades update.
    ordered_json trade_values(long long id, double now) const;

    // Control.
    void queue_outcomes(const std::vector<Outcome>& outcomes);
    [[nodiscard]] bool set_payout(const std::string& name, const std::string& payout);
    [[nodiscard]] bool set_listed(const std::string& name, bool listed);

    // The broker's clock this many seconds ahead of the real one (negative: behind): every
    // time the market states is shifted by it.
    void set_clock_shift(double seconds) { clock_shift_ = seconds; }

    // Rate of an asset now (for tests and logs); absent for an unknown asset.
    std::optional<double> rate(const std::string& asset) const;

private:
    struct Asset {
        std::string code;
        long long base_q = 0;  // starting rate, in quanta
        long long rate_q = 0;  // current rate, in quanta
        double quantum = 0.001;
        int decimals = 3;
        double sigma_q = 1.5;  // step size, in quanta per tick
        long long rate_id = 0;
        std::deque<std::pair<double, long long>> history;  // (virtual time, rate_q), last few s
        std::mt19937_64 rng;
    };
    struct Contract {
        std::string name;
        std::string asset, kind, duration, product, selection;
        double length = 0;   // FD: seconds from purchase
        double close_v = 0;  // FE: virtual closing time
        std::string payout;  // multiplier as text, "1.9"
        bool listed = true;  // false when taken off by the control endpoint
        bool open = false;   // status shown on the contracts stream
        // TOUCH: the offered barrier, re-quoted every few seconds.
        long long touch_q = 0;
        long long touch_id = 0;
        double touch_at = -1e18;
        std::deque<std::pair<double, long long>> touch_history;
        std::uint64_t version = 0;
    };
    struct Trade {
        long long id = 0;
        std::string account, contract, asset, product, selection, duration, payout;
        long long amount = 0;
        long long strike_q = 0;
        long long strike_id = 0;
        double start_v = 0, expiry_v = 0, closed_v = 0;
        std::string status = "Opened";
        long long income = 0;
        std::optional<long long> closing_q;
        std::optional<Outcome> forced;
        bool touched = false;
    };
    struct Account {
        long long balance = 0;
        std::deque<long long> recent_closed;
    };

    Asset& asset_of(const std::string& code);
    const Asset* find_asset(const std::string& code) const;
    std::string rate_text(const Asset& a, long long q) const;
    long long offset_q(const Contract& c) const;  // strike distance from the rate, signed
    long long strike_q(const Contract& c) const;
    long long strike_id(const Contract& c) const;
    bool offered_recently(const Contract& c, long long strike_q, double v) const;
    void step(double tick_v);
    void requote(Contract& c, double v);
    void roll_fixed_time(double v);
    void set_open_all(double v);
    bool closed_hour(double v) const;
    void settle(Trade& t, double v, long long closing_q);
    void settle_due(double before_v, bool inclusive);
    double sell_value(const Trade& t, double v) const;
    bool can_sell(const Trade& t, double v) const;
    Account& account(const std::string& id);
    std::string iso(double virt) const;
    std::string stamp(double real) const;  // a real time as the broker's clock states it

    MarketOptions opt_;
    double clock_shift_ = 0;
    double limit_window_v_ = 0;  // how old a strike a limit order may take, virtual seconds
    double now_v_ = 0;
    double next_tick_v_ = 0;
    std::map<std::string, Asset> assets_;
    std::map<std::string, Contract> contracts_;
    // FE series (asset|FE|duration|product|selection) → name of its current contract.
    std::map<std::string, std::string> series_;
    std::map<std::string, Contract> templates_;  // FE series → the contract each roll copies
    std::map<long long, Trade> trades_;
    std::set<long long> open_ids_;
    std::map<std::string, Account> accounts_;
    std::deque<Outcome> outcomes_;
    std::set<std::string> changed_contracts_;
    std::vector<long long> changed_trades_;
    long long next_trade_id_ = 0;
    long long next_quote_id_ = 0;
    std::mt19937_64 rng_;
};

}  // namespace belnox::sim
