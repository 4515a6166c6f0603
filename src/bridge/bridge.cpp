// The bridge object: its parts put together, the run's stop, balance and counters, and the
// watcher's start (waiting for the contract table, TOUCH strikes asked for in advance).
#include "bridge/bridge.hpp"

#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/mt4.hpp"
#include "local/history.hpp"

#include "common/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;

namespace {

// Seconds between balance reads while the spool is quiet.
constexpr double BALANCE_EVERY_SEC = 30.0;

// A list the user typed ("USD/JPY、EURJPY"): upper case, slashes dropped.
std::vector<std::string> typed_items(const std::string& text) {
    std::vector<std::string> out;
    for (auto& item : comma_items_ja(text)) {
        std::string u = upper_ascii(item);
        u.erase(std::remove(u.begin(), u.end(), '/'), u.end());
        out.push_back(u);
    }
    return out;
}

// Contract names from the record file, in order of first use, the last `cap` of them.
std::vector<std::string> recent_contracts(const fs::path& records, double days = 2,
                                          std::size_t cap = 40) {
    std::vector<std::string> out;
    try {
        auto newest_first = local::history::rows(records, {}, days);
        std::set<std::string> have;
        for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
            std::string c = trim(it->contract);
            if (std::count(c.begin(), c.end(), '|') != 4 || have.count(c)) continue;
            have.insert(c);
            out.push_back(c);
        }
    } catch (...) {
        return {};
    }
    if (out.size() > cap) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(cap));
    return out;
}

// The name under which this program folder claims signal files in a spool folder: the same
// in every run of it (a run ends without warning; the next finishes its claims), another for
// every other program folder. FNV-1a of the folder's absolute path, in hexadecimal.
std::string claim_owner(const fs::path& program_folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(program_folder, ec), ec);
    if (ec || p.empty()) p = program_folder.lexically_normal();
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : path_text(p)) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return format("%016llx", static_cast<unsigned long long>(h));
}

}  // namespace

Bridge::Bridge(std::string env, decision::Signals signals, std::optional<fs::path> spool,
               double poll, bool own_only, double orphan_sec)
    : env_(std::move(env)),
      signals_(std::make_shared<const decision::Signals>(std::move(signals))),
      journal_(env_),
      feed_(env_, {.trade = [this](const Json& f) { on_trade_frame(f); },
                   .trades_ready = [this] { on_trades_ready(); },
                   .tick =
                       [this](double now) {
                           check_overdue(now);
                           // Rows waiting for the record file go in once it is free again,
                           // also when no signal comes.
                           (void)journal_.retry();
                       },
                   .key_rejected =
                       [this](const std::string& why) {
                           stop({StopReason::Kind::rejected_key, why});
                       }}),
      spool_(spool.value_or(intake::mt4::common_files_dir()), poll, own_only, orphan_sec,
             {// A run that cannot record takes no signal: they wait in the folder.
              .ready = [this] { return feed_.ready() && journal_.retry(); },
              .signals = [this] { return this->signals(); },
              .signal =
                  [this](const fs::path&, const std::string& key, const std::string& text,
                         std::optional<double> sig_time,
                         std::optional<double> age) { return on_signal(key, text, sig_time, age); },
              .idle =
                  [this] {
                      double now = now_epoch();
                      if (last_refresh_ != 0 && now - last_refresh_ <= BALANCE_EVERY_SEC) return;
                      last_refresh_ = now;
                      want_balance();
                  },
              .disposed =
                  [this](const std::string& key, const std::optional<std::string>& failure) {
                      if (failure)
                          journal_.stuck(key, *failure);
                      else
                          journal_.moved(key);
                  },
              .claimed = [this](const std::string& key,
                                const std::string& at) { journal_.claimed(key, at); }}),
      notifier_([](const std::string& line) { belnox::log(line); }) {
    book_.set_on_close([this](const broker::TradeReading& t) { on_trade_done(t); });
    journal_.on_problem([this](const std::optional<std::string>& why) { record_problem(why); });
    notifier_.start();
}

fs::path Bridge::records() const {
    return records_file.empty() ? records_path() : fs::path(records_file);
}

bool Bridge::open() {
    std::call_once(opened_, [this] {
        Taken taken = journal_.open(journal_path_for(records()), records());
        if (!taken.error.empty()) {
            open_error_ = taken.error;
            log("★" + taken.error);
            stop({StopReason::Kind::start_failed, taken.error});
            return;
        }
        take_up(taken);
    });
    return open_error_.empty();
}

// What an earlier run left: its files are never taken again, its open trades are followed
// to their results, and its orders of unknown outcome are looked for on the trades stream.
void Bridge::take_up(const Taken& taken) {
    if (taken.rows_written > 0)
        log(format("前の稼働が書き切れなかった記録を %d行 書き足しました", taken.rows_written));
    if (auto why = journal_.records_waiting())
        log(
            format("★記録ファイルに書けません（行は注文の控えに残し、書けるようになったら書き"
                   "足します。注文は続けます）: %s",
                   *why));
    spool_.remember(taken.files);
    spool_.claim_as(claim_owner(records().parent_path()));
    ledger_.know(taken.known);
    for (const auto& t : taken.trades) {
        // Its slot is set by restore_trade.
        ledger_.restore_trade(t.trade, Pending{t.family, t.amount, t.payout, t.due, false,
                                               t.contract, false, false, std::nullopt});
        if (t.sold_pct) ledger_.sold(t.trade, *t.sold_pct);
        log(format("前の稼働の取引の結果を待ちます: %s %s trade=%s", t.family, t.contract,
                   t.trade));
    }
    for (const auto& o : taken.orders) {
        UnknownFill u;
        u.family = o.family;
        u.text = o.text;
        u.contract = o.contract;
        u.payout = o.payout;
        u.amount = o.amount;
        u.sent = o.sent;
        u.until = 1e300;  // until the first trades snapshot of this run says more
        u.order = o.id;
        u.restored = true;
        u.latest_start = o.last_try + 60.0;
        u.recorded = o.recorded;
        u.tried = o.tried;
        // One that may have reached the broker may still become a position: it holds its
        // family's slot as this run's own lost replies do, until that position would close
        // (an adopted position moves it to its own close).
        if (o.tried) {
            u.token.family = o.family;
            u.token.text = o.text;
            ledger_.hold_until(u.token, closes_at(o.contract, *u.latest_start));
        }
        ledger_.add_unknown(std::move(u));
        log(format(o.tried ? "前の稼働が送った注文を配信で確かめます（もう一度は送りません）: %s"
                           : "前の稼働が送る前に終わった注文を配信で確かめます（送りません）: %s",
                   o.text));
    }
    for (const auto& text : taken.others)
        log(format(
            "別の環境で送った注文の結果が残っています（その環境で始めたときに確かめます）: %s",
            text));
}

Bridge::~Bridge() {
    {
        std::lock_guard g(balance_ask_mu_);
        balance_end_ = true;
    }
    balance_ask_cv_.notify_one();
    // A read under way ends within the client's time limit.
    if (balance_thread_.joinable()) balance_thread_.join();
    end_workers();
}

void Bridge::want_balance() {
    {
        std::lock_guard g(balance_ask_mu_);
        if (balance_end_) return;
        balance_wanted_ = true;
        if (!balance_thread_.joinable()) balance_thread_ = std::thread([this] { balance_loop(); });
    }
    balance_ask_cv_.notify_one();
}

void Bridge::balance_loop() {
    std::unique_lock g(balance_ask_mu_);
    // The run's first read says why it failed; later ones keep the last balance quietly.
    for (bool first = true;; first = false) {
        balance_ask_cv_.wait(g, [this] { return balance_wanted_ || balance_end_; });
        if (balance_end_) return;
        balance_wanted_ = false;
        g.unlock();
        std::optional<std::string> failed;
        try {
            failed = refresh_balance();
        } catch (const std::exception& e) {
            failed = e.what();
        }
        if (failed && first) log(format("★残高を読めませんでした（%s）", *failed));
        g.lock();
    }
}

void Bridge::end_workers() {
    stop_ = true;
    std::lock_guard g(pool_mu_);
    if (pool_) pool_->join();
}

void Bridge::set_api(std::shared_ptr<broker::ToApi> api) { api_ = std::move(api); }

void Bridge::set_signals(decision::Signals signals) {
    auto next = std::make_shared<const decision::Signals>(std::move(signals));
    std::lock_guard g(signals_mu_);
    signals_ = std::move(next);
}

std::shared_ptr<const decision::Signals> Bridge::signals() const {
    std::lock_guard g(signals_mu_);
    return signals_;
}

decision::Record Bridge::cfg_of(const std::string& family) const {
    return cfg_in(*signals(), family);
}

decision::Record Bridge::cfg_in(const decision::Signals& all, const std::string& family) {
    auto it = all.find(family);
    return it != all.end() ? it->second : decision::new_signal(family);
}

void Bridge::stop(StopReason why) {
    {
        std::lock_guard g(stop_mu_);
        if (stop_reason_.kind == StopReason::Kind::none) stop_reason_ = std::move(why);
    }
    stop_ = true;
}

StopReason Bridge::stop_reason() const {
    std::lock_guard g(stop_mu_);
    return stop_reason_;
}

std::optional<double> Bridge::balance() const {
    std::lock_guard g(balance_mu_);
    return balance_;
}

BalanceRead read_balance(broker::ToApi& api) {
    try {
        Json r = api.balance();
        const Json& b = r["data"]["balance"];
        std::optional<double> v;
        if (b.is_number())
            v = b.get<double>();
        else if (b.is_string())
            v = parse_number(b.get<std::string>());
        if (!v) return {{}, "残高が読み取れない返事でした"};
        return {v, {}};
    } catch (const std::exception& e) {
        return {{}, std::string(e.what())};
    } catch (...) {
        return {{}, "原因不明の失敗"};
    }
}

std::optional<std::string> Bridge::refresh_balance() {
    if (!api_) return "キーがありません";
    auto read = read_balance(*api_);
    if (read.error) return read.error;  // the last balance stays
    std::lock_guard g(balance_mu_);
    balance_ = read.value;
    return std::nullopt;
}

void Bridge::restore_counters() {
    // Rows still waiting for the record file (held by another program) count as its own.
    auto rows = local::history::rows(records(), {}, 8, {}, journal_.rows_waiting());
    auto lines = ledger_.restore(rows, env_, *signals(), now_epoch());
    if (lines.empty()) return;
    log("記録ファイルから今日と今週の数字を引き継ぎました:");
    for (const auto& line : lines) log("  " + line);
}

RunView Bridge::view() const {
    RunView v;
    v.env = env_;
    v.balance = balance();
    v.contract_rows = feed_.rows().size();
    v.last_feed = feed_.last_frame();
    v.feed_ready = feed_.ready() && feed_.trades_ready();
    const double now = now_epoch();
    v.orders_today = ledger_.orders_today(now);
    for (const auto& [id, p] : ledger_.live())
        v.live.push_back(LiveTrade{id, p.family, p.contract, p.amount, p.due});
    v.spool_error = spool_.error();
    v.record_error = journal_.problem();
    v.records_waiting = journal_.records_waiting();
    return v;
}

std::vector<std::string> Bridge::presubscribe() {
    std::set<std::string> chosen;
    std::vector<std::string> names = feed_.rows().names();
    for (const auto& [name, cfg] : *signals()) {
        if (!decision::get_bool(cfg, "enabled") ||
            upper_ascii(decision::get_text(cfg, "product")) != "TOUCH")
            continue;
        auto durs = typed_items(decision::get_text(cfg, "presub_dur"));
        if (durs.empty()) continue;
        auto pairs = typed_items(decision::get_text(cfg, "pairs"));
        for (const auto& contract : names) {
            auto c = broker::parse_contract(contract);
            if (c.segments.size() < 5 || upper_ascii(*c.product) != "TOUCH") continue;
            if (std::find(durs.begin(), durs.end(), upper_ascii(*c.duration)) == durs.end())
                continue;
            if (!pairs.empty() &&
                std::find(pairs.begin(), pairs.end(), upper_ascii(*c.asset)) == pairs.end())
                continue;
            chosen.insert(contract);
        }
    }
    for (const auto& name : recent_contracts(records()))
        if (feed_.rows().get(name)) chosen.insert(name);
    for (const auto& name : chosen) feed_.strikes().need(name);
    return {chosen.begin(), chosen.end()};
}

void Bridge::run_feed() {
    if (!open()) return;
    feed_.run(api_ ? api_->key() : std::string(), stop_, reconnect_sec);
}

void Bridge::record_problem(const std::optional<std::string>& why) {
    if (!why) return;
    // One notice, through the first family that wants error notices.
    auto all = signals();
    for (const auto& [name, cfg] : *all) {
        if (!decision::get_bool(cfg, "enabled")) continue;
        if (notifier_.notify(&cfg, notify::EV_ERROR,
                             "★記録ファイルに書けないため、新しい注文を止めています\n" + *why))
            return;
    }
}

void Bridge::watch() {
    if (!open()) return;
    // Said when watching starts, not after the wait for the contract table below (up to 20 s
    // with the gateway down).
    std::error_code ec;
    fs::create_directories(spool_.folder(), ec);
    log(format("監視を開始しました: %s", path_text(spool_.folder())));
    for (const auto& [name, cfg] : *signals()) {
        if (!decision::get_bool(cfg, "enabled")) continue;
        // The record file keeps the mode's code; the trader reads a word.
        const std::string mode = decision::get_text(cfg, "mode");
        const char* word = mode == decision::MODE_PAPER        ? "記録のみ"
                           : mode == decision::MODE_LATE_PAPER ? "遅れたら記録のみ"
                                                               : "リアル";
        log(format("  %-10s 金額%s円 許容%.1f秒 同時%d本 運転=%s", name,
                   yen(decision::get_int(cfg, "amount")), decision::get_num(cfg, "max_age"),
                   decision::get_int(cfg, "max_open"), word));
    }
    feed_.wait_ready(20.0, stop_);

    auto chosen = presubscribe();
    if (!chosen.empty()) {
        std::vector<std::string> shown;
        for (const auto& c : chosen) {
            auto p = broker::parse_contract(c);
            shown.push_back(p.asset.value_or("") + " " + p.selection.value_or(""));
        }
        log(format("  TOUCH の権利行使価格を事前取得します（%d契約）: %s",
                   static_cast<int>(chosen.size()), join(shown, "／")));
    }
    // The workers connect now, not on the first signal.
    start_workers();
    spool_.run(stop_);
}

}  // namespace belnox::bridge
