// belnox bridge: the signal bridge without the window.
#include "bridge/bridge.hpp"
#include "bridge/run.hpp"
#include "cli/args.hpp"
#include "cli/broker_key.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/console.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>

namespace {

using namespace belnox;

std::atomic<bool> interrupted{false};

// How long the end of a run waits for its last notices.
constexpr double NOTICE_WAIT_SEC = 15.0;
// How long the balance shown before the run starts may take.
constexpr double HEADER_BALANCE_LIMIT_SEC = 3.0;

extern "C" void on_interrupt(int) { interrupted = true; }

int run_bridge(std::vector<std::string> args) {
    CLI::App app{"シグナルブリッジ（画面なし）", args.front()};
    bool live = false, own_only = false;
    std::string spool;
    double poll = 0.05;
    app.add_flag("--live", live, "本番（実資金）で動かす");
    app.add_option("--spool", spool, "合図ファイルのフォルダ");
    app.add_option("--poll", poll, "変更通知が使えないときの確認間隔（秒）")
        ->check(CLI::Range(0.01, 5.0));
    app.add_flag("--own-only", own_only, "設定済みで有効なシグナルだけを処理する");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;

    set_log_sink([](const std::string& line) {
        std::cout << local_hms(now_epoch()) << " " << line << std::endl;
    });
    const std::string env = live ? "live" : "practice";
    std::cout << "■ KAVO ブリッジ（シグナルごとの設定）\n";
    std::cout << "  環境 … " << (live ? "★★本番（実資金）" : "お試し（仮想資金）") << "\n";
    if (live) {
        std::cout << "  ★本番です。続けるには「カクニン」と入力: " << std::flush;
        auto answer = platform::read_line();
        if (!answer || trim(*answer) != "カクニン") return 1;
    }
    StoreRead read;
    decision::Signals cfgs = decision::load(decision::store_path(), read);
    if (read.unreadable()) {
        std::cout << "  " << read.why << "\n";
        std::cout << "  ★直すまで動かしません（ファイルはそのまま残してあります）\n";
        return 1;
    }
    if (cfgs.empty()) {
        std::cout << "  ★シグナルの設定が1つもありません。\n";
        std::cout << format("  ★BELNOX の画面で「＋ 追加」から入れてください（%s）\n",
                            decision::store_path().string());
        return 1;
    }
    bridge::RunOptions options;
    options.env = env;
    options.signals = cfgs;
    options.poll = poll;
    options.own_only = own_only;
    options.notice_wait_sec = NOTICE_WAIT_SEC;
    if (!spool.empty()) options.spool = text_path(spool);
    if (own_only) {
        std::vector<std::string> names;
        for (const auto& [name, cfg] : cfgs)
            if (decision::get_bool(cfg, "enabled")) names.push_back(name);
        std::cout << format("  ★担当制 … %s だけを処理します（他の合図は触らずに残します）\n",
                            join(names, "／"));
    }
    // Before anything is sent: a key of the other account is refused here.
    auto found = cli::find_broker_key(env);
    for (const auto& note : found.notes) std::cout << "  " << note << "\n";
    if (!found.key) return 1;
    options.key = *found.key;
    std::cout << "  キー … " << broker::mask(options.key) << "\n";
    // A client of its own for this one read, with a short time limit: a broker slow to tell
    // the balance must not keep the run from watching (its connection closes with it).
    const auto balance = [&] {
        broker::ToApi api(env, options.key, HEADER_BALANCE_LIMIT_SEC);
        return bridge::read_balance(api);
    }();
    if (balance.error)
        std::cout << "  残高 … ★ブローカーから残高を読めません（" << *balance.error << "）\n";
    else
        std::cout << "  残高 … "
                  << (*balance.value != 0 ? yen(static_cast<long long>(*balance.value)) : "?")
                  << " 円\n";
    std::cout << "  配信 … ★1本の線で3種類（同時接続の上限4本に対して1本だけ使います）\n"
              << std::flush;

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    bridge::Run run;
    if (auto refused = run.start(std::move(options))) {
        std::cout << "  ★" << *refused << "\n";
        return 1;
    }
    bool asked = false;
    while (!run.wait(0.05)) {
        if (interrupted && !asked) {
            asked = true;
            run.stop();
        }
    }
    if (run.reason().kind == bridge::StopReason::Kind::user) {
        std::cout << "\n  止めました。\n";
        return 0;
    }
    std::cout << "\n  ★" << run.reason().text() << "\n";
    return 1;  // the run stopped itself
}

const belnox::cli::Registrar register_bridge{"bridge", "シグナルブリッジを画面なしで動かす",
                                             run_bridge};

}  // namespace
