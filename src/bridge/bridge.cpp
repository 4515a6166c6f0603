// The bridge object, the spool watcher and the first half of taking up a signal file.
#include "bridge/bridge.hpp"

#include "bridge/spool.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/mt4.hpp"
#include "platform/folder_watch.hpp"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <system_error>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;

namespace {

void sleep_sec(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

Bridge::Bridge(std::string env_name, decision::Signals& cfgs_ref, std::optional<fs::path> spool_dir,
               double poll_sec, bool own, double orphan)
    : own_only(own),
      orphan_sec(orphan),
      env(std::move(env_name)),
      cfgs(cfgs_ref),
      spool(spool_dir.value_or(intake::mt4::common_files_dir())),
      done(spool / "done"),
      poll(poll_sec),
      strikes(env, "", [](const std::string& line) { belnox::log(format("  [条件] %s", line)); }),
      notifier([](const std::string& line) { belnox::log(line); }) {
    book.set_on_close([this](const broker::TradeReading& t) { on_trade_done(t); });
    notifier.start();
}

Bridge::~Bridge() {
    stop_all = true;
    std::lock_guard g(pool_mu_);
    if (pool_) pool_->join();
}

bool Bridge::mine(const std::string& family) const {
    auto it = cfgs.find(family);
    return it != cfgs.end() && decision::get_bool(it->second, "enabled");
}

std::optional<double> Bridge::balance() const {
    std::lock_guard g(balance_mu_);
    return balance_;
}

std::optional<std::string> Bridge::refresh_balance() {
    if (!api) return "キーがありません";
    try {
        Json r = api->balance();
        const Json& b = r["data"]["balance"];
        std::optional<double> v;
        if (b.is_number())
            v = b.get<double>();
        else if (b.is_string())
            v = parse_number(b.get<std::string>());
        if (!v) return "残高が読み取れない返事でした";
        std::lock_guard g(balance_mu_);
        balance_ = v;
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());  // the last balance stays
    } catch (...) {
        return "原因不明の失敗";
    }
}

decision::Record Bridge::cfg_of(const std::string& family) {
    std::lock_guard g(lock);
    auto it = cfgs.find(family);
    return it != cfgs.end() ? it->second : decision::new_signal(family);
}

void Bridge::rec(const std::string& alert, const std::string& contract, const std::string& result,
                 const std::string& note, std::optional<double> delay, const std::string& payout,
                 const std::string& amount) {
    RecordRow row{alert, contract, result, note, delay, payout, amount};
    if (records_file.empty())
        bridge::rec(env, row);
    else
        bridge::rec(env, row, records_file);
}

void Bridge::move(const fs::path& path) { move_to_done(path, done); }

void Bridge::sweep(const fs::path& path, const std::string& name) {
    auto mtime = file_mtime(path);
    if (!mtime) return;
    double age = now_epoch() - *mtime;
    if (age < orphan_sec) return;
    log(format("未処理のまま %.0f分経過したため削除しました: %s", age / 60.0, name));
    foreign.erase(name);
    seen.insert(name);
    move(path);
}

void Bridge::handle(const fs::path& path) {
    std::string name = path_text(path.filename());
    if (seen.count(name) || !ready) return;
    if (foreign.count(name)) {
        sweep(path, name);
        return;
    }
    SignalRead r = read_signal(path);
    if (!r.ok) {
        log(format("読み込みに失敗しました %s: %s", name, r.error));
        return;
    }
    if (r.lines.size() < 2) {
        // Its writer may still be busy: a young file waits for the next pass.
        auto mtime = file_mtime(path);
        if (mtime && now_epoch() - *mtime < INCOMPLETE_GRACE) return;
        seen.insert(name);
        move(path);
        return;
    }
    auto embedded = embedded_time(r.lines[0]);
    const std::string& text = r.lines[1];
    std::string family = family_of(text);
    if (own_only && !mine(family)) {
        foreign.insert(name);
        log(format("対象外のシグナルのため処理しません: %s", text));
        return;
    }
    seen.insert(name);
    auto sig_time = signal_time(embedded, file_mtime(path));
    std::optional<double> age;
    if (sig_time) age = now_epoch() - *sig_time;
    handle_signal(path, text, sig_time, age);
}

void Bridge::watch() {
    std::error_code ec;
    fs::create_directories(spool, ec);
    log(format("監視を開始しました: %s", path_text(spool)));
    for (const auto& [name, cfg] : cfgs) {
        if (!decision::get_bool(cfg, "enabled")) continue;
        log(format("  %-10s 金額%s円 許容%.1f秒 同時%d本 運転=%s", name,
                   yen(decision::get_int(cfg, "amount")), decision::get_num(cfg, "max_age"),
                   decision::get_int(cfg, "max_open"), decision::get_text(cfg, "mode")));
    }
    for (int i = 0; i < 100 && !ready && !stop_all; ++i) sleep_sec(0.2);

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

    bool refreshed_once = false;
    while (!stop_all) {
        try {
            std::vector<std::string> names;
            for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) {
                // UTF-8 names: any file a user drops here must not stop the pass.
                std::string name = path_text(it->path().filename());
                if (is_signal_name(name) && !seen.count(name)) names.push_back(name);
            }
            double now = now_epoch();
            if (names.empty() && (!refreshed_once || now - last_refresh_ > 30.0)) {
                refreshed_once = true;
                last_refresh_ = now;
                refresh_balance();
            }
            for (const auto& name : order_pending(names, spool, cfgs)) {
                if (stop_all) break;
                handle(spool / text_path(name));
            }
        } catch (const std::exception& e) {
            log(format("監視処理で例外が発生しました: %s", e.what()));
        }
        if (stop_all) break;
        if (!no_ev) {
            auto got = platform::wait_change(spool, 1000);
            if (got == platform::Change::unavailable) {
                no_ev = true;
                log(format("変更通知が利用できないため %.2f秒間隔で確認します", poll));
                sleep_sec(poll);
            }
        } else {
            sleep_sec(poll);
        }
    }
}

}  // namespace belnox::bridge
