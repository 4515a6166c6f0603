// The pure parts of the signal and gateway paths, one core, no I/O (Google Benchmark):
// decide against a 1,000-row contract table, parse_alert, the gateway intake of one frame
// per stream (text → JSON → the feed's tables), parse_trade, to_alert with 20 rules, learn
// on 12 lines. Frames and rows come from the simulator's market, as its gateway sends them.
//
//   bench_pure [--json FILE] [Google Benchmark options, e.g. --benchmark_filter=decide]
#include "bench/figures.hpp"
#include "bridge/feed.hpp"
#include "broker/frame.hpp"
#include "broker/trades.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "decision/alert.hpp"
#include "decision/engine.hpp"
#include "intake/learner.hpp"
#include "intake/rules.hpp"
#include "sim/market.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace belnox;
using Json = nlohmann::ordered_json;

constexpr std::size_t TABLE_ROWS = 1000;
constexpr const char* SIGNAL = "B0:USDJPY High 15sec";

// The simulator's market a moment after its start, with one open trade.
struct Market {
    double now = now_epoch();
    sim::Market market{options(now)};
    long long trade = 0;

    static sim::MarketOptions options(double start) {
        sim::MarketOptions o;
        o.start = start;
        return o;
    }
    Market() {
        market.advance(now + 1);
        auto r = market.buy(
            "bench",
            {{"contract", "USDJPY|FD|1M|HIGHLOW|HIGH"}, {"amount", 1000}, {"order_type", "market"}},
            now + 1);
        trade = r.ok ? r.data.value("trade", 0LL) : 0;
        market.advance(now + 2);
    }
    static Market& get() {
        static Market m;
        return m;
    }
    // One update frame of `stream` as text, as it arrives on the wire.
    std::string frame(const std::string& stream, const std::string& key, Json values) const {
        return Json{{"type", "update"}, {"stream", stream},  {"sid", "s1"},
                    {"key", key},       {"snapshot", false}, {"values", std::move(values)}}
            .dump();
    }
};

// The contract table of TABLE_ROWS rows, filled through the feed as the gateway fills it:
// the market's rows in its (sorted) order, so the wanted USDJPY row comes late, then, to
// make up the number, the same rows again under other closing times.
bridge::Feed& table_feed() {
    static const std::unique_ptr<bridge::Feed> feed = [] {
        auto f = std::make_unique<bridge::Feed>("practice", bridge::Feed::Hooks{});
        auto& m = Market::get();
        const auto names = m.market.open_contracts();
        for (std::size_t copy = 0, n = 0; n < TABLE_ROWS && !names.empty(); ++copy) {
            for (const auto& name : names) {
                if (n == TABLE_ROWS) break;
                ++n;
                auto values = *m.market.contract_values(name, m.now + 2);
                std::string key = name;
                if (copy > 0) {
                    auto doc = Json::parse(values["contract"].get<std::string>());
                    auto seg = name.find('|');
                    key = name.substr(0, seg) + "|2099_01_01_00_00_" + std::to_string(copy) +
                          name.substr(name.find('|', seg + 1));
                    doc["name"] = key;
                    values["contract"] = doc.dump();
                }
                (void)f->on_frame(*broker::parse_frame(m.frame("contracts", key, values)));
            }
        }
        return f;
    }();
    return *feed;
}

decision::Signals bench_families() {
    decision::Signals cfgs;
    auto r = decision::new_signal("B0");
    r["no_dup_sec"] = 0.0;
    r["max_open"] = 50LL;
    cfgs.emplace("B0", std::move(r));
    return cfgs;
}

void decide(benchmark::State& state) {
    auto& feed = table_feed();
    const decision::Signals cfgs = bench_families();
    decision::Runtime rt;
    const double now = now_epoch();
    for (auto _ : state) {
        auto d = feed.rows().with_rows([&](const Json& rows) {
            return decision::decide({.text = SIGNAL, .sig_utc = now},
                                    {.rows = rows, .balance = 1e6, .strikes = nullptr}, cfgs, rt,
                                    decision::Clock{now, now});
        });
        if (!d.go) state.SkipWithError(d.reason.c_str());
        benchmark::DoNotOptimize(d);
    }
    state.counters["rows"] = static_cast<double>(feed.rows().size());
}
BENCHMARK(decide);

void parse_alert(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decision::parse_alert(SIGNAL));
}
BENCHMARK(parse_alert);

// Text frame → JSON → the feed: the contract table, the strike book, or (trades) the hook
// that the bridge points at its trade book.
void intake(benchmark::State& state, const std::string& stream) {
    auto& m = Market::get();
    std::string text;
    if (stream == "contracts")
        text = m.frame(stream, "USDJPY|FD|15S|HIGHLOW|HIGH",
                       *m.market.contract_values("USDJPY|FD|15S|HIGHLOW|HIGH", m.now + 2));
    else if (stream == "contract_data")
        text = m.frame(stream, "USDJPY|FD|30S|TOUCH|HIGH",
                       *m.market.data_values("USDJPY|FD|30S|TOUCH|HIGH", m.now + 2));
    else
        text = m.frame(stream, std::to_string(m.trade), m.market.trade_values(m.trade, m.now + 2));
    broker::TradeBook book;
    bridge::Feed::Hooks hooks;
    // As the bridge does: one reading of the frame for adoption and the book.
    hooks.trade = [&](const Json& f) {
        benchmark::DoNotOptimize(book.feed(broker::parse_trade(f)));
    };
    bridge::Feed feed("practice", hooks);
    (void)feed.on_frame(Json{{"type", "ready"}});
    for (auto _ : state) {
        auto frame = broker::parse_frame(text);
        benchmark::DoNotOptimize(feed.on_frame(*frame));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK_CAPTURE(intake, contracts, std::string("contracts"));
BENCHMARK_CAPTURE(intake, trades, std::string("trades"));
BENCHMARK_CAPTURE(intake, contract_data, std::string("contract_data"));

void parse_trade(benchmark::State& state) {
    auto& m = Market::get();
    const Json frame = *broker::parse_frame(
        m.frame("trades", std::to_string(m.trade), m.market.trade_values(m.trade, m.now + 2)));
    for (auto _ : state) benchmark::DoNotOptimize(broker::parse_trade(frame));
}
BENCHMARK(parse_trade);

void to_alert(benchmark::State& state) {
    std::vector<intake::AltRule> rules;
    for (int i = 1; i <= 20; ++i) {
        intake::AltRule r;
        r.name = i < 20 ? "Maker" + std::to_string(i) : "MyIndi";
        r.match = i < 20 ? "合図" + std::to_string(i) : "シグナル発生";
        rules.push_back(r);
    }
    const std::string text = "買いシグナル発生 USDJPY M1 2026.10.20 21:30";
    for (auto _ : state) {
        auto t = intake::to_alert(text, rules);
        if (!t.alert) state.SkipWithError(t.why.c_str());
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(to_alert);

void learn(benchmark::State& state) {
    const std::vector<std::string> up = {"買いシグナル USDJPY 12:00", "買いシグナル EURJPY 12:05",
                                         "買いシグナル GBPJPY 12:10", "買いシグナル AUDJPY 12:15",
                                         "買いシグナル NZDJPY 12:20", "買いシグナル USDJPYm 12:25"};
    const std::vector<std::string> down = {
        "売りシグナル USDJPY 13:00", "売りシグナル EURJPY 13:05", "売りシグナル GBPJPY 13:10",
        "売りシグナル AUDJPY 13:15", "売りシグナル NZDJPY 13:20", "売りシグナル EURUSD.r 13:25"};
    for (auto _ : state) benchmark::DoNotOptimize(intake::learn(up, down));
}
BENCHMARK(learn);

// Collects each benchmark's time per iteration and rate, and prints as usual.
class Collect : public benchmark::ConsoleReporter {
public:
    struct Result {
        double us = 0;       // CPU time per iteration (the machine may be shared)
        double per_sec = 0;  // items per second, when counted
        double rows = 0;
    };
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Result res;
            res.us = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kNanosecond    ? 1e-3
                                               : r.time_unit == benchmark::kMillisecond ? 1e3
                                               : r.time_unit == benchmark::kSecond      ? 1e6
                                                                                        : 1.0);
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
                res.per_sec = it->second;
            if (auto it = r.counters.find("rows"); it != r.counters.end()) res.rows = it->second;
            results[r.benchmark_name()] = res;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto json = bench::json_path(
        argc, argv, std::filesystem::canonical("/proc/self/exe").parent_path().parent_path(),
        "pure");
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--json" && i + 1 < argc) {
            ++i;
            continue;
        }
        args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    set_log_sink({});
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::Shutdown();

    bench::Figures out("pure");
    auto per_call = [&](const std::string& name, const std::string& label, double target_us) {
        auto it = collect.results.find(name);
        if (it == collect.results.end()) return;
        bench::Figure f{.name = label, .value = it->second.us, .unit = "µs"};
        if (target_us > 0) {
            f.target = "≤ " + std::to_string(static_cast<int>(target_us)) + " µs";
            f.met = it->second.us <= target_us;
        }
        if (it->second.rows > 0)
            f.note = std::to_string(static_cast<int>(it->second.rows)) + " contract rows";
        out.add(f);
    };
    auto rate = [&](const std::string& name, const std::string& label) {
        auto it = collect.results.find(name);
        if (it == collect.results.end()) return;
        out.add({.name = label,
                 .value = it->second.per_sec,
                 .unit = "/s",
                 .target = "≥ 100,000 /s",
                 .met = it->second.per_sec >= 100000,
                 .note = "one core; parse + route"});
    };
    per_call("decide", "decide, 1,000 contract rows", 20);
    per_call("parse_alert", "parse_alert", 0);
    rate("intake/contracts", "gateway intake, contracts frames");
    rate("intake/trades", "gateway intake, trades frames");
    rate("intake/contract_data", "gateway intake, contract_data frames");
    per_call("parse_trade", "parse_trade", 0);
    per_call("to_alert", "to_alert, 20 rules", 0);
    per_call("learn", "learn, 12 lines", 0);
    return out.write(json) ? 0 : 1;
}
