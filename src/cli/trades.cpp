// belnox trades: the trade recorder. --record N keeps every trades frame of N seconds
// (raw JSONL and the sell-curve CSV); --scan shows live trades and closes for 120 s.
#include <CLI/CLI.hpp>

#include <iostream>

#include "broker/recorders.hpp"
#include "broker/trades.hpp"
#include "cli/args.hpp"
#include "cli/broker_key.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace {

namespace broker = belnox::broker;
using belnox::format;

// The length of a --scan run in seconds, used both for the stream and for the opening message.
constexpr double SCAN_SEC = 120.0;

void say(const std::string& line) { std::cout << line << std::endl; }

// Both files are named from one timestamp taken at the start, so one run's raw frames and curve
// rows share a moment in their names.
int record(const std::string& env, const std::string& key, double seconds) {
    const double now = belnox::now_epoch();
    // The raw appender gets an empty header because it holds whole frames as lines, not CSV rows.
    broker::CsvAppender raw(broker::trades_raw_path(now), {});
    broker::CsvAppender curve(broker::sellcurve_path(now), broker::sellcurve_header());
    // If either file fails to open, nothing is streamed; the message names the curve path even
    // when the raw file was the one that failed.
    if (!raw.ok() || !curve.ok()) {
        say(format("★記録ファイルを開けません: %s", broker::sellcurve_path(now).string()));
        return 1;
    }
    say(format("■ 建玉の配信を %.0f 秒記録します（%s）→ %s", seconds, env,
               broker::sellcurve_path(now).string()));
    int frames = 0;
    auto end = broker::stream_trades(
        env, key,
        [&](const broker::Json& frame) {
            // Each parsed frame becomes one curve row stamped with the time it arrived, not a time
            // taken from the frame.
            curve.add(broker::sellcurve_row(broker::parse_trade(frame), belnox::now_epoch()));
        },
        say, seconds, {},
        [&](const std::string& text) {
            // Every frame as it came, for reading back what the broker really sent.
            raw.add_line(text);
            // The count comes from the raw-text callback, so it covers every frame received,
            // including frames that produce no curve row.
            ++frames;
        });
    // A connection that never opened is told apart from one the broker refused; both end with exit
    // code 1.
    if (!end.connected) {
        say(format("★配信につながりません: %s", end.error));
        return 1;
    }
    // A refusal means the broker did not accept the key, so the message comes from key_refused for
    // this environment.
    if (end.refused) {
        say(belnox::cli::key_refused(env));
        return 1;
    }
    say(format("  記録したフレーム %d", frames));
    return 0;
}

// The TradeBook holds the live and closed trades across frames; its close callback prints each
// settlement as it happens.
int scan(const std::string& env, const std::string& key) {
    say(format("■ 建玉を %.0f 秒見ます（%s）", SCAN_SEC, env));
    broker::TradeBook book;
    book.set_on_close([](const broker::TradeReading& t) {
        // The order matters: a sold trade is reported as sold whatever its won value; otherwise an
        // absent won shows as unknown, and only then does won pick win or loss.
        std::string outcome = t.sold ? "売却" : !t.won ? "不明" : *t.won ? "勝ち" : "負け";
        say(format("  決着 %s %s %s 受取%s円 損益%s円", t.id, t.contract, outcome,
                   broker::num_text(t.income), t.profit ? format("%+.0f", *t.profit) : "?"));
    });
    auto end = broker::stream_trades(
        env, key,
        [&](const broker::Json& frame) {
            auto t = book.feed(frame);
            // feed may produce no trade for a frame; only trades still open print a line, and
            // closes are left to the callback.
            if (!t || !t->open) return;
            // The remaining seconds and the sell percentage may be absent, and then show as "?" or
            // nothing; a trade that cannot be sold shows the "not possible" word instead of a
            // value.
            auto left = broker::secs_left(*t);
            say(format("  建玉 %s %s 残り%s秒 売却%s円%s", t->id, t->contract,
                       left ? format("%.0f", *left) : "?",
                       t->can_sell ? broker::num_text(t->sell_value) : "不可",
                       t->sell_pct ? format("（%.1f%%）", *t->sell_pct) : ""));
        },
        say, SCAN_SEC);
    if (!end.connected) {
        say(format("★配信につながりません: %s", end.error));
        return 1;
    }
    if (end.refused) {
        say(belnox::cli::key_refused(env));
        return 1;
    }
    // The final counts are read from the book after the stream ends, so they cover the whole 120
    // s.
    say(format("  見ている建玉 %d 件、決着 %d 件", static_cast<int>(book.live().size()),
               static_cast<int>(book.closed().size())));
    return 0;
}

int run_trades(std::vector<std::string> args) {
    CLI::App app{"建玉の配信を記録する・見る", args.at(0)};
    double record_sec = 0;
    bool scan_flag = false, live = false;
    auto* rec =
        app.add_option("--record", record_sec, "N 秒のあいだ配信を記録する（JSONL と売却曲線CSV）")
            ->check(CLI::PositiveNumber);
    auto* sc = app.add_flag("--scan", scan_flag, "生きている建玉と決着を120秒表示する");
    rec->excludes(sc);
    app.add_flag("--live", live, "本番環境（指定しなければ練習環境）");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    // Neither --record nor --scan was given: print the help and exit with 2, as for a usage error.
    if (!rec->count() && !scan_flag) {
        std::cout << app.help();
        return 2;
    }
    const std::string env = live ? "live" : "practice";
    auto key = belnox::cli::broker_key(env);
    // Without a stored key for the chosen environment there is nothing to stream, so the command
    // exits with 1.
    if (!key) return 1;
    // For the rest of the run, log lines go to the same console output as the command's own lines.
    belnox::ScopedLogSink sink(say);
    return scan_flag ? scan(env, *key) : record(env, *key, record_sec);
}

const belnox::cli::Registrar register_trades{
    "trades", "建玉の配信を記録する（--record N / --scan）", run_trades};

}  // namespace
