#pragma once
// The signal bridge: the one object that turns signal files into trades during a run.
//
//   decision::Signals cfgs = decision::load();
//   bridge::Bridge b("practice", cfgs, spool_folder);
//   b.api = std::make_shared<broker::ToApi>("practice", key);
//   std::thread gateway([&] { b.run_all(); });
//   b.watch();                      // until b.stop_all is set
//
// Threads: the watcher (watch, handle, decisions, reservations), the gateway thread
// (run_all: contract table, trade frames, settlement), the order workers (place) and the
// notifier's sender. One re-entrant lock serialises decisions with reservations, releases,
// trade registration and every change of a family's day counters.

#include "bridge/records.hpp"
#include "broker/contracts.hpp"
#include "broker/strikes.hpp"
#include "broker/to_api.hpp"
#include "broker/trades.hpp"
#include "decision/early_sell.hpp"
#include "decision/engine.hpp"
#include "decision/settings.hpp"
#include "notify/notifier.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace belnox::bridge {

using Json = nlohmann::ordered_json;

// Seconds a contract is held, from its duration segment: 15S → 15, 5M → 300, 1H → 3600;
// 15 when the name cannot be read.
double hold_sec(const std::string& contract);

// What reserve took, so that release can give exactly that back.
struct Token {
    std::string family, text, asset;
    double until = 0;
    std::optional<double> prev_pair, prev_sig;
};

// A trade this run placed and whose result is awaited.
struct Pending {
    std::string family;
    long long amount = 0;
    std::string payout;
    double due = 0;       // entry + holding time + 5 s
    bool warned = false;  // the overdue warning went out once
};

// A buy whose reply never came although the request may have reached the broker. Its slot
// stays reserved; an open trade of the same contract and amount on the trades stream within
// the holding time is taken to be this order.
struct UnknownFill {
    std::string family, text, contract, payout;
    long long amount = 0;
    double sent = 0;   // epoch seconds the request went out
    double until = 0;  // adopt only until then
    Token token;
};

class Bridge {
public:
    Bridge(std::string env, decision::Signals& cfgs,
           std::optional<std::filesystem::path> spool = {}, double poll = 0.05,
           bool own_only = false, double orphan_sec = 600.0);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Spool watcher.
    void watch();
    void handle(const std::filesystem::path& path);
    bool mine(const std::string& family) const;
    void sweep(const std::filesystem::path& path, const std::string& name);
    void move(const std::filesystem::path& path);
    // Reads the balance; on failure the last one stays and the reason is returned.
    std::optional<std::string> refresh_balance();

    // Signal handling and orders.
    void handle_signal(const std::filesystem::path& path, const std::string& text,
                       std::optional<double> sig_time, std::optional<double> age);
    Token reserve(const std::string& family, const std::string& text, const decision::Decision& d);
    void release(const Token& token);
    void place(const std::filesystem::path& path, const std::string& text,
               const std::string& family, const decision::Record& cfg, const decision::Decision& d,
               std::optional<double> sig_time, std::optional<double> age, const Token& token,
               std::string order_type, Json props);
    void after_fire(const std::string& family, const std::string& text, const decision::Decision& d,
                    const std::optional<std::string>& trade, const std::optional<Token>& token);
    bool notify_skip(const std::string& family, const std::string& text,
                     const decision::Decision& d);
    int pool_size() const;
    void wait_orders();  // blocks until every queued order finished (tests, shutdown)

    // Gateway connection.
    void run_all();
    std::optional<std::string> route(const Json& frame);
    std::vector<std::string> presubscribe();
    void on_contracts_ready();

    // Trade results.
    void on_trades_ready();
    void on_trade_frame(const Json& frame);
    void do_sell(const broker::TradeReading& t, const std::string& family,
                 const decision::SellDecision& sd);
    void on_trade_done(const broker::TradeReading& t);
    void check_overdue(double now);

    // One row in records2.csv for this run's environment.
    void rec(const std::string& alert, const std::string& contract, const std::string& result,
             const std::string& note, std::optional<double> delay = {},
             const std::string& payout = {}, const std::string& amount = {});
    std::optional<double> balance() const;
    decision::Record cfg_of(const std::string& family);  // a default record when none

    // Fields, in the order they are set.
    const bool own_only;
    const double orphan_sec;
    std::set<std::string> foreign;
    const std::string env;
    decision::Signals& cfgs;
    const std::filesystem::path spool;
    const std::filesystem::path done;
    const double poll;
    broker::ContractTable rows;
    std::atomic<bool> ready{false};
    std::set<std::string> seen;
    std::shared_ptr<broker::ToApi> api;
    decision::Runtime rt;
    std::atomic<bool> stop_all{false};
    std::map<std::string, Pending> pending;
    bool no_ev = false;
    broker::TradeBook book;
    std::map<std::string, std::string> trade_sig;
    std::set<std::string> sell_tried;
    std::map<std::string, double> sold;
    std::atomic<bool> trades_ready{false};
    std::recursive_mutex lock;
    broker::StrikeBook strikes;
    notify::Notifier notifier;
    std::vector<UnknownFill> unknown_fills;  // under lock
    std::string records_file;                // empty: records2.csv in the program folder
    double reconnect_sec = 5.0;              // wait before the gateway is dialled again
    double overdue_sec = 60.0;               // a result this late past its due time is reported

private:
    void submit(std::function<void()> op);
    void fill_notice(const std::string& family, const std::string& text,
                     const decision::Record& cfg, const decision::Decision& d, const Json& reply,
                     std::optional<double> sig_time, double fill_delay);
    void result_notice(const std::string& family, const broker::TradeReading& t, long long profit,
                       bool was_sold);
    void try_adopt(const broker::TradeReading& t);

    // Buys on the wire, by contract and amount (under lock). A trade on the stream that one
    // of them may still claim is not adopted for a lost reply yet; its next update is.
    std::map<std::pair<std::string, long long>, int> buying_;
    struct OnTheWire;

    mutable std::mutex balance_mu_;
    std::optional<double> balance_;
    std::mutex pool_mu_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    int pool_size_ = 0;
    std::atomic<int> in_flight_{0};
    double last_refresh_ = 0;
};

}  // namespace belnox::bridge
