// belnox barrier: the barrier recorder. Records the broker's strike distance d (pips) of
// the yen-pair 30-second TOUCH and SPREAD contracts to barscan_YYYYMMDD.csv, or (--probe)
// checks how many contract_data subscriptions one connection delivers.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "broker/barrier.hpp"
#include "broker/recorders.hpp"
#include "cli/args.hpp"
#include "cli/broker_key.hpp"
#include "cli/command.hpp"
#include "common/csv.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace {

namespace broker = belnox::broker;
using belnox::format;

// PROBE_SEC is the single watch length of --probe. RETRY_SEC is the pause after a dropped or
// early-ended connection. NONE_OPEN_SEC is the pause when no wanted contract is open.
constexpr double PROBE_SEC = 40.0;
constexpr double RETRY_SEC = 15.0;
constexpr double NONE_OPEN_SEC = 60.0;

void say(const std::string& line) { std::cout << line << std::endl; }

// Sleeps the shorter of `seconds` and the time left before `end`, and not at all once `end` has
// passed; e.g. a 15 s retry with 6 s left sleeps 6 s, so a pause never pushes the recorder past
// its end.
void pause_until(double seconds, double end) {
    double wait = std::min(seconds, end - belnox::now_epoch());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

// One pick, then one watch of PROBE_SEC. Exit 1 for a refused key, a failed connection or no open
// contract. Otherwise it reports confirmed subscriptions against contracts asked for, the
// contracts that sent nothing, and up to 10 sample frames, then exits 0.
int probe(const std::string& env, const std::string& key) {
    auto picked = broker::pick_contracts(env, key, 20.0, say);
    if (picked.refused) {
        say(belnox::cli::key_refused(env));
        return 1;
    }
    if (!picked.ok) {
        say(format("★配信につながりません: %s", picked.error));
        return 1;
    }
    if (picked.names.empty()) {
        say("  ★見たい契約が開いていません");
        return 1;
    }
    say(format("■ %d 本を1本の接続で %.0f 秒見ます", static_cast<int>(picked.names.size()),
               PROBE_SEC));
    std::vector<broker::CData> samples;
    auto r = broker::watch(
        env, key, picked.names, PROBE_SEC,
        [&](const broker::CData& d) {
            // Only the first 10 frames are kept for the report, so a busy 40 s watch does not pile
            // up frames.
            if (samples.size() < 10) samples.push_back(d);
        },
        say);
    if (!r.connected) {
        say(format("★配信につながりません: %s", r.error));
        return 1;
    }
    if (r.refused) {
        say(belnox::cli::key_refused(env));
        return 1;
    }
    say(format("  購読の確認 %d / %d 本、届いたフレーム %d", static_cast<int>(r.subscribed),
               static_cast<int>(picked.names.size()), static_cast<int>(r.updates)));
    // A contract counts as silent when its name never appears in r.seen during the watch.
    std::vector<std::string> silent;
    for (const auto& n : picked.names) {
        if (!r.seen.count(n)) silent.push_back(n);
    }
    if (silent.empty()) {
        say("  何も届かなかった契約: なし");
    } else {
        say(format("  何も届かなかった契約 %d 本:", static_cast<int>(silent.size())));
        for (const auto& n : silent) say("    " + n);
    }
    for (const auto& d : samples) {
        // A frame without pips prints "?" for d instead of a number.
        say(format("  例: %s 現値=%s 条件=%s d=%s 払い出し=%s", d.name, broker::num_text(d.rate),
                   broker::num_text(d.strike), d.pips ? format("%+.2f", *d.pips) : "?",
                   broker::num_text(d.payout)));
    }
    return 0;
}

// Loops pick-then-watch until `end`, choosing the contracts afresh each round. A refused key ends
// the run with 1; drops and closed links wait RETRY_SEC and try again. The final row count is
// printed and 0 returned once the time is up.
int record(const std::string& env, const std::string& key, double hours) {
    const double start = belnox::now_epoch();
    const double end = start + hours * 3600.0;
    // The file name comes from the start time only, so a run that crosses midnight keeps writing
    // the one file it opened.
    const auto path = broker::barscan_path(start);
    broker::BarScan scan(path);
    if (!scan.ok()) {
        say(format("★記録ファイルを開けません: %s", path.string()));
        return 1;
    }
    // Whole hours as the usual message says them; a fraction only when one was asked for.
    std::string hours_text = hours == static_cast<int>(hours)
                                 ? format("%d", static_cast<int>(hours))
                                 : broker::num_text(hours);
    say(format("■ 帯を %s 時間ぶん溜めます → %s", hours_text, path.string()));
    while (belnox::now_epoch() < end) {
        auto picked = broker::pick_contracts(env, key, 20.0, say);
        // A refused key stays refused: no hour of dialling again.
        if (picked.refused) {
            say(belnox::cli::key_refused(env));
            return 1;
        }
        if (!picked.ok) {
            say(format("  ★落ちました: %s（15秒でつなぎ直します）", picked.error));
            pause_until(RETRY_SEC, end);
            continue;
        }
        if (picked.names.empty()) {
            say("  ★見たい契約が開いていません。60秒待ちます");
            pause_until(NONE_OPEN_SEC, end);
            continue;
        }
        // Each watch lasts the time left, but at least 30 s and at most an hour; e.g. 5 s left
        // gives a 30 s watch that runs past `end`, and 2.5 h left gives 3600 s, after which the
        // contracts are picked again.
        double span = std::clamp(end - belnox::now_epoch(), 30.0, 3600.0);
        auto r = broker::watch(
            env, key, picked.names, span,
            [&](const broker::CData& d) {
                // Progress is printed only after a row `add` accepted, once every 100 stored rows.
                if (!scan.add(d, belnox::now_epoch())) return;
                if (scan.rows() % 100 == 0) {
                    say(format("  %d 行（%s d=%+.2f pips）", scan.rows(), d.name, *d.pips));
                }
            },
            say);
        if (r.refused) {
            say(belnox::cli::key_refused(env));
            return 1;
        }
        // A watch that connected but returned before `end` means the link closed early; it gets
        // the same pause as a failed connection.
        if (!r.connected) {
            say(format("  ★落ちました: %s（15秒でつなぎ直します）", r.error));
            pause_until(RETRY_SEC, end);
        } else if (belnox::now_epoch() < end) {
            // The watch ended early (the link was closed): no redialling in a tight loop.
            say("  ★配信が途中で終わりました（15秒でつなぎ直します）");
            pause_until(RETRY_SEC, end);
        }
    }
    say(format("  溜めた行 %d", scan.rows()));
    return 0;
}

// --hours and --probe cannot be combined. The environment is practice unless --live is given. Exit
// 1 when no usable key is found, otherwise the result of probe or record.
int run_barrier(std::vector<std::string> args) {
    CLI::App app{"TOUCH・SPREAD の条件までの距離 d を記録する", args.at(0)};
    double hours = 1.0;
    bool probe_flag = false, live = false;
    auto* h = app.add_option("--hours", hours, "記録する時間（時間、既定 1）")
                  ->check(CLI::PositiveNumber);
    auto* p = app.add_flag("--probe", probe_flag,
                           "1本の接続で contract_data がいくつ届くかを40秒だけ確かめる");
    // Giving both --hours and --probe is a parse error, so parse_args ends the run with 2.
    h->excludes(p);
    app.add_flag("--live", live, "本番環境（指定しなければ練習環境）");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    const std::string env = live ? "live" : "practice";
    auto key = belnox::cli::broker_key(env);
    if (!key) return 1;
    // For the rest of the command, library log lines go out through say to standard output.
    belnox::ScopedLogSink sink(say);
    return probe_flag ? probe(env, *key) : record(env, *key, hours);
}

// Runs during static initialisation and adds "barrier" to the table main looks sub-commands up in.
const belnox::cli::Registrar register_barrier{
    "barrier", "条件までの距離を記録する（--hours / --probe / --live）", run_barrier};

}  // namespace
