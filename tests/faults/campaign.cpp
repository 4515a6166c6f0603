#include "faults/campaign.hpp"

#include "faults/accounts.hpp"

#include "bridge/ledger.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/settings.hpp"
#include "intake/mt4.hpp"
#include "local/history.hpp"
#include "support/held_file.hpp"
#include "support/sanitized.hpp"
#include "support/sim_process.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

extern char** environ;

namespace belnox::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* ASSETS[] = {"EURJPY", "USDJPY", "AUDJPY", "GBPJPY", "EURUSD"};

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void pause(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// One `belnox bridge` process, its output into a file of its own; `home`: its program
// folder when not the one in the environment.
class Child {
public:
    Child(const fs::path& spool, const fs::path& out, const fs::path& home = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const std::string bin = std::getenv("BELNOX_BIN");
        const std::string spool_arg = spool.string();
        char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("bridge"),
                        const_cast<char*>("--spool"), const_cast<char*>(spool_arg.c_str()),
                        nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (home.empty() || !std::string_view(*e).starts_with("BELNOX_HOME="))
                env.emplace_back(*e);
        if (!home.empty()) env.push_back("BELNOX_HOME=" + home.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() { end(SIGKILL, 5); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool alive() {
        if (!pid_ || done_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return !done_;
    }
    // Sends `sig` and waits up to `seconds` for the end (then kills).
    void end(int sig, double seconds) {
        if (!alive()) return;
        ::kill(pid_, sig);
        const auto start = Clock::now();
        while (alive() && since(start) < seconds) pause(0.01);
        if (alive()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            done_ = true;
        }
    }
    long rss_kb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
        return 0;
    }
    bool started() const { return pid_ != 0; }

private:
    pid_t pid_ = 0;
    int status_ = 0;
    bool done_ = false;
};

decision::Signals families(int n) {
    decision::Signals cfgs;
    for (int k = 0; k < n; ++k) {
        const std::string name = "F" + std::to_string(k);
        auto& c = cfgs[name] = decision::new_signal(name);
        c["notify"] = false;
        c["max_open"] = 50LL;
        c["max_age"] = 15.0;
        c["no_opposite"] = false;
        c["parallel_orders"] = 8LL;
        c["presub_dur"] = std::string();
        if (k % 4 == 3) {
            // Early sells too, where the stream offers them.
            c["close_early"] = true;
            c["close_loss_pct"] = 60.0;
            c["close_min_sec"] = 0.0;
        }
    }
    return cfgs;
}

std::string text_of(int i, int families) {
    const int k = i % families;
    return format("F%d:%s %s %s n=%d", k, ASSETS[(i / families) % 5], (i % 3) ? "High" : "Low",
                  (i % 4) ? "15sec" : "1min", i);
}

// A random simulator fault; its name. With `rest_timeout` (the bridges' time limit for a
// request), also replies past it. A reset keeps `standing` (what holds all along) in the same
// step: a clock that went right for a moment would be read by the bridges as this PC's clock
// set right.
std::string inject(SimProcess& sim, std::mt19937& rng, double rest_timeout, Json standing) {
    static const char* const FORMS[] = {"late", "html_502",  "html_504",
                                        "cut",  "data_null", "data_empty"};
    const int past_limit_ms = static_cast<int>((rest_timeout + 1.5) * 1000);
    switch (rng() % (rest_timeout > 0 ? 10 : 8)) {
        case 0:
            sim.control("/faults", {{"buy_errors", {213, 227}}});
            return "retry codes";
        case 1:
            sim.control("/faults", {{"buy_errors", {201}}});
            return "refusal";
        case 2:
            sim.control("/faults", {{"drop_buy_replies", 1}});
            return "lost reply";
        case 3: {
            const char* form = FORMS[rng() % 6];
            sim.control("/faults", {{"buy_replies", {form}}});
            return std::string("reply ") + form;
        }
        case 4:
            sim.control("/drop");
            return "gateway drop";
        case 5:
            sim.control("/closing");
            return "closing";
        case 6:
            sim.control("/faults", {{"call_latency_ms", {{"buy", 300 + rng() % 1200}}}});
            return "slow buys";
        case 8:
            // Carried out at once, answered only after the request gave up.
            sim.control("/faults", {{"buy_replies", {"slow"}}, {"slow_reply_ms", past_limit_ms}});
            return "a reply past the time limit";
        case 9:
            // Carried out only after the request gave up (until the next reset).
            sim.control("/faults", {{"call_latency_ms", {{"buy", past_limit_ms}}}});
            return "buys carried out past the time limit";
        default:
            standing["reset"] = true;
            sim.control("/faults", standing);
            return "reset";
    }
}

// Day counters in the last 判定 line of each family: (wins, losses, losing streak).
std::map<std::string, std::tuple<long long, long long, long long>> last_counters(
    const fs::path& log) {
    static const std::regex re(
        "判定 (\\S+)\\s+.* 本日 勝ち([0-9,]+)円 負け([0-9,]+)円 連敗([0-9]+)");
    std::map<std::string, std::tuple<long long, long long, long long>> out;
    std::ifstream in(log);
    std::string line;
    auto num = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ','), s.end());
        return std::stoll(s);
    };
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, re)) out[m[1]] = {num(m[2]), num(m[3]), num(m[4])};
    return out;
}

}  // namespace

std::string CampaignResult::report() const {
    std::string out = format(
        "%d runs, %d kills, %d faults; %d signals, %d fills (%d found on the stream), %d "
        "results, %d skips, %d failures (%d unknown); broker %d positions, %d buy requests; "
        "%.0f s",
        runs, kills, faults, static_cast<long long>(signals), static_cast<long long>(filled),
        static_cast<long long>(adopted), static_cast<long long>(results),
        static_cast<long long>(skips), static_cast<long long>(errors),
        static_cast<long long>(unknown), static_cast<long long>(broker_trades),
        static_cast<long long>(buy_requests), seconds);
    if (!rss.empty())
        out += format("; last run memory %d kB → %d kB", rss.front().second, rss.back().second);
    for (const auto& b : broken) out += "\n  ✗ " + b;
    return out;
}

long CampaignResult::rss_growth() const {
    if (rss.size() < 3) return 0;
    // After the start has settled: from the end of the first third to the end.
    return rss.back().second - rss[rss.size() / 3].second;
}

CampaignResult run_campaign(const CampaignOptions& o) {
    CampaignResult r;
    const auto begun = Clock::now();
    SimProcess sim({"--speed", format("%g", o.speed), "--seed", std::to_string(o.seed)});
    if (!sim.started()) {
        r.broken.push_back("the simulator did not start");
        return r;
    }
    TempDir home;
    const fs::path spool = home / "spool", records = home / "records2.csv";
    fs::create_directories(spool);
    ScopedEnv h{"BELNOX_HOME", home.path().string()};
    ScopedEnv seal{"BELNOX_SEAL_KEY_FILE", (home / "seal.key").string()};
    ScopedEnv rest{"BELNOX_PRACTICE_REST", sim.info().practice_rest};
    ScopedEnv gw{"BELNOX_PRACTICE_GATEWAY", sim.info().practice_gateway};
    ScopedEnv ca{"BELNOX_CA_FILE", sim.info().ca_file};
    ScopedEnv key{"TOAPI_KEY", sim.info().practice_key};
    const decision::Signals cfgs = families(o.families);
    if (!decision::save(cfgs)) {
        r.broken.push_back("the settings could not be saved");
        return r;
    }
    // The second copy's program folder, with the same families.
    const fs::path home2 = home / "second", records2 = home2 / "records2.csv";
    decision::Signals cfgs2 = cfgs;
    if (o.second_copy) {
        // Another amount: a lost reply's position is looked for on the stream by contract and
        // amount, and both copies trade one account.
        for (auto& [name, c] : cfgs2) c["amount"] = 1100LL;
        fs::create_directories(home2);
        ScopedEnv h2{"BELNOX_HOME", home2.string()};
        if (!decision::save(cfgs2)) {
            r.broken.push_back("the second copy's settings could not be saved");
            return r;
        }
    }
    std::vector<fs::path> record_files{records};
    if (o.second_copy) record_files.push_back(records2);
    // The invariants are read over both copies' record files as one.
    const fs::path all_records = o.second_copy ? home / "both.csv" : records;
    auto read_records = [&] {
        if (o.second_copy) (void)merge_records(record_files, all_records);
    };

    std::unique_ptr<ScopedEnv> rest_timeout;
    if (o.rest_timeout_sec > 0)
        rest_timeout = std::make_unique<ScopedEnv>("BELNOX_REST_TIMEOUT_SEC",
                                                   format("%g", o.rest_timeout_sec));
    // What holds all along, set again after every reset of the simulator's faults.
    Json standing = Json::object();
    if (o.buy_latency_ms > 0) standing["call_latency_ms"] = {{"buy", o.buy_latency_ms}};
    if (o.clock_ahead_sec != 0)
        standing["clock_offset_ms"] = static_cast<int>(-o.clock_ahead_sec * 1000);
    std::mt19937 rng(o.seed);
    if (!standing.empty()) sim.control("/faults", standing);
    std::atomic<bool> written{false};
    std::atomic<int> count{0};
    std::thread writer([&] {
        for (int i = 0; i < o.signals; ++i, ++count) {
            const double t = now_epoch();
            const std::string name = format("sig_%d_camp_%06d.txt", static_cast<long long>(t), i);
            const fs::path part = spool / (name + ".part");
            std::ofstream(part, std::ios::binary) << static_cast<long long>(t) << "\r\n"
                                                  << text_of(i, o.families) << "\r\n";
            fs::rename(part, spool / name);
            pause(o.every);
        }
        written = true;
    });
    std::mutex names_mu;
    std::atomic<bool> faults_on{o.faults};
    std::thread faulter([&] {
        std::mt19937 frng(o.seed * 7 + 1);
        while (faults_on && !written) {
            pause(o.fault_every * (0.5 + (frng() % 1000) / 1000.0));
            if (!faults_on || written) break;
            std::string name = inject(sim, frng, o.rest_timeout_sec, standing);
            std::lock_guard g(names_mu);
            r.fault_names.push_back(std::move(name));
        }
        if (o.faults) {
            // Faults off for the last results; the clock stays as it was all along.
            Json reset = standing;
            if (o.clock_ahead_sec == 0) reset.erase("call_latency_ms");
            reset["reset"] = true;
            sim.control("/faults", reset);
        }
    });
    // A spreadsheet opening records2.csv now and then while signals come.
    std::thread holder([&] {
        if (o.hold_every <= 0) return;
        while (!written) {
            pause(o.hold_every);
            if (written) break;
            HeldFile held(records);
            {
                std::lock_guard g(names_mu);
                r.fault_names.push_back("record file held (" + held.how() + ")");
            }
            pause(o.hold_for);
        }
    });

    // Everything has its outcome: no signal file waits, every signal has a row, every
    // fill its result.
    auto finished = [&] {
        if (!written || signals_waiting(spool)) return false;
        read_records();
        const auto t = tally(all_records);
        for (const auto& [trade, n] : t.filled)
            if (!t.results.count(trade)) return false;
        for (int i = 0; i < o.signals; ++i)
            if (!t.by_text.count(text_of(i, o.families))) return false;
        return true;
    };

    // Writing takes signals × every; a loaded machine gets twice that, and the last
    // results a while more.
    const double limit = (2 * o.signals * o.every + 150.0) * SANITIZED_SLOWER;
    const int kill_until = static_cast<int>(o.signals * o.kill_share);
    fs::path last_log;
    std::unique_ptr<Child> child, second;
    int rss_run = 0, second_runs = 0;
    while (since(begun) < limit) {
        if (o.second_copy && (!second || !second->alive())) {
            if (second) pause(0.2);  // it ended by itself (a stopping code): start again
            second = std::make_unique<Child>(
                spool, home2 / format("run_%03d.log", static_cast<long long>(second_runs++)),
                home2);
        }
        if (!child || !child->alive()) {
            if (child) pause(0.2);  // it ended by itself (a stopping code): start again
            last_log = home / format("run_%03d.log", static_cast<long long>(r.runs));
            child = std::make_unique<Child>(spool, last_log);
            if (!child->started()) {
                r.broken.push_back("belnox bridge could not be started");
                break;
            }
            ++r.runs;
        }
        if (o.kills && count < kill_until) {
            const double life = o.life_min + (o.life_max - o.life_min) * (rng() % 1000) / 1000.0;
            pause(life);
            child->end(SIGKILL, 5);
            ++r.kills;
            continue;
        }
        // The last run: it goes on until everything has its outcome.
        const double t = since(begun);
        if (r.rss.empty() || t - r.rss.back().first >= 1.0) {
            if (r.rss.empty() || r.runs != rss_run) r.rss.clear();
            rss_run = r.runs;
            r.rss.emplace_back(t, child->rss_kb());
        }
        if (finished()) break;
        pause(0.25);
    }
    if (child) child->end(SIGINT, 40);
    if (second) second->end(SIGINT, 40);
    faults_on = false;
    writer.join();
    faulter.join();
    holder.join();
    r.faults = static_cast<int>(r.fault_names.size());
    r.seconds = since(begun);
    // The last run's samples start when it did.
    if (!r.rss.empty()) {
        const double t0 = r.rss.front().first;
        for (auto& s : r.rss) s.first -= t0;
    }

    // What must hold.
    if (!finished()) r.broken.push_back("the campaign ran out of time before every outcome was in");
    std::vector<std::string> texts;
    for (int i = 0; i < o.signals; ++i) texts.push_back(text_of(i, o.families));
    const auto requests = sim.requests();
    read_records();
    for (auto& b : unaccounted(all_records, spool, texts, requests))
        r.broken.push_back(std::move(b));

    // Figures.
    const Tally t = tally(all_records);
    for (const auto& [text, results] : t.by_text) {
        for (const auto& [result, n] : results) {
            if (result == "filled") r.filled += n;
            if (is_result(result)) r.results += n;
            if (result == "skip" || result == "paper") r.skips += n;
            if (result == "error" || result == "retry_timeout" || result == "fatal") r.errors += n;
        }
    }
    for (std::size_t i = 1; i < t.table.size(); ++i) {
        if (t.table[i].size() != 11) continue;
        const std::string note = plain_cell(t.table[i][10]);
        if (note.find("配信で約定を確認しました") != std::string::npos) ++r.adopted;
        if (note.find("約定したか分かりません") != std::string::npos) ++r.unknown;
    }
    r.signals = static_cast<std::size_t>(o.signals);
    for (const auto& line : requests) {
        if (line.value("kind", "") == "trade") ++r.broker_trades;
        if (line.value("kind", "") == "rest" && line.value("path", "") == "/v1/trading/buy")
            ++r.buy_requests;
    }
    auto& broken = r.broken;
    // Each copy's last run's counters against its own record file.
    std::vector<std::pair<fs::path, fs::path>> copies{{records, last_log}};
    if (o.second_copy)
        copies.emplace_back(
            records2, home2 / format("run_%03d.log", static_cast<long long>(second_runs - 1)));
    for (const auto& [records_of, log_of] : copies) {
        const auto rows = local::history::rows(records_of);
        bridge::Ledger ledger;
        ledger.restore(rows, "practice", records_of == records ? cfgs : cfgs2, now_epoch());
        for (const auto& [family, c] : last_counters(log_of)) {
            const auto day = ledger.day(family);
            const auto [win, loss, streak] = c;
            if (static_cast<long long>(day.win) != win ||
                static_cast<long long>(day.loss) != loss || day.streak_loss != streak)
                broken.push_back(
                    format("%s: the run counted 勝ち%d 負け%d 連敗%d, the record file "
                           "says 勝ち%d 負け%d 連敗%d",
                           family, win, loss, streak, static_cast<long long>(day.win),
                           static_cast<long long>(day.loss), day.streak_loss));
        }
    }
    // Its folder (run logs, record file, journal) and the simulator's request log are kept
    // where BELNOX_CAMPAIGN_KEEP says, to be read afterwards.
    if (const char* keep = std::getenv("BELNOX_CAMPAIGN_KEEP")) {
        const fs::path to = fs::path(keep) / format("seed_%u", o.seed);
        std::error_code ec;
        fs::create_directories(to, ec);
        fs::copy(home.path(), to,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        fs::copy_file(sim.request_log(), to / "sim_requests.jsonl",
                      fs::copy_options::overwrite_existing, ec);
    }
    return r;
}

}  // namespace belnox::testing
