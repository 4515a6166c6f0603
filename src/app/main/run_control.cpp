// The run box: starting a practice or live run with every check first, stopping it, the
// status poll during a run, and the alert watcher for the window's whole life.
#include "app/main/key_panel.hpp"
#include "app/main/main_window.hpp"
#include "app/panes/signal_pane.hpp"
#include "app/theme.hpp"
#include "app/widgets/chips.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/worker.hpp"
#include "bridge/bridge.hpp"
#include "broker/to_api.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/alert_watch.hpp"
#include "platform/processes.hpp"

#include <QPushButton>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace belnox::app {
using theme::C;
using theme::q;

namespace {

// The headless bridge (`belnox bridge`) runs under this image name.
#ifdef _WIN32
constexpr const char* BRIDGE_IMAGE = "belnox.exe";
#else
constexpr const char* BRIDGE_IMAGE = "belnox";
#endif

const char* account_word(const std::string& env) { return env == "live" ? "本番口座" : "デモ口座"; }

// How often a run that has just started looks whether its contract feed has come.
constexpr int FEED_WATCH_MS = 200;

int colour_of(C c) { return static_cast<int>(c); }

}  // namespace

bool App::run_ended() const { return run_over_; }

void App::update_start_buttons() {
    // A new run waits until the last one has fully ended.
    const bool free = !running_ && run_ended() && !closing_started_;
    start_practice_->setEnabled(free && keys_->passed("practice"));
    start_live_->setEnabled(free && keys_->passed("live"));
}

void App::show_run_buttons(bool running, const std::string& env) {
    start_practice_->setVisible(!running);
    start_live_->setVisible(!running);
    stop_button_->setVisible(running);
    if (running) {
        const bool live = env == "live";
        stop_button_->setStyleSheet(theme::css(
            "QPushButton{background:%1;color:" + q(live ? theme::LIVE_INK : theme::PRACTICE_INK) +
                ";border:0;padding:5px 8px;}QPushButton:pressed{background:" +
                q(live ? theme::RED_PRESSED : theme::GREEN_PRESSED) + ";}",
            live ? C::RED : C::GREEN));
    }
}

void App::start(const std::string& env) {
    if (running_) {
        dialogs::warn(this, QStringLiteral("すでに動いています。先に停止してください。"));
        return;
    }
    if (!run_ended()) {
        dialogs::warn(this, QStringLiteral("前の取引を終えているところです。送った注文の結果を"
                                           "待っています。少ししてからもう一度押してください。"));
        return;
    }
    if (!keys_->check_key(env, true)) {
        dialogs::warn(this, q(format("%sのAPIキーを入れて「確認して保存」を押してください。",
                                     account_word(env))));
        return;
    }
    key_ = keys_->key(env);
    env_ = env;

    // Every pane's shown values; nothing changes unless all of them pass.
    decision::Signals next = cfgs_;
    std::vector<std::string> problems;
    for (auto& [name, p] : panes_) {
        if (!p) continue;
        auto [record, found] = p->collect();
        for (const auto& problem : found) problems.push_back(format("%s … %s", name, problem));
        if (!found.empty()) continue;
        decision::Record merged = next.count(name) ? next[name] : decision::new_signal(name);
        for (const auto& [k, v] : record) merged[k] = v;
        put(next, name, std::move(merged));
    }
    // Families whose pane was never opened are checked by their stored record.
    for (const auto& [name, cfg] : next) {
        if (pane(name) || !decision::get_bool(cfg, "enabled")) continue;
        if (auto why = duration_problem(cfg)) problems.push_back(format("%s … %s", name, *why));
    }
    if (!problems.empty()) {
        dialogs::warn(this, q("直してください：\n\n" + join(problems, "\n")));
        return;
    }
    if (store_unreadable_) {
        dialogs::warn(this, QStringLiteral("★設定ファイルが読めません。直すまで開始しません"
                                           "（ファイルはそのまま残してあります）。"));
        return;
    }
    if (!decision::save(next)) {
        dialogs::warn(this, q("★設定を保存できません（" + path_text(decision::store_path()) +
                              "）。保存できるまで開始しません。"));
        return;
    }
    cfgs_ = std::move(next);
    for (auto& [name, p] : panes_)
        if (p && cfgs_.count(name)) p->load(cfgs_.at(name));
    refresh_cards();

    std::vector<std::string> enabled;
    for (const auto& [name, cfg] : cfgs_)
        if (decision::get_bool(cfg, "enabled")) enabled.push_back(name);
    if (enabled.empty()) {
        dialogs::warn(this, QStringLiteral("有効なシグナルが1つもありません。"));
        return;
    }

    std::string others;
    const int bridges = platform::count_processes(BRIDGE_IMAGE);
    if (bridges >= 1)
        others = format(
            "\n\n★このパソコンで、ブリッジなど別のツールが %d 個動いています。同じ合図フォルダを"
            "見張っていないか確かめてください。BELNOX は有効なシグナルのファイルしか触りませんが、"
            "他のファイルまで動かすツールがあると、合図が届かなくなります。",
            bridges);
    std::vector<std::string> paper;
    for (const auto& name : decision::paper_signals(cfgs_))
        if (std::find(enabled.begin(), enabled.end(), name) != enabled.end()) paper.push_back(name);
    std::string paper_text;
    if (!paper.empty())
        paper_text = format(
            "\n\n★次のシグナルは、これまで「記録のみ」で動いていました。この設定は廃止したため、"
            "★今回から実際に購入します … %s",
            join(paper, "／"));

    if (env == "live") {
        std::string question = "本番口座のキーです。実資金でエントリーします。\n\n" +
                               format("有効なシグナル … %s", join(enabled, "／")) + paper_text +
                               others + "\n\n開始してよろしいですか？";
        if (!dialogs::ask(this, q(question), true)) return;
    }
    // Switched only by a live start whose question listed them and was answered yes; a
    // practice start asks nothing, so they keep recording only. Stored once the run has
    // started: a refused start leaves them as they were.
    const bool to_real = env == "live" && !paper.empty();
    const auto set_mode = [&](std::string_view mode) {
        for (const auto& name : paper) cfgs_[name]["mode"] = decision::Value{std::string(mode)};
    };
    if (to_real)
        set_mode(decision::MODE_REAL);
    else if (!paper.empty())
        log(format("次のシグナルは「記録のみ」のまま動きます（注文はしません）… %s",
                   join(paper, "／")));

    std::error_code ec;
    std::filesystem::create_directories(spool_, ec);
    bridge::RunOptions options;
    options.env = env;
    options.key = key_;
    options.signals = run_signals();
    options.spool = spool_;
    options.own_only = true;
    options.order_wait_sec = options_.order_wait_sec;
    run_over_ = false;
    if (auto refused = run_->start(options)) {
        if (to_real) set_mode(decision::MODE_PAPER);
        run_over_ =
            run_->state() == bridge::RunState::idle || run_->state() == bridge::RunState::ended;
        dialogs::error(this, q(*refused));
        update_start_buttons();
        return;
    }
    if (to_real) {
        log(format("★記録のみだったシグナルを実際の購入に切り替えました … %s", join(paper, "／")));
        if (!decision::save(cfgs_))
            log("★設定を保存できません（記録のみだったシグナルを実際の購入に切り替えた分）");
    }

    try {
        poll_api_ = std::make_shared<broker::ToApi>(env, key_);
    } catch (const std::exception& e) {
        poll_api_.reset();
        log(std::string("★残高を読む準備ができません: ") + e.what());
    }
    running_ = true;
    show_run_buttons(true, env);
    const bool live = env == "live";
    env_chip_->set(live ? QStringLiteral("本番稼働中") : QStringLiteral("デモ稼働中"),
                   live ? C::RED : C::GREEN);
    set_live_band(live);
    set_chip("spool", "受信中", colour_of(C::GREEN));
    log(format("― 開始しました（%s）― 有効 … %s", account_word(env), join(enabled, "／")));
    update_start_buttons();
    poll();
    poll_timer_.start(options_.poll_ms);
    // The first poll comes before the contract list: the lamps follow the list when it comes.
    feed_timer_.start(FEED_WATCH_MS);
}

void App::watch_feed() {
    if (!running_) {
        feed_timer_.stop();
        return;
    }
    auto view = run_->view();
    if (!view.feed_ready || view.contract_rows == 0) return;
    feed_timer_.stop();
    {
        std::lock_guard lock(state_mutex_);
        feed_at_ = view.last_feed.value_or(now_epoch());
    }
    refresh_health();
}

void App::enter_stopped() {
    running_ = false;
    poll_timer_.stop();
    feed_timer_.stop();
    show_run_buttons(false, env_);
    env_chip_->set(QStringLiteral("停止中"), C::DIM);
    set_live_band(false);
    set_chip("conn", "—", colour_of(C::DIM));
    {
        std::lock_guard lock(state_mutex_);
        balance_ok_ = false;
    }
    update_start_buttons();
}

void App::stop() {
    if (!running_) return;
    run_->stop();
    enter_stopped();
    set_chip("spool", "待機中", colour_of(C::DIM));
    log("― 停止しました ―");
}

void App::on_run_end(const bridge::StopReason& why) {
    if (closing_started_) return;
    auto unknown = run_->unknown_orders();
    if (!unknown.empty()) log(format("★結果の分からない注文があります … %s", join(unknown, "／")));
    if (why.by_itself()) {
        // The run stopped by itself: the window must not go on showing it as running.
        const std::string reason = why.text();
        if (why.kind == bridge::StopReason::Kind::watcher_failed) {
            log("★見張りが止まりました: " + why.detail);
            set_chip("spool", "停止", colour_of(C::RED));
        } else {
            set_chip("spool", "待機中", colour_of(C::DIM));
        }
        const bool was_running = running_;
        enter_stopped();
        log(format("★取引を停止しました … %s", reason));
        if (was_running) dialogs::warn(this, q(format("★取引が止まりました。\n\n%s", reason)));
    }
    update_start_buttons();
    refresh_health();
}

void App::poll() {
    if (!running_) return;
    // The run's counters are a copy taken under short locks; the balance is asked of the
    // broker on the worker, with a client of its own, so a slow answer never blocks here.
    auto view = run_->view();
    auto api = poll_api_;
    auto families = family_names();
    ticks_->run([this, view, api, families] {
        bridge::BalanceRead balance;
        if (api)
            balance = bridge::read_balance(*api);
        else
            balance.error = "キーがありません";
        recount_sources(families);
        post(this, [this, view, balance] { polled(view, balance); });
    });
}

void App::polled(const bridge::RunView& view, const bridge::BalanceRead& balance) {
    show_sources();
    note_strangers();
    if (!running_) return;  // stopped meanwhile: the stopped state stands
    const double now = now_epoch();
    {
        std::lock_guard lock(state_mutex_);
        balance_ok_ = !balance.error;
        if (!balance.error) balance_at_ = now;
        if (view.contract_rows > 0) feed_at_ = view.last_feed.value_or(now);
    }
    if (!balance.error) {
        // A balance that was not in the answer is unknown, never 0.
        if (balance.value) last_balance_ = balance.value;
        if (balance.value)
            set_chip("bal", yen(static_cast<long long>(*balance.value)) + " 円", colour_of(C::FG));
        else
            set_chip("bal", "—", colour_of(C::DIM));
        set_chip("conn", "接続中", colour_of(C::GREEN));
    } else {
        set_chip("conn", "切断", colour_of(C::RED));
    }
    set_chip("today", format("%d 回", static_cast<int>(view.orders_today)), colour_of(C::FG));
    set_chip("pos", format("%d 件", static_cast<int>(view.live.size())), colour_of(C::FG));
    if (view.spool_error) set_chip("spool", "停止", colour_of(C::RED));
    refresh_health();
}

void App::alert_arrived() {
    if (closing_started_) return;
    // Stopped, the alert waits in the spool and nothing is ordered: said as the idle tick does.
    if (running_)
        set_chip("spool", "受信中", colour_of(C::GREEN));
    else
        set_chip("spool", "受信中（発注は停止中）", colour_of(C::GOLD));
}

}  // namespace belnox::app
