#include "bridge/run.hpp"

#include "bridge/bridge.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "local/key_store.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace belnox::bridge {

std::string StopReason::text() const {
    switch (kind) {
        case Kind::none:
            return "";
        case Kind::user:
            return "停止しました";
        case Kind::broker_code:
            return format("ブローカーが停止コードを返したため止まりました（code=%s）", detail);
        case Kind::rejected_key:
            return format("キーが拒否されたため止まりました（%s）", detail);
        case Kind::watcher_failed:
            return format("合図フォルダの監視が止まったため止まりました（%s）", detail);
        case Kind::start_failed:
            return format("開始できませんでした（%s）", detail);
    }
    return "";
}

struct Run::Impl {
    mutable std::mutex mu;
    std::condition_variable ended;
    RunState state = RunState::idle;
    bool reported = false;  // the end callback has returned
    StopReason reason;
    std::vector<std::string> unknown;
    std::unique_ptr<Bridge> bridge;  // the run going; ended on the run's own thread
    RunView last;                    // the ended run's figures
    std::thread supervisor;
    std::function<void(const StopReason&)> on_end;

    void supervise(RunOptions options);
    void finish(StopReason why, std::vector<std::string> unknown_orders);
};

namespace {

// Tells a stop notice's channels why the run ended; the user's own stop sends none.
void stop_notice(Bridge& b, const StopReason& why) {
    if (why.kind != StopReason::Kind::rejected_key && why.kind != StopReason::Kind::watcher_failed)
        return;  // a stopping code sent its notice where it was met
    auto all = b.signals();
    // One notice, through the first family that wants stop notices.
    for (const auto& [name, cfg] : *all) {
        if (!decision::get_bool(cfg, "enabled")) continue;
        if (b.notifier().notify(&cfg, notify::EV_STOP, "★自動発注を止めました\n" + why.text()))
            return;
    }
}

// What the record file did not get by the end of the run, said plainly.
void said_left(const Journal::Left& left) {
    if (!left.waiting.empty()) {
        log(
            format("★記録ファイルに書けなかった行が %d行あります（注文の控えに残っています。次に"
                   "始めたときに書き足します）:",
                   static_cast<long long>(left.waiting.size())));
        for (const auto& row : left.waiting) log("  " + trim(row));
    }
    if (!left.unjournaled.empty()) {
        log(
            format("★注文の控えにも記録ファイルにも書けなかった行が %d行あります（ここにしか"
                   "残りません）:",
                   static_cast<long long>(left.unjournaled.size())));
        for (const auto& row : left.unjournaled) log("  " + trim(row));
    }
}

}  // namespace

void Run::Impl::finish(StopReason why, std::vector<std::string> unknown_orders) {
    std::function<void(const StopReason&)> callback;
    {
        std::lock_guard g(mu);
        reason = why;
        unknown = std::move(unknown_orders);
        state = RunState::ended;
        callback = on_end;
    }
    if (callback) callback(why);
    {
        std::lock_guard g(mu);
        reported = true;
    }
    ended.notify_all();
}

void Run::Impl::supervise(RunOptions o) {
    Bridge* b = nullptr;
    {
        std::lock_guard g(mu);
        b = bridge.get();
    }
    std::thread gateway;
    StopReason why;
    try {
        // The journal first: rows an earlier run did not get into the record file count.
        if (!b->open()) throw std::runtime_error(b->stop_reason().detail);
        b->restore_counters();
        // The first balance on the bridge's balance thread: a broker slow to tell it must not
        // keep the run from watching (signals would wait and grow too old). Stakes and limits
        // that need it have it as soon as it comes.
        b->want_balance();
        gateway = std::thread([b] { b->run_feed(); });
        {
            std::lock_guard g(mu);
            if (state == RunState::starting) state = RunState::running;
        }
        try {
            b->watch();
        } catch (const std::exception& e) {
            b->stop({StopReason::Kind::watcher_failed, e.what()});
        } catch (...) {
            b->stop({StopReason::Kind::watcher_failed, "原因不明の失敗"});
        }
    } catch (const std::exception& e) {
        b->stop({StopReason::Kind::start_failed, e.what()});
    }
    // The watcher has returned: the run is ending. Nothing new is taken from here on.
    b->stop({StopReason::Kind::user, {}});
    {
        std::lock_guard g(mu);
        state = RunState::stopping;
    }
    if (gateway.joinable()) gateway.join();
    why = b->stop_reason();
    if (why.by_itself()) log("★" + why.text());
    if (!b->wait_orders(o.order_wait_sec))
        log(format("★%d秒待っても終わらない注文があります", static_cast<int>(o.order_wait_sec)));
    auto unknown_orders = b->unknown_orders();
    for (const auto& text : unknown_orders)
        log(format("★約定したか分からないまま終わった注文: %s", text));
    auto live = b->view().live;
    if (!live.empty())
        log(
            format("★まだ判定が出ていない取引が %d件あります（次に始めたときに結果を確かめて記録"
                   "します）",
                   static_cast<int>(live.size())));
    stop_notice(*b, why);
    // The stop and error notices of this run are still queued: out before the end, but no
    // hanging on a channel that does not answer.
    if (!b->notifier().flush(o.notice_wait_sec))
        log(format("★送れなかった知らせがあります（%d秒まで待ちました。まだ送っていないもの %d件）",
                   static_cast<int>(o.notice_wait_sec), static_cast<int>(b->notifier().queued())));
    // Ended here, not by the next start on the caller's thread: a worker whose buy outlived
    // the wait above is joined now, and its rows are in before the end is reported.
    b->end_workers();
    said_left(b->journal().finish());
    RunView last = b->view();
    std::unique_ptr<Bridge> gone;
    {
        std::lock_guard g(mu);
        last.state = RunState::stopping;
        this->last = std::move(last);
        reason = why;
        gone = std::move(bridge);
    }
    gone.reset();
    finish(why, std::move(unknown_orders));
}

std::optional<std::string> key_refusal(const std::string& env, const std::string& key) {
    const std::string kind = local::keys::key_kind(key).kind;
    if (env == "practice" && kind == "live")
        return "このキーは本番口座（実際のお金）のものです。デモでは動かしません"
               "（デモ口座のキーを使ってください）";
    if (env == "live" && kind == "practice")
        return "このキーはデモ口座（仮想資金）のものです。本番では動かしません"
               "（本番口座のキーを使ってください）";
    if (env == "live" && kind != "live")
        return "キーの種類が読み取れません。本番では、本番口座のものと分かるキーでしか"
               "動かしません";
    return std::nullopt;
}

Run::Run() : impl_(std::make_unique<Impl>()) {}

Run::~Run() {
    stop();
    if (impl_->supervisor.joinable()) impl_->supervisor.join();
}

std::optional<std::string> Run::start(RunOptions o) {
    if (o.env != "practice" && o.env != "live") return "環境は practice か live です";
    if (trim(o.key).empty()) return "キーがありません";
    if (auto refused = key_refusal(o.env, o.key)) return refused;
    // A limit the store holds in a form that cannot be read would trade as "no limit".
    if (auto bad = decision::unreadable_limits(o.signals); !bad.empty())
        return format("上限の設定が読めないので開始しません。直して保存してください … %s",
                      join(bad, "／"));
    std::lock_guard g(impl_->mu);
    if (impl_->state != RunState::idle && impl_->state != RunState::ended)
        return "前の稼働がまだ終わっていません";
    // The previous run has ended and its bridge with it: its thread has nothing left to do
    // but return.
    if (impl_->supervisor.joinable()) impl_->supervisor.join();
    auto b = std::make_unique<Bridge>(o.env, o.signals, o.spool, o.poll, o.own_only);
    b->set_api(std::make_shared<broker::ToApi>(o.env, o.key));
    b->records_file = o.records_file;
    b->reconnect_sec = o.reconnect_sec;
    impl_->bridge = std::move(b);
    impl_->last = {};
    impl_->state = RunState::starting;
    impl_->reported = false;
    impl_->reason = {};
    impl_->unknown.clear();
    impl_->supervisor = std::thread([impl = impl_.get(), o = std::move(o)] { impl->supervise(o); });
    return std::nullopt;
}

void Run::stop() {
    std::lock_guard g(impl_->mu);
    if (impl_->state == RunState::starting || impl_->state == RunState::running)
        impl_->bridge->stop({StopReason::Kind::user, {}});
}

bool Run::wait(double seconds) {
    std::unique_lock g(impl_->mu);
    return impl_->ended.wait_for(g, std::chrono::duration<double>(seconds), [&] {
        return impl_->state == RunState::idle ||
               (impl_->state == RunState::ended && impl_->reported);
    });
}

RunState Run::state() const {
    std::lock_guard g(impl_->mu);
    return impl_->state;
}

RunView Run::view() const {
    std::lock_guard g(impl_->mu);
    RunView v = impl_->bridge ? impl_->bridge->view() : impl_->last;
    v.state = impl_->state;
    return v;
}

StopReason Run::reason() const {
    std::lock_guard g(impl_->mu);
    if (impl_->state != RunState::ended && impl_->bridge) return impl_->bridge->stop_reason();
    if (impl_->state == RunState::ended || impl_->state == RunState::stopping) return impl_->reason;
    return {};
}

std::vector<std::string> Run::unknown_orders() const {
    std::lock_guard g(impl_->mu);
    return impl_->unknown;
}

void Run::set_signals(decision::Signals signals) {
    std::lock_guard g(impl_->mu);
    if (impl_->bridge && impl_->state != RunState::ended)
        impl_->bridge->set_signals(std::move(signals));
}

void Run::on_end(std::function<void(const StopReason&)> callback) {
    std::lock_guard g(impl_->mu);
    impl_->on_end = std::move(callback);
}

}  // namespace belnox::bridge
