#include "intake/alert_watch.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace belnox::intake {
namespace {

// Late rows are listed by their text up to this many; the rest only counted.
constexpr std::size_t LATE_SHOWN = 3;

void sleep_unless_stopped(double seconds, const std::atomic<bool>& stop) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (!stop) {
        const auto left = end - clock::now();
        if (left <= clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

}  // namespace

AlertWatch::AlertWatch(WatchOptions options, LogHook log, Wait wait)
    : options_(std::move(options)),
      log_(log ? std::move(log) : LogHook([](const std::string& line) { belnox::log(line); })),
      wait_(wait ? std::move(wait) : Wait(sleep_unless_stopped)),
      intake_(options_.spool, {}, log_, options_.write) {
    // A zero interval would spin; a retry shorter than a poll would not be a pause.
    options_.interval = std::max(options_.interval, 0.001);
    options_.retry = std::max(options_.retry, options_.interval);
    intake_.source = options_.source;
}

void AlertWatch::run(const std::atomic<bool>& stop) {
    log_(belnox::format("アラート窓の見張りを始めます（規則: %s ／ 合図の置き場: %s）",
                        path_text(options_.rules_file), path_text(options_.spool)));
    while (!stop) {
        double pause = options_.retry;
        try {
            pause = step();
        } catch (const std::exception& e) {
            dialog_.reset();
            fail(belnox::format("★アラート窓の見張りでつまずきました: %s", e.what()), false);
        } catch (...) {
            dialog_.reset();
            fail("★アラート窓の見張りでつまずきました: 原因が分かりません", false);
        }
        publish();
        if (stop) break;
        wait_(pause, stop);
    }
    dialog_.reset();
    publish();
    log_("アラート窓の見張りを終えました");
}

WatchCounts AlertWatch::counts() const {
    std::lock_guard lock(counts_mutex_);
    return counts_;
}

double AlertWatch::step() {
    reload_rules();
    if (!dialog_ && !attach()) return options_.retry;
    for (const auto& alert : intake_.poll(*dialog_)) {
        log_(belnox::format("アラートを受け取りました … %s", alert));
        if (on_alert_) on_alert_(alert);
    }
    if (!intake_.answered) {
        dialog_.reset();
        fail("★アラート窓から返事がありません（閉じられたか、固まっています）");
        return options_.retry;
    }
    if (!intake_.read_problem.empty()) {
        // Found again after the pause: rows that came meanwhile are late, like any others
        // that appear while no dialog is read.
        dialog_.reset();
        fail(belnox::format("★アラート窓を読みきれません: %s", intake_.read_problem));
        return options_.retry;
    }
    last_failure_.clear();
    return options_.interval;
}

void AlertWatch::reload_rules() {
    // Stamped before reading, so a change made while reading is seen on the next pass.
    Stamp stamp{file_mtime(options_.rules_file), 0};
    std::error_code ec;
    if (auto size = std::filesystem::file_size(options_.rules_file, ec); !ec) stamp.size = size;
    if (rules_stamp_ && *rules_stamp_ == stamp) return;
    rules_stamp_ = stamp;

    StoreRead read;
    auto rules = load(options_.rules_file, read);
    if (read.unreadable()) {
        // The rules in use stay: a store caught half-written by an editor must not silence
        // every alert. The next change of the file is read again.
        log_(belnox::format("%s（%s）", read.why,
                            rule_loads_ > 0 ? "いままでの規則のまま続けます"
                                            : "規則なしで続けます。直すと読み直します"));
        return;
    }
    intake_.rules = std::move(rules);
    ++rule_loads_;
    log_(belnox::format(
        "読み方の規則を%s（%d件%s）", rule_loads_ == 1 ? "読みました" : "読み直しました",
        static_cast<int>(intake_.rules.size()), read.missing ? "、ファイルはまだありません" : ""));
    for (const auto& r : intake_.rules)
        if (auto problem = regex_problem(r)) log_("  " + *problem);
}

bool AlertWatch::attach() {
    auto dialogs = platform::find_alert_windows();
    if (dialogs.empty()) {
        fail("アラート窓を待っています（MT4 でアラートが出ると見始めます）");
        return false;
    }
    const auto& d = dialogs.front();
    auto read = platform::read_rows(d);
    if (!read.complete) {
        // Rows marked from a partial read would later be passed on as new.
        fail(belnox::format("★アラート窓を読めません: %s", read.why));
        return false;
    }
    // The first feed only marks; later, a row not seen before appeared while no dialog
    // could be read, so its signal time is unknown and it is not traded.
    auto late = intake_.watcher.feed(read.rows);
    // Every row is in this read: rows remembered from before that are not have left.
    intake_.watcher.forget_gone(read.rows);
    if (!late.empty()) {
        late_ += static_cast<long>(late.size());
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < late.size() && i < LATE_SHOWN; ++i)
            shown.push_back(first_chars(pick_text(late[i]), 50));
        log_(belnox::format(
            "  ★窓を読めなかった間に出たアラート %d件は合図にしません（遅れています）: %s%s",
            static_cast<int>(late.size()), join(shown, " ／ "),
            late.size() > LATE_SHOWN ? " ／ …" : ""));
    }
    intake_.last_n = static_cast<int>(read.rows.size());
    intake_.read_problem.clear();
    intake_.answered = true;
    dialog_ = d;
    last_failure_.clear();
    log_(belnox::format("アラート窓を見張ります（いまの %d 行は流しません）",
                        static_cast<int>(read.rows.size())));
    return true;
}

void AlertWatch::fail(const std::string& why, bool say_retry) {
    ++retries_;
    if (why == last_failure_) return;
    last_failure_ = why;
    log_(say_retry ? belnox::format("%s（%s秒後にもう一度）", why, decimal_text(options_.retry))
                   : why);
}

void AlertWatch::on_alert(AlertHook hook) { on_alert_ = std::move(hook); }

void AlertWatch::publish() {
    WatchCounts c;
    c.polls = intake_.n_poll;
    c.reads = intake_.n_read;
    c.fresh = intake_.n_new;
    c.wrote = intake_.n_wrote;
    c.skipped = intake_.n_skip;
    c.failed = intake_.n_fail;
    c.rule_loads = rule_loads_;
    c.retries = retries_;
    c.late = late_;
    c.watching = dialog_.has_value();
    std::lock_guard lock(counts_mutex_);
    counts_ = c;
}

}  // namespace belnox::intake
