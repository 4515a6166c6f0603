// End to end on loopback: a signal file in place → its buy received by the simulator, for
// `belnox bridge` and for the floor program (bench_floor) in the same run, both timed on one
// monotonic clock (the simulator runs in this process and stamps its request log with it).
//
//   steady     N signals at a steady rate, change notices on; median, p99, max
//   polling    the same with change notices unavailable (the bridge polls every 0.05 s)
//   burst      40 files of 8 families written at once: until the last buy is on the wire,
//              with instant answers (median of 5) and with 250 ms answers (median of 3;
//              then also until the last fill)
//   quiet      one signal after `idle` seconds without any: latency and new connections
//   resources  peak memory of `belnox bridge` over the steady, burst and quiet phases;
//              start → contract table received
//
//   bench_signal_latency [--signals 1000] [--interval-ms 100] [--idle-sec 300] [--json FILE]
//                        [--keep]   keep the work folder (request log, records, settings)
#include "bench/child.hpp"
#include "bench/figures.hpp"
#include "common/http.hpp"
#include "decision/settings.hpp"
#include "sim/simulator.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace belnox;
using bench::Child;
using bench::Figure;
using bench::mono_ns;
using bench::quantile;

namespace {

constexpr const char* READY_LINE = "契約一覧を受信しました";
constexpr const char* WATCHING_LINE = "監視を開始しました";
constexpr int FAMILIES = 16;
constexpr int BURSTS = 5, SLOW_BURSTS = 3;
const char* const ASSETS[] = {"USDJPY", "EURJPY", "GBPJPY", "AUDJPY", "NZDJPY"};

struct Args {
    int signals = 1000;
    double interval_ms = 100;
    double idle_sec = 300;
    bool keep = false;
};

struct Signal {
    long long t0 = 0;      // mono ns as the complete file is renamed into place
    std::string contract;  // the buy it must cause
};

// Writes under another name and renames in, as BELNOX's own MT4 reader does.
Signal put_signal(const fs::path& spool, int n, int family, const char* asset, bool high) {
    const std::string text =
        "B" + std::to_string(family) + ":" + asset + (high ? " High" : " Low") + " 15sec";
    const std::string name =
        "sig_" + std::to_string(std::time(nullptr)) + "_bench_" + std::to_string(n) + ".txt";
    const fs::path part = spool / (name + ".part");
    {
        std::ofstream out(part, std::ios::binary);
        out << std::time(nullptr) << "\r\n" << text << "\r\nfrom=bench||\r\n";
    }
    // The clock is read before the rename: a reader woken by it may well send its buy
    // before this thread runs again.
    const long long t0 = mono_ns();
    fs::rename(part, spool / name);
    return {t0, std::string(asset) + "|FD|15S|HIGHLOW|" + (high ? "HIGH" : "LOW")};
}

// Buys in the simulator's request log from a byte offset on: (mono ns, contract).
std::vector<std::pair<long long, std::string>> buys_since(const fs::path& log,
                                                          std::uintmax_t from) {
    std::vector<std::pair<long long, std::string>> out;
    std::ifstream in(log, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || j.value("path", "") != "/v1/trading/buy") continue;
        const auto& body = j["body"];
        out.emplace_back(j.value("mono_ns", 0LL),
                         body.is_object() ? body.value("contract", "") : std::string());
    }
    return out;
}

std::uintmax_t log_size(const fs::path& log) {
    std::error_code ec;
    auto n = fs::file_size(log, ec);
    return ec ? 0 : n;
}

// Waits until `count` buys have arrived since `from` (or 30 s passed); returns them.
std::vector<std::pair<long long, std::string>> await_buys(const fs::path& log, std::uintmax_t from,
                                                          std::size_t count, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto got = buys_since(log, from);
        if (got.size() >= count || std::chrono::steady_clock::now() > end) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Latency of each signal in ms: its buy is the first not yet taken for its contract that
// arrived after it. Signals without a buy are left out (and counted by the caller).
std::vector<double> match(const std::vector<Signal>& signals,
                          const std::vector<std::pair<long long, std::string>>& buys,
                          std::vector<long long>* matched_t0 = nullptr) {
    std::vector<bool> taken(buys.size(), false);
    std::vector<double> ms;
    for (const auto& s : signals) {
        for (std::size_t i = 0; i < buys.size(); ++i) {
            if (taken[i] || buys[i].second != s.contract || buys[i].first < s.t0) continue;
            taken[i] = true;
            ms.push_back(static_cast<double>(buys[i].first - s.t0) / 1e6);
            if (matched_t0) matched_t0->push_back(s.t0);
            break;
        }
    }
    return ms;
}

// The median of a few bursts and all of them, for the note.
struct Bursts {
    std::vector<double> ms;
    bool complete = true;  // every burst had its 40 buys
    double median() const { return quantile(ms, 0.5); }
    std::string all() const {
        std::string s;
        for (double v : ms) s += (s.empty() ? "" : ", ") + std::to_string(std::lround(v));
        return s + " ms";
    }
};

struct Steady {
    std::vector<double> ms;
    std::vector<long long> t0;  // of each figure in ms
    std::size_t sent = 0;
    double median() const { return quantile(ms, 0.5); }
    double p99() const { return quantile(ms, 0.99); }
    double max() const { return quantile(ms, 1.0); }
};

// One signal in each interval, at a random moment of it: a steady rate that does not keep
// step with the bridge's own cycles (the 0.05 s polling).
Steady run_steady(const fs::path& spool, const fs::path& log, const Args& a) {
    const auto from = log_size(log);
    std::vector<Signal> sent;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> within(0, a.interval_ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < a.signals; ++i) {
        std::this_thread::sleep_until(start +
                                      std::chrono::duration<double, std::milli>(
                                          a.interval_ms * static_cast<double>(i) + within(rng)));
        sent.push_back(put_signal(spool, i, i % FAMILIES, ASSETS[i % 5], (i / 5) % 2 == 0));
    }
    Steady s;
    s.sent = sent.size();
    s.ms = match(sent, await_buys(log, from, sent.size()), &s.t0);
    return s;
}

struct Burst {
    double last_on_wire_ms = 0;  // first file in place → last buy received
    double written_ms = 0;       // first file in place → last file in place
    std::size_t buys = 0;
    std::vector<Signal> sent;
};

// Families first..first+7, five files each.
Burst run_burst(const fs::path& spool, const fs::path& log, int tag, int first_family) {
    const auto from = log_size(log);
    Burst b;
    for (int i = 0; i < 40; ++i)
        b.sent.push_back(
            put_signal(spool, tag + i, first_family + i % 8, ASSETS[(i / 8) % 5], false));
    b.written_ms = static_cast<double>(b.sent.back().t0 - b.sent.front().t0) / 1e6;
    auto buys = await_buys(log, from, 40);
    b.buys = buys.size();
    long long last = 0;
    for (const auto& [t, c] : buys) last = std::max(last, t);
    if (!buys.empty()) b.last_on_wire_ms = static_cast<double>(last - b.sent.front().t0) / 1e6;
    return b;
}

nlohmann::json control(const sim::Info& info, const std::string& path, const nlohmann::json& body) {
    HttpRequest req;
    req.method = body.is_null() ? "GET" : "POST";
    req.url = info.control + path;
    if (!body.is_null()) req.body = body.dump();
    auto r = http_request(req);
    return nlohmann::json::parse(r.body, nullptr, false);
}

long long rest_connections(const sim::Info& info) {
    auto state = control(info, "/state", nullptr);
    return state.is_object() ? state["requests"].value("rest_connections", 0LL) : -1;
}

double ms_between(long long a, long long b) { return static_cast<double>(b - a) / 1e6; }

std::string times(double k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", k);
    return buf;
}

std::string ms_text(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f ms", ms);
    return buf;
}

std::string count_note(const Steady& s) {
    std::string note = "n=" + std::to_string(s.ms.size());
    if (s.ms.size() < s.sent)
        note += ", " + std::to_string(s.sent - s.ms.size()) + " without a buy";
    return note;
}

// A target as the issue words it, and whether it is met.
struct Goal {
    std::string target;
    bool met = false;
};

// Median, p99 and max of a steady run next to the floor's.
void steady_figures(bench::Figures& out, const std::string& label, const Steady& s,
                    const Steady& floor, std::optional<Goal> median_goal,
                    std::optional<Goal> p99_goal) {
    auto with = [](Figure f, const std::optional<Goal>& g) {
        if (g) {
            f.target = g->target;
            f.met = g->met;
        }
        return f;
    };
    out.add(with({.name = label + " median",
                  .value = s.median(),
                  .unit = "ms",
                  .floor = floor.median(),
                  .note = count_note(s)},
                 median_goal));
    out.add(with({.name = label + " p99", .value = s.p99(), .unit = "ms", .floor = floor.p99()},
                 p99_goal));
    out.add({.name = label + " max", .value = s.max(), .unit = "ms", .floor = floor.max()});
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--keep") {
            a.keep = true;
            continue;
        }
        if (i + 1 == argc) break;
        const double v = std::atof(argv[++i]);
        if (k == "--signals") a.signals = static_cast<int>(v);
        if (k == "--interval-ms") a.interval_ms = v;
        if (k == "--idle-sec") a.idle_sec = v;
    }
    return a;
}

// Sixteen families that never refuse a signal of this benchmark for a limit of their own.
decision::Signals families() {
    decision::Signals cfgs;
    for (int f = 0; f < FAMILIES; ++f) {
        const std::string name = "B" + std::to_string(f);
        auto r = decision::new_signal(name);
        r["notify"] = false;
        r["max_open"] = 50LL;
        r["no_dup_sec"] = 0.0;
        r["no_opposite"] = false;
        r["max_age"] = 30.0;
        r["parallel_orders"] = 8LL;
        cfgs.emplace(name, std::move(r));
    }
    return cfgs;
}

}  // namespace

int main(int argc, char** argv) {
    const Args a = parse(argc, argv);
    const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
    bench::Figures out("signal_latency");
    const fs::path home =
        fs::temp_directory_path() / ("belnox-bench-" + std::to_string(::getpid()));
    const fs::path spool = home / "spool", floor_spool = home / "floor";
    fs::create_directories(spool);
    fs::create_directories(floor_spool);

    sim::Options opt;
    opt.folder = home / "sim";
    opt.speed = 1;  // as the broker runs: a trade settles 15 s after its buy
    opt.balance = 1'000'000'000'000LL;
    opt.faults = {{"ready_delay_ms", 0}};  // start → ready measures the bridge, not a wait
    sim::Simulator simulator(opt);
    if (auto st = simulator.start(); !st.ok) {
        std::fprintf(stderr, "simulator: %s\n", st.reason.c_str());
        return 1;
    }
    const sim::Info& info = simulator.info();
    const fs::path log = simulator.request_log();
    if (!decision::save(families(), home / "kavo_signals.json")) {
        std::fprintf(stderr, "cannot write the settings in %s\n", home.c_str());
        return 1;
    }
    const std::vector<std::string> env{
        "BELNOX_HOME=" + home.string(), "BELNOX_PRACTICE_REST=" + info.practice_rest,
        "BELNOX_PRACTICE_GATEWAY=" + info.practice_gateway, "BELNOX_CA_FILE=" + info.ca_file,
        "TOAPI_KEY=" + info.practice_key};
    auto floor_args = [&](const char* poll, const fs::path& folder, bool journal = false) {
        std::vector<std::string> v{BELNOX_FLOOR_BIN,   "--spool", folder.string(), "--rest",
                                   info.practice_rest, "--ca",    info.ca_file,    "--key",
                                   info.practice_key};
        if (poll) v.insert(v.end(), {"--poll", poll});
        if (journal) v.insert(v.end(), {"--journal", (home / "floor_journal.txt").string()});
        return v;
    };
    const std::vector<std::string> bridge_args{BELNOX_BIN, "bridge", "--spool", spool.string()};
    std::printf("%d signals every %.0f ms; %u hardware threads\n", a.signals, a.interval_ms,
                std::thread::hardware_concurrency());

    // The floor and BELNOX, one after the other: steady, bursts; then both through the same
    // quiet spell; memory over all of it.
    Child floor(floor_args(nullptr, floor_spool));
    const auto floor_ready = floor.wait_line("ready", 30);
    if (!floor_ready) {
        std::fprintf(stderr, "floor did not start:\n%s", floor.output().c_str());
        return 1;
    }
    const double floor_ready_ms = ms_between(floor.started_ns(), *floor_ready);
    const Steady floor_steady = run_steady(floor_spool, log, a);
    Bursts floor_bursts;
    for (int r = 0; r < BURSTS; ++r) {
        const Burst b = run_burst(floor_spool, log, 100000 + 100 * r, 0);
        floor_bursts.ms.push_back(b.last_on_wire_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // The floor again, in a folder of its own, now flushing a line to the disk before each buy.
    // It stays up through the quiet spell: its first flush after the spell is the disk's own
    // cost of coming back, the floor for BELNOX's first order.
    Steady floor_flushing;
    const fs::path flushing_spool = home / "floor_flushing";
    fs::create_directories(flushing_spool);
    Child flushing(floor_args(nullptr, flushing_spool, true));
    if (flushing.wait_line("ready", 30)) floor_flushing = run_steady(flushing_spool, log, a);

    Child bridge(bridge_args, env);
    const auto bridge_ready = bridge.wait_line(READY_LINE, 60);
    if (!bridge_ready) {
        std::fprintf(stderr, "belnox bridge did not get ready:\n%s", bridge.output().c_str());
        return 1;
    }
    const long long bridge_started = bridge.started_ns();
    const double ready_ms = ms_between(bridge_started, *bridge_ready);
    const auto watching = bridge.wait_line(WATCHING_LINE, 30);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the order workers connect
    const Steady steady = run_steady(spool, log, a);
    std::this_thread::sleep_for(std::chrono::seconds(16));  // the steady run's slots end
    Bursts instant, slow, slow_filled;
    for (int r = 0; r < BURSTS; ++r) {
        const Burst b = run_burst(spool, log, 200000 + 100 * r, 0);
        instant.ms.push_back(b.last_on_wire_ms);
        instant.complete = instant.complete && b.buys == 40;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    control(info, "/faults", {{"call_latency_ms", {{"buy", 250}}}});
    for (int r = 0; r < SLOW_BURSTS; ++r) {
        const std::size_t lines = bridge.line_count();
        const Burst b = run_burst(spool, log, 300000 + 100 * r, 8);
        slow.ms.push_back(b.last_on_wire_ms);
        slow.complete = slow.complete && b.buys == 40;
        // The bridge logs each fill as "エントリー <alert text> → …".
        if (auto last = bridge.wait_line("エントリー B", 30, lines, 40))
            slow_filled.ms.push_back(ms_between(b.sent.front().t0, *last));
        else
            slow_filled.complete = false;
    }
    control(info, "/faults", {{"reset", true}, {"ready_delay_ms", 0}});

    std::printf("quiet spell of %.0f s\n", a.idle_sec);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(a.idle_sec));
    auto one_signal = [&](const fs::path& folder, int n) -> std::optional<double> {
        const auto from = log_size(log);
        const std::vector<Signal> one{put_signal(folder, n, 0, "USDJPY", true)};
        auto ms = match(one, await_buys(log, from, 1));
        return ms.empty() ? std::nullopt : std::optional<double>(ms[0]);
    };
    const auto floor_quiet_ms = one_signal(floor_spool, 400000);
    const auto flushing_quiet_ms =
        floor_flushing.ms.empty() ? std::nullopt : one_signal(flushing_spool, 400002);
    const long long before = rest_connections(info);
    const auto quiet_ms = one_signal(spool, 400001);
    const long long quiet_connections = rest_connections(info) - before;
    const long floor_kb = floor.peak_kb(), bridge_kb = bridge.peak_kb();
    floor.stop();
    flushing.stop();
    bridge.stop();

    // Polling: the floor lists its folder every 0.05 s; the bridge finds no change notices.
    Steady floor_poll, poll;
    {
        Child floor(floor_args("0.05", floor_spool));
        if (floor.wait_line("ready", 30)) floor_poll = run_steady(floor_spool, log, a);
    }
    {
        std::vector<std::string> no_notices = env;
        no_notices.push_back("LD_PRELOAD=" + std::string(BELNOX_NO_NOTICES_LIB));
        Child bridge(bridge_args, no_notices);
        if (bridge.wait_line(READY_LINE, 60) && bridge.wait_line("変更通知が利用できない", 10)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            poll = run_steady(spool, log, a);
        } else {
            std::fprintf(stderr, "belnox bridge did not poll:\n%s", bridge.output().c_str());
        }
    }
    simulator.stop();
    if (a.keep) {
        // Each signal's moment and latency, to set beside the request log.
        for (const auto& [name, s] : {std::pair{"floor", &floor_steady},
                                      {"floor_flushing", &floor_flushing},
                                      {"bridge", &steady},
                                      {"floor_poll", &floor_poll},
                                      {"bridge_poll", &poll}}) {
            std::ofstream out(home / (std::string("latency_") + name + ".tsv"));
            for (std::size_t i = 0; i < s->ms.size(); ++i)
                out << s->t0[i] << '\t' << s->ms[i] << '\n';
        }
        std::printf("work folder kept: %s\n", home.c_str());
    } else
        fs::remove_all(home);

    steady_figures(out, "signal → buy", steady, floor_steady,
                   Goal{"≤ 3× floor", steady.median() <= 3 * floor_steady.median()},
                   Goal{"≤ 10× floor p99", steady.p99() <= 10 * floor_steady.p99()});
    out.add(
        {.name = "signal → buy median, against a flushing floor",
         .value = steady.median(),
         .unit = "ms",
         .floor = floor_flushing.ms.empty() ? std::nullopt
                                            : std::optional<double>(floor_flushing.median()),
         .note =
             "that floor flushes a line to the disk before each buy, as the order journal must"});
    steady_figures(out, "signal → buy, polling 0.05 s", poll, floor_poll,
                   Goal{"≤ 30 ms", !poll.ms.empty() && poll.median() <= 30}, std::nullopt);
    const std::string idle = times(a.idle_sec) + " s";
    out.add({.name = "first order after " + idle + " idle",
             .value = quiet_ms.value_or(-1),
             .unit = "ms",
             .floor = floor_quiet_ms,
             .target = "≤ 1.5× steady median",
             .met = quiet_ms && *quiet_ms <= 1.5 * steady.median(),
             .note = "steady median " + ms_text(steady.median())});
    out.add({.name = "first order after " + idle + " idle, against a flushing floor",
             .value = quiet_ms.value_or(-1),
             .unit = "ms",
             .floor = flushing_quiet_ms,
             .note = "that floor's first flush after the same spell; its steady median " +
                     (floor_flushing.ms.empty() ? std::string("-")
                                                : ms_text(floor_flushing.median()))});
    out.add({.name = "new connections for that order",
             .value = static_cast<double>(quiet_connections),
             .unit = "",
             .target = "0",
             .met = quiet_connections == 0});
    const double ideal = std::ceil(40.0 / 8) * 250;
    out.add({.name = "burst 40, instant answers: last buy on the wire",
             .value = instant.median(),
             .unit = "ms",
             .floor = floor_bursts.median(),
             .target = "≤ 30 ms",
             .met = instant.complete && instant.median() <= 30,
             .note = "median of " + instant.all() + "; floor: one connection, in turn"});
    out.add({.name = "burst 40, 250 ms answers: last buy on the wire",
             .value = slow.median(),
             .unit = "ms",
             .floor = ideal,
             .target = "≤ 1.2× ideal (floor)",
             .met = slow.complete && slow.median() <= 1.2 * ideal,
             .note = "median of " + slow.all() + "; ideal: ceil(40/8) × 250 ms"});
    out.add({.name = "burst 40, 250 ms answers: last fill",
             .value = slow_filled.median(),
             .unit = "ms",
             .floor = ideal,
             .target = "≤ 1.2× ideal (floor)",
             .met = slow_filled.complete && slow_filled.median() <= 1.2 * ideal,
             .note = "median of " + slow_filled.all() + "; from the bridge's log, through a pipe"});
    out.add({.name = "belnox bridge peak memory (VmHWM)",
             .value = static_cast<double>(bridge_kb) / 1024.0,
             .unit = "MB",
             .floor = static_cast<double>(floor_kb) / 1024.0,
             .target = "≤ 25 MB",
             .met = bridge_kb > 0 && bridge_kb <= 25 * 1024});
    out.add({.name = "belnox bridge start → contract table",
             .value = ready_ms,
             .unit = "ms",
             .floor = floor_ready_ms,
             .note = "floor: start → connection open and folder watched"});
    if (watching)
        out.add({.name = "belnox bridge start → taking signals",
                 .value = ms_between(bridge_started, *watching),
                 .unit = "ms",
                 .floor = floor_ready_ms,
                 .note = "the watcher checks for the contract table every 0.2 s"});
    return out.write(bench::json_path(argc, argv, exe_dir.parent_path(), "signal_latency")) ? 0 : 1;
}
