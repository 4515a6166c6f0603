// belnox bridge: the signal bridge without the window.
#include "bridge/bridge.hpp"
#include "bridge/spool.hpp"
#include "cli/args.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace {

using namespace belnox;

std::atomic<bool> interrupted{false};

// How long the end of a run waits for its last notices.
constexpr double NOTICE_WAIT_SEC = 15.0;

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
        std::string answer;
        std::getline(std::cin, answer);
        if (trim(answer) != "カクニン") return 1;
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
    std::optional<std::filesystem::path> spool_dir;
    if (!spool.empty()) spool_dir = text_path(spool);
    bridge::Bridge b(env, cfgs, spool_dir, poll, own_only);
    if (own_only) {
        std::vector<std::string> names;
        for (const auto& [name, cfg] : cfgs)
            if (decision::get_bool(cfg, "enabled")) names.push_back(name);
        std::cout << format("  ★担当制 … %s だけを処理します（他の合図は触らずに残します）\n",
                            join(names, "／"));
    }
    try {
        b.api = std::make_shared<broker::ToApi>(env, broker::load_key());
    } catch (const std::exception& e) {
        std::cout << "  " << e.what() << "\n";
        return 1;
    }
    std::cout << "  キー … " << broker::mask(b.api->key()) << "\n";
    if (auto failed = b.refresh_balance()) {
        std::cout << "  残高 … ★ブローカーから残高を読めません（" << *failed << "）\n";
    } else {
        auto bal = b.balance();
        std::cout << "  残高 … " << (bal && *bal != 0 ? yen(static_cast<long long>(*bal)) : "?")
                  << " 円\n";
    }
    std::cout << "  配信 … ★1本の線で3種類（同時接続の上限4本に対して1本だけ使います）\n"
              << std::flush;

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::thread gateway([&b] { b.run_all(); });
    std::thread guard([&b] {
        while (!b.stop_all) {
            if (interrupted) b.stop_all = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    b.watch();
    b.stop_all = true;
    guard.join();
    gateway.join();
    b.wait_orders();
    // The stop and error notices of this run are still queued; the process must not end
    // before they are out, nor hang on a channel that does not answer.
    if (!b.notifier.flush(NOTICE_WAIT_SEC))
        log(format("★送れなかった知らせがあります（%d秒まで待ちました。まだ送っていないもの %d件）",
                   static_cast<int>(NOTICE_WAIT_SEC), static_cast<int>(b.notifier.queued())));
    if (interrupted) {
        std::cout << "\n  止めました。\n";
        return 0;
    }
    return 1;  // the run stopped itself: a stopping code or a rejected key (see the log)
}

const belnox::cli::Registrar register_bridge{"bridge", "シグナルブリッジを画面なしで動かす",
                                             run_bridge};

}  // namespace
