// belnox alerts: MT4's alert dialogs from the command line: list them, dump their rows,
// watch for new rows, or run the alert intake for a while.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "intake/alert_intake.hpp"
#include "intake/alert_watch.hpp"
#include "intake/mt4.hpp"
#include "intake/rules.hpp"
#include "platform/alert_windows.hpp"

namespace {

namespace intake = belnox::intake;
namespace platform = belnox::platform;

void sleep_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string bits_text(const std::optional<int>& bits) {
    return bits ? belnox::format("%dbit", *bits) : std::string("不明");
}

int list(bool dump) {
    auto dialogs = platform::find_alert_windows();
    if (dialogs.empty()) {
        std::cout << "アラート窓は開いていません\n";
        return 0;
    }
    for (const auto& d : dialogs) {
        std::cout << belnox::format("窓 0x%X  処理 %d  %s  %r  %d行 × %d列\n",
                                    static_cast<unsigned long long>(d.hwnd),
                                    static_cast<int>(d.pid), bits_text(d.bits), d.title,
                                    platform::row_count(d.list), platform::col_count(d.list));
        if (!dump) continue;
        // At most 20 rows per dialog; read.why is printed after them.
        auto read = platform::read_rows(d, 20);
        for (std::size_t i = 0; i < read.rows.size(); ++i)
            std::cout << belnox::format("  %2d: %s\n", static_cast<int>(i),
                                        intake::pick_text(read.rows[i]));
        std::cout << "  （" << read.why << "）\n";
    }
    return 0;
}

// Rows already present when the watcher starts are not printed; only rows that feed reports as new
// are shown.
int watch(double seconds) {
    intake::AlertWatcher watcher;
    std::cout << belnox::format("%.0f秒間、新しい行を表示します（いまある行は出しません）\n",
                                seconds);
    const double end = belnox::now_epoch() + seconds;
    while (belnox::now_epoch() < end) {
        auto dialogs = platform::find_alert_windows();
        // Each second only the first dialog found is read; any other open dialogs are ignored.
        if (!dialogs.empty())
            for (const auto& row : watcher.feed(platform::read_rows(dialogs.front()).rows))
                std::cout << belnox::local_hms(belnox::now_epoch()) << " " << intake::pick_text(row)
                          << "\n";
        sleep_for(1.0);
    }
    return 0;
}

int run_intake(double seconds, double interval, bool write, const std::string& spool,
               const std::string& rules_file) {
    const auto rules_at = belnox::text_path(rules_file);
    belnox::StoreRead read;
    // The rules are loaded up front only to check that they are readable. An unreadable file ends
    // with code 1 before any window is searched.
    intake::load(rules_at, read);
    if (read.unreadable()) {
        std::cout << read.why << "\n";
        return 1;
    }
    // Without an open alert dialog nothing is started and the exit code is 1.
    if (platform::find_alert_windows().empty()) {
        std::cout << "★アラート窓が見つかりません\n";
        return 1;
    }
    std::cout << belnox::format("%.0f秒間 見ます（%s）\n", seconds,
                                write ? "合図ファイルを書きます: " + spool
                                      : std::string("書き込みはしません（--write で書きます）"));
    intake::WatchOptions options;
    options.spool = belnox::text_path(spool);
    options.rules_file = rules_at;
    options.write = write;
    options.interval = interval;
    intake::AlertWatch watch(options, [](const std::string& line) {
        std::cout << belnox::local_hms(belnox::now_epoch()) << " " << line << std::endl;
    });
    // The flag is handed to run by reference. The main thread sleeps for the whole duration, sets
    // it, and joins before reading counts, so the counts are final.
    std::atomic<bool> stop{false};
    std::thread watcher([&] { watch.run(stop); });
    sleep_for(seconds);
    stop = true;
    watcher.join();
    auto c = watch.counts();
    std::cout << belnox::format(
        "%d回 見て %d回 読みました（新しい行 %d、合図 %d、訳せない行 %d、書けなかった合図 %d）\n",
        c.polls, c.reads, c.fresh, c.wrote, c.skipped, c.failed);
    // Exit code 1 when any signal file could not be written, even if others were.
    return c.failed > 0 ? 1 : 0;
}

int run_alerts(std::vector<std::string> args) {
    CLI::App app{"MT4 のアラート窓を一覧し、行を出し、新しい行を見張り、合図への変換を試す",
                 args.at(0)};
    bool dump = false, write = false;
    // The intake polls the windows every 0.025 s unless --interval says otherwise.
    double watch_sec = 0, intake_sec = 0, interval = 0.025;
    std::string spool = belnox::path_text(intake::mt4::common_files_dir());
    std::string rules_file = belnox::path_text(intake::rules_path());
    app.add_flag("--dump", dump, "各窓の行を最大20行出す（文の列を選んで表示）");
    app.add_option("--watch", watch_sec, "この秒数のあいだ、新しい行を毎秒表示する");
    app.add_option("--intake", intake_sec, "この秒数のあいだ、取り込み（規則で訳す）を動かす");
    app.add_flag("--write", write, "取り込みで合図ファイルを実際に書く");
    app.add_option("--interval", interval, "取り込みで窓を見る間隔（秒）")->capture_default_str();
    app.add_option("--spool", spool, "合図ファイルの置き場")->capture_default_str();
    app.add_option("--rules", rules_file, "読み方の規則のファイル")->capture_default_str();
    // When parse_args yields a code, that code is returned and no mode runs.
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    // !(interval > 0) also rejects NaN. Negative durations are refused with code 2; zero simply
    // leaves that mode off.
    if (!(interval > 0) || watch_sec < 0 || intake_sec < 0) {
        std::cout << "★秒数は 0 より大きい数で入れてください\n";
        return 2;
    }
    // --intake wins over --watch, which wins over listing; --dump matters only in listing mode,
    // and --write only with --intake.
    if (intake_sec > 0) return run_intake(intake_sec, interval, write, spool, rules_file);
    if (watch_sec > 0) return watch(watch_sec);
    return list(dump);
}

const belnox::cli::Registrar register_alerts{"alerts", "MT4 のアラート窓を見る・取り込みを試す",
                                             run_alerts};

}  // namespace
