#include "faults/campaign.hpp"

#include "faults/accounts.hpp"
#include "faults/broker_side.hpp"

#include "bridge/ledger.hpp"
#include "common/csv.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/settings.hpp"
#include "intake/alert_watch.hpp"
#include "intake/mt4.hpp"
#include "intake/rules.hpp"
#include "local/history.hpp"
#include "support/fake_alert_windows.hpp"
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

// The clock the simulator stamps its request log with.
long long mono_ns(Clock::time_point t = Clock::now()) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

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

// What family k orders in copy `copy` (0: the first, 1: the second): each its own amount (in
// whole hundreds, the stake's default rounding), so that the broker's positions tell whose
// they are.
long long amount_of(int k, int copy) { return 1000 + 2000 * copy + 100 * k; }

// Family FA takes the signals of the alert dialog.
constexpr const char* ALERT_FAMILY = "FA";

decision::Signals families(const CampaignOptions& o, int copy) {
    decision::Signals cfgs;
    auto add = [&](const std::string& name, int k) -> decision::Record& {
        auto& c = cfgs[name] = decision::new_signal(name);
        c["notify"] = false;
        c["amount"] = amount_of(k, copy);
        c["max_open"] = 50LL;
        c["max_age"] = 15.0;
        c["no_opposite"] = false;
        c["parallel_orders"] = 8LL;
        c["presub_dur"] = std::string();
        return c;
    };
    for (int k = 0; k < o.families; ++k) {
        auto& c = add("F" + std::to_string(k), k);
        if (k % 4 == 3) {
            // Early sells too, where the stream offers them.
            c["close_early"] = true;
            c["close_loss_pct"] = 60.0;
            c["close_min_sec"] = 0.0;
        }
        if (o.limits && (k == 1 || k == 2)) c["max_open"] = 1LL;
        if (o.limits && k == 2) c["day_max_loss"] = 3 * amount_of(k, copy);
    }
    if (o.alert_every > 0) add(ALERT_FAMILY, o.families);
    return cfgs;
}

bool from_alert_row(int i, const CampaignOptions& o) {
    return o.alert_every > 0 && i % o.alert_every == o.alert_every - 1;
}

// What signal i buys: its family, asset, side and alert duration.
struct Signal {
    std::string family, asset, side, duration;
};
Signal signal_of(int i, const CampaignOptions& o) {
    const int k = i % o.families;
    // F1's every third: 15M closes on the quarter hour, not 15 minutes after the purchase.
    const bool fixed_time = o.limits && k == 1 && (i / o.families) % 3 == 0;
    return {from_alert_row(i, o) ? ALERT_FAMILY : "F" + std::to_string(k),
            ASSETS[(i / o.families) % 5], (i % 3) ? "High" : "Low",
            from_alert_row(i, o) ? "15sec"
            : fixed_time         ? "15min"
            : (i % 4)            ? "15sec"
                                 : "1min"};
}

std::string text_of(int i, const CampaignOptions& o) {
    const Signal g = signal_of(i, o);
    return format("%s:%s %s %s n=%d", g.family, g.asset, g.side, g.duration, i);
}

// Writes one signal file in one step (a part file renamed), line 1 the signal time, line 2
// the alert text; in UTF-16 with a byte-order mark where asked (1: little-endian, 2: big),
// as an MQL4 writer does unless told otherwise. The texts here are ASCII.
void write_signal(const fs::path& to, long long t, const std::string& text, int utf16) {
    const std::string plain = std::to_string(t) + "\r\n" + text + "\r\n";
    std::string bytes;
    if (utf16 == 0) {
        bytes = plain;
    } else {
        bytes = utf16 == 1 ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : plain) {
            if (utf16 == 2) bytes += '\0';
            bytes += c;
            if (utf16 == 1) bytes += '\0';
        }
    }
    const fs::path part = fs::path(to.string() + ".part");
    std::ofstream(part, std::ios::binary) << bytes;
    fs::rename(part, to);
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

// A run that ended or started, or the gateway cut, this long before a signal file was written
// explains its wait: the new link's first seconds.
constexpr double EXPLAINS_BEFORE_SEC = 10;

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
        "%d positions only an order in doubt tells of; %.0f s",
        runs, kills, faults, static_cast<long long>(signals), static_cast<long long>(filled),
        static_cast<long long>(adopted), static_cast<long long>(results),
        static_cast<long long>(skips), static_cast<long long>(errors),
        static_cast<long long>(unknown), static_cast<long long>(broker_trades),
        static_cast<long long>(buy_requests), static_cast<long long>(in_doubt), seconds);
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
    const decision::Signals cfgs = families(o, 0);
    if (!decision::save(cfgs)) {
        r.broken.push_back("the settings could not be saved");
        return r;
    }
    // The second copy's program folder, with the same families.
    const fs::path home2 = home / "second", records2 = home2 / "records2.csv";
    // Other amounts: a lost reply's position is looked for on the stream by contract and
    // amount, and both copies trade one account.
    const decision::Signals cfgs2 = families(o, 1);
    if (o.second_copy) {
        fs::create_directories(home2);
        ScopedEnv h2{"BELNOX_HOME", home2.string()};
        if (!decision::save(cfgs2)) {
            r.broken.push_back("the second copy's settings could not be saved");
            return r;
        }
    }
    // Rows of the first copy's record file that a deletion of a family's history took away,
    // kept here: every signal is still accounted for.
    const fs::path deleted = home / "deleted.csv";
    std::vector<fs::path> record_files{records};
    if (o.second_copy) record_files.push_back(records2);
    if (o.limits) record_files.push_back(deleted);
    // The invariants are read over both copies' record files as one.
    const fs::path all_records = record_files.size() > 1 ? home / "both.csv" : records;
    auto read_records = [&] {
        if (record_files.size() > 1) (void)merge_records(record_files, all_records);
    };

    std::unique_ptr<ScopedEnv> rest_timeout;
    if (o.rest_timeout_sec > 0)
        rest_timeout = std::make_unique<ScopedEnv>("BELNOX_REST_TIMEOUT_SEC",
                                                   format("%g", o.rest_timeout_sec));
    // What holds all along, set again after every reset of the simulator's faults.
    Json standing = Json::object();
    if (o.buy_latency_ms > 0) standing["call_latency_ms"]["buy"] = o.buy_latency_ms;
    if (o.balance_latency_ms > 0) standing["call_latency_ms"]["balance"] = o.balance_latency_ms;
    if (o.clock_ahead_sec != 0)
        standing["clock_offset_ms"] = static_cast<int>(-o.clock_ahead_sec * 1000);
    std::mt19937 rng(o.seed);
    if (!standing.empty()) sim.control("/faults", standing);
    std::mutex names_mu;  // guards r.fault_names, the waits and the moments below
    // Moments that explain a signal file's long wait: a run that ended or started, the
    // gateway cut, the record file held where no second copy takes over.
    std::vector<Clock::time_point> shaken{begun};
    auto shake = [&] {
        std::lock_guard g(names_mu);
        shaken.push_back(Clock::now());
    };
    // Signal files not taken up yet: name → when written; and the long waits seen.
    std::map<std::string, Clock::time_point> waiting;
    std::vector<std::tuple<Clock::time_point, double, std::string>> long_waits;

    // MT4's alert dialog and the alert watcher, as the window runs it.
    std::unique_ptr<FakeAlertWindows> windows;
    std::vector<std::vector<std::string>> dialog;  // its rows, newest on top
    std::atomic<long> alerts_made{0};
    int alert_rows = 0;
    std::unique_ptr<intake::AlertWatch> watch;
    std::atomic<bool> watch_stop{false};
    std::thread watcher;
    if (o.alert_every > 0) {
        windows = std::make_unique<FakeAlertWindows>();
        intake::AltRule rule;
        rule.name = ALERT_FAMILY;
        rule.match = "シグナル";
        if (!intake::save({rule}, home / "kavo_altrules.json")) {
            r.broken.push_back("the translation rules could not be saved");
            return r;
        }
        for (int k = 0; k < o.alert_rows_before; ++k)
            dialog.insert(dialog.begin(),
                          {"12:00", format("買いシグナル %s #old%d", ASSETS[k % 5], k)});
        windows->put_rows("mt4", dialog);
        intake::WatchOptions wo;
        wo.spool = spool;
        wo.rules_file = home / "kavo_altrules.json";
        watch = std::make_unique<intake::AlertWatch>(wo, [](const std::string&) {});
        watch->on_alert([&](const std::string&) { ++alerts_made; });
        watcher = std::thread([&] { watch->run(watch_stop); });
        const auto asked = Clock::now();
        while (!watch->counts().watching && since(asked) < 20) pause(0.01);
        if (!watch->counts().watching)
            r.broken.push_back("the alert watcher never read the dialog");
    }

    std::vector<Sent> sent;  // what each signal buys, and when it was sent
    std::atomic<bool> written{false};
    std::atomic<int> count{0};
    std::thread writer([&] {
        std::vector<std::string> names;  // each signal file's name, by signal
        for (int i = 0; i < o.signals; ++i, ++count) {
            const double t = now_epoch();
            const Signal g = signal_of(i, o);
            {
                std::lock_guard lock(names_mu);
                sent.push_back({g.family, g.asset, upper_ascii(g.side),
                                duration_segment(g.duration), mono_ns()});
            }
            if (from_alert_row(i, o)) {
                dialog.insert(
                    dialog.begin(),
                    {local_hms(t),
                     format("%sシグナル %s #%d", g.side == "High" ? "買い" : "売り", g.asset, i)});
                windows->put_rows("mt4", dialog);
                ++alert_rows;
                names.emplace_back();
                pause(o.every);
                continue;
            }
            std::string name = format("sig_%d_camp_%06d.txt", static_cast<long long>(t), i);
            // The name of an earlier file, handled by now (it lies in done/), used again.
            const int earlier = i - 3 * o.families;
            if (o.reuse_every > 0 && i % o.reuse_every == 0 && earlier >= 0 &&
                !names[earlier].empty()) {
                std::lock_guard lock(names_mu);
                std::error_code ec;
                if (!waiting.count(names[earlier]) &&
                    fs::exists(spool / "done" / names[earlier], ec))
                    name = names[earlier];
            }
            names.push_back(name);
            const int utf16 =
                o.utf16_every > 0 && i % o.utf16_every == 1 ? 1 + (i / o.utf16_every) % 2 : 0;
            {
                std::lock_guard lock(names_mu);
                waiting[name] = Clock::now();
            }
            write_signal(spool / name, static_cast<long long>(t), text_of(i, o), utf16);
            pause(o.every);
        }
        written = true;
    });
    // How long each signal file waits in the spool folder.
    std::atomic<bool> watching_spool{true};
    std::thread spool_watcher([&] {
        while (watching_spool) {
            pause(0.02);
            std::lock_guard lock(names_mu);
            for (auto it = waiting.begin(); it != waiting.end();) {
                std::error_code ec;
                if (fs::exists(spool / it->first, ec)) {
                    ++it;
                    continue;
                }
                const double waited = since(it->second);
                if (waited > o.take_up_sec * SANITIZED_SLOWER)
                    long_waits.emplace_back(it->second, waited, it->first);
                it = waiting.erase(it);
            }
        }
    });
    std::atomic<bool> faults_on{o.faults};
    std::thread faulter([&] {
        std::mt19937 frng(o.seed * 7 + 1);
        std::mt19937 stall_rng(o.seed * 13 + 5);  // the later fault classes: a draw of their own
        while (faults_on && !written) {
            pause(o.fault_every * (0.5 + (frng() % 1000) / 1000.0));
            if (!faults_on || written) break;
            std::string name;
            if (o.balance_stall_ms > 0 && stall_rng() % 8 == 0) {
                Json stall = {{"call_latency_ms", {{"balance", o.balance_stall_ms}}}};
                if (o.buy_latency_ms > 0) stall["call_latency_ms"]["buy"] = o.buy_latency_ms;
                sim.control("/faults", stall);
                name = "stalled balance";
            } else {
                name = inject(sim, frng, o.rest_timeout_sec, standing);
            }
            if (name == "gateway drop" || name == "closing") shake();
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
            // A run that cannot record takes no signal; a second copy takes them meanwhile.
            if (!o.second_copy) shake();
            {
                std::lock_guard g(names_mu);
                r.fault_names.push_back("record file held (" + held.how() + ")");
            }
            pause(o.hold_for);
            if (!o.second_copy) shake();
        }
    });

    // Every order whose reply was lost has been told: its position found on the trades stream
    // (a fill) or let go once it could no longer start (the run log says so). Until then the
    // broker may still carry it out, and a position would come that no row explains yet.
    auto lost_replies_settled = [&](const Tally& t) {
        std::set<std::string> open;
        for (std::size_t i = 1; i < t.table.size(); ++i) {
            const auto& row = t.table[i];
            if (row.size() == 11 && plain_cell(row[5]) == "error" &&
                plain_cell(row[10]).find("約定したか分かりません") != std::string::npos)
                open.insert(plain_cell(row[3]));
        }
        for (auto it = open.begin(); it != open.end();) {
            auto res = t.by_text.find(*it);
            if (res != t.by_text.end() && res->second.count("filled"))
                it = open.erase(it);
            else
                ++it;
        }
        if (open.empty()) return true;
        std::error_code ec;
        for (const fs::path& folder : {home.path(), home2})
            for (fs::directory_iterator f(folder, ec), end; !ec && f != end; f.increment(ec)) {
                if (!path_text(f->path().filename()).starts_with("run_")) continue;
                for (const auto& line : split(read_file(f->path()).value_or(""), '\n')) {
                    const auto at = line.find("約定は配信で確認できませんでした");
                    const auto text = line.rfind(": ");
                    if (at != std::string::npos && text != std::string::npos && text > at)
                        open.erase(trim(line.substr(text + 2)));
                }
            }
        return open.empty();
    };

    // Everything has its outcome: no signal file waits, every signal has a row, every
    // fill its result.
    auto finished = [&] {
        if (!written || signals_waiting(spool)) return false;
        read_records();
        const auto t = tally(all_records);
        for (const auto& [trade, n] : t.filled)
            if (!t.results.count(trade)) return false;
        for (int i = 0; i < o.signals; ++i)
            if (!from_alert_row(i, o) && !t.by_text.count(text_of(i, o))) return false;
        return lost_replies_settled(t);
    };

    // Deletes family F2's history from the first copy's record file between two of its runs,
    // as a trader's "履歴を消す" does; its rows are kept aside for the accounts.
    std::mt19937 drop_rng(o.seed * 17 + 3);
    auto delete_history = [&] {
        const std::string family = "F2";
        const std::vector<CsvRow> before = parse_csv(read_file(records).value_or(""));
        try {
            const auto [removed, backup] = local::history::drop_signal(family, records);
            // The rows it took away (it may keep some, such as the current day's).
            std::multiset<CsvRow> left;
            for (auto& row : parse_csv(read_file(records).value_or(""))) left.insert(row);
            std::string bytes = read_file(deleted).value_or("");
            if (bytes.empty() && !before.empty()) bytes = csv_line(before.front());
            for (std::size_t i = 1; i < before.size(); ++i) {
                if (auto it = left.find(before[i]); it != left.end())
                    left.erase(it);
                else
                    bytes += csv_line(before[i]);
            }
            (void)write_file_atomic(deleted, bytes);
            std::lock_guard g(names_mu);
            r.fault_names.push_back(format("history of %s deleted (%d rows)", family, removed));
        } catch (const std::exception& e) {
            std::lock_guard g(names_mu);
            r.fault_names.push_back(format("history of %s not deleted: %s", family, e.what()));
        }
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
            shake();
            second = std::make_unique<Child>(
                spool, home2 / format("run_%03d.log", static_cast<long long>(second_runs++)),
                home2);
        }
        if (!child || !child->alive()) {
            if (child) pause(0.2);  // it ended by itself (a stopping code): start again
            shake();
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
            shake();
            ++r.kills;
            if (o.limits && drop_rng() % 4 == 0) delete_history();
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
    watching_spool = false;
    spool_watcher.join();
    watch_stop = true;
    if (watcher.joinable()) watcher.join();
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
    for (int i = 0; i < o.signals; ++i)
        if (!from_alert_row(i, o)) texts.push_back(text_of(i, o));
    const auto requests = sim.requests();
    read_records();
    for (auto& b : unaccounted(all_records, spool, texts, requests, true, &r.in_doubt))
        r.broken.push_back(std::move(b));

    // At the broker's side: open positions, late buys, a day's losses, per copy and family.
    std::vector<Trader> traders;
    for (const auto* copy : {&cfgs, &cfgs2}) {
        if (copy == &cfgs2 && !o.second_copy) break;
        for (const auto& [name, c] : *copy)
            traders.push_back(
                {copy == &cfgs ? name : name + " (second copy)", decision::get_int(c, "amount"),
                 static_cast<int>(decision::get_int(c, "max_open")),
                 decision::get_num(c, "max_age"), decision::get_int(c, "day_max_loss")});
    }
    for (auto& b : broker_side(requests, traders, sent)) r.broken.push_back(std::move(b));

    // Long waits in the spool folder that nothing explains.
    for (const auto& [written_at, waited, name] : long_waits) {
        const bool explained = std::any_of(shaken.begin(), shaken.end(), [&](auto at) {
            const double d = std::chrono::duration<double>(at - written_at).count();
            return d >= -EXPLAINS_BEFORE_SEC && d <= waited;
        });
        if (!explained)
            r.broken.push_back(
                format("%s waited %.1f s in the spool folder with every run up and "
                       "the gateway connected",
                       name, waited));
    }

    // The alert dialog: exactly its new rows became signal files, and its family ordered no
    // more than that.
    if (o.alert_every > 0) {
        if (alerts_made != alert_rows)
            r.broken.push_back(format(
                "the alert watcher made %d signals of %d new rows (%d rows "
                "were there before it began)",
                static_cast<long long>(alerts_made.load()), static_cast<long long>(alert_rows),
                static_cast<long long>(o.alert_rows_before)));
        long long alert_fills = 0;
        const Tally all = tally(all_records);
        for (std::size_t i = 1; i < all.table.size(); ++i)
            if (all.table[i].size() == 11 && plain_cell(all.table[i][2]) == ALERT_FAMILY &&
                plain_cell(all.table[i][5]) == "filled")
                ++alert_fills;
        if (alert_fills > alert_rows)
            r.broken.push_back(format("family %s filled %d orders for %d alert rows", ALERT_FAMILY,
                                      alert_fills, static_cast<long long>(alert_rows)));
    }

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
        // The first copy's rows with those deleted from it.
        const fs::path whole = home / "whole.csv";
        const bool with_deleted = records_of == records && fs::exists(deleted);
        if (with_deleted) (void)merge_records({deleted, records}, whole);
        const auto rows = local::history::rows(with_deleted ? whole : records_of);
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
