// From a recognised signal to an order: decision, skip and paper records, limit and
// slippage gates, slot reservation, and placing on a worker with retries.
#include "bridge/bridge.hpp"

#include "bridge/notices.hpp"
#include "broker/frame.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";

std::string amount_text(long long amount) { return std::to_string(amount); }

std::string code_text(const broker::ToApiError& e) {
    auto c = e.first_code();
    return c ? std::to_string(*c) : "-";
}

template <class List>
bool contains(const List& list, long long v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

std::string attempts_text(const std::vector<std::pair<int, std::string>>& refused) {
    std::vector<std::string> parts;
    for (const auto& [i, code] : refused) parts.push_back(format("%d回目=code%s", i, code));
    return join(parts, "・");
}

void append_note(std::string& note, const std::string& more) {
    if (more.empty()) return;
    note += note.empty() ? more : " / " + more;
}

// "2026-10-20T12:22:00.733Z" → epoch seconds cut to milliseconds; absent when unreadable.
std::optional<double> trading_epoch(const std::string& iso) {
    if (iso.size() < 19) return std::nullopt;
    auto whole = parse_iso_utc(iso.substr(0, 19) + "Z");
    if (!whole) return std::nullopt;
    std::string digits;
    if (iso.size() > 20 && iso[19] == '.')
        for (std::size_t i = 20; i < iso.size() && digits.size() < 3 &&
                                 std::isdigit(static_cast<unsigned char>(iso[i]));
             ++i)
            digits += iso[i];
    digits.resize(3, '0');
    return *whole + std::stoi(digits) / 1000.0;
}

// A strike difference with its sign, at most five decimals, no trailing zeros: "+0.003".
std::string signed_diff(double d) {
    std::string s = format("%+.5f", d);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0" || s == "+0") return "+0";
    return s;
}

}  // namespace

// Everything one order needs on its worker.
struct Bridge::Order {
    std::string id;  // in the order journal
    std::string text, family;
    decision::Record cfg;
    decision::Decision d;
    std::optional<double> sig_time, age;
    Token token;
    std::string order_type;
    Json props;
    long long line = 0;  // its line in the journal, on the disk before the request leaves
};

bool Bridge::on_signal(const std::string& file, const std::string& text,
                       std::optional<double> sig_time, std::optional<double> age) {
    const std::string family = family_of(text);
    const auto all = signals();
    auto& strikes = feed_.strikes();
    decision::BookStrikes<broker::StrikeBook> view(strikes);
    // Only this thread reserves: nothing can take a slot between this decision and the
    // reservation below.
    decision::Decision d = ledger_.with_runtime([&](decision::Runtime& rt) {
        return feed_.rows().with_rows([&](const Json& table) {
            return decision::decide({.text = text, .sig_utc = sig_time},
                                    {.rows = table, .balance = balance(), .strikes = &view}, *all,
                                    rt, decision::Clock::real());
        });
    });
    const std::string contract = d.contract.value_or("");
    const std::string payout = d.payout_text();

    if (!d.go) {
        log(format("見送り: %s ／ %s", d.reason, text));
        journal_.file_done(file, {{text, contract, "skip", d.reason, age, payout, ""}});
        notify_skip(family, text, d);
        return true;
    }
    if (d.paper) {
        log(format("［記録だけ］%s → %s %s円 払%s (遅れ%.1f秒)", text, contract, yen(d.amount),
                   payout, age.value_or(-1)));
        journal_.file_done(file,
                           {{text, contract, "paper", d.note, age, payout, amount_text(d.amount)}});
        ledger_.reserve(family, text, contract, balance(), now_epoch(), feed_.broker_ahead());
        return true;
    }

    // The record the decision used: a swap of the settings since then is for later signals.
    decision::Record cfg = cfg_in(*all, family);
    std::string order_type = decision::get_text(cfg, "order_type");
    Json props;
    auto parsed = broker::parse_contract(contract);
    const std::string selection = parsed.selection.value_or(""), asset = parsed.asset.value_or("");
    std::vector<RecordRow> before;  // rows that go with the order into the journal

    if (order_type == "limit") {
        strikes.need(contract);
        // This family's own limit on the strike's age; other families keep theirs.
        auto p = strikes.props(contract, std::nullopt, decision::get_num(cfg, "limit_max_age"));
        if (p) {
            props = *p;
        } else {
            std::string reason =
                format("指値ですが %s の条件がまだ分かりません（購読を始めました）", contract);
            if (decision::get_text(cfg, "limit_fallback") == "market") {
                order_type = "market";
                log(format("%s のため成行で発注します", reason));
                before.push_back({text, contract, "limit_to_market", reason, age, payout,
                                  amount_text(d.amount)});
            } else {
                log(format("見送り: %s", reason));
                journal_.file_done(
                    file, {{text, contract, "skip", reason, age, payout, amount_text(d.amount)}});
                return true;
            }
        }
    }

    const bool slip_on = decision::get_bool(cfg, "slip_on");
    if (slip_on || decision::get_bool(cfg, "slip_measure")) {
        strikes.need(contract);
        auto ref = strikes.at(contract, sig_time);
        auto cur = strikes.get(contract);
        std::optional<double> now_strike;
        if (cur) now_strike = cur->first;
        if (!slip_on) {
            if (ref && now_strike) {
                auto slip = decision::slip_pips(selection, asset, ref, now_strike);
                if (slip.adverse) append_note(d.note, format("ズレ=%+.2f pips", *slip.adverse));
            }
        } else {
            auto [ok, why] = decision::slip_ok(cfg, selection, asset, ref, now_strike);
            if (!ok) {
                log(format("見送り: %s ／ %s", why, text));
                journal_.file_done(
                    file, {{text, contract, "skip", why, age, payout, amount_text(d.amount)}});
                return true;
            }
            append_note(d.note, why);
        }
    }

    const double now = now_epoch();
    Reserved reserved =
        ledger_.reserve(cfg, family, text, contract, balance(), now, feed_.broker_ahead());
    if (reserved.paper) {
        log(format("［記録だけ］%s → %s %s円 払%s (遅れ%.1f秒・%s)", text, contract, yen(d.amount),
                   payout, age.value_or(-1), reserved.refused));
        append_note(d.note, reserved.refused);
        journal_.file_done(file,
                           {{text, contract, "paper", d.note, age, payout, amount_text(d.amount)}});
        return true;
    }
    if (!reserved.token) {
        // A result settled since the decision reached a limit.
        d.go = false;
        d.reason = reserved.refused;
        log(format("見送り: %s ／ %s", d.reason, text));
        journal_.file_done(file, {{text, contract, "skip", d.reason, age, payout, ""}});
        notify_skip(family, text, d);
        return true;
    }
    Token token = std::move(*reserved.token);
    SentOrder sent{
        journal_.next_order_id(), env_, file, text, family, contract, payout, d.amount, now, now,
        hold_sec(contract)};
    // In the journal before the request can leave (and on the disk: place waits for it): a
    // run that ends in the middle of it never sends this signal again.
    const auto line = journal_.sending(sent, before);
    if (!line) {
        ledger_.release(token);
        log(
            format("★注文の控えに書けないため、この合図はまだ注文しません（書けるようになったら"
                   "扱います）: %s",
                   text));
        return false;
    }
    Order order{sent.id,          text,       family,           std::move(cfg), d, sig_time, age,
                std::move(token), order_type, std::move(props), *line};
    submit([this, order = std::move(order)] { place(order); });
    return true;
}

int Bridge::pool_size() const {
    long long most = 0;
    try {
        for (const auto& [name, cfg] : *signals())
            if (decision::get_bool(cfg, "enabled"))
                most = std::max(most, decision::get_int(cfg, "parallel_orders"));
    } catch (...) {
        return 1;
    }
    return static_cast<int>(std::clamp<long long>(most, 1, 8));
}

int Bridge::start_workers() {
    std::lock_guard g(pool_mu_);
    if (pool_) return pool_size_;
    const int size = pool_size();
    if (size <= 1) return 1;
    // Each worker keeps its own connection; one idle for a while is used lightly, so the
    // broker and libcurl keep it open.
    pool_ = std::make_unique<WorkerPool>(
        size,
        [this] {
            if (!stop_ && api_) api_->keep_open();
        },
        keep_warm_sec);
    pool_size_ = size;
    return size;
}

void Bridge::submit(std::function<void()> op) {
    const int size = start_workers();
    ++in_flight_;
    auto run = [this, op = std::move(op)] {
        try {
            op();
        } catch (...) {
        }
        --in_flight_;
    };
    if (size == 1) {
        run();
        return;
    }
    pool_->post(std::move(run));
}

bool Bridge::wait_orders(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (in_flight_ > 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// Counts a buy as on the wire from construction until end() or destruction; `off` runs
// once it is off (trades parked while it was on may be told apart now).
class OnTheWire {
public:
    OnTheWire(Ledger& ledger, std::string contract, long long amount, std::function<void()> off)
        : ledger_(ledger), key_(std::move(contract), amount), off_(std::move(off)) {
        ledger_.wire_on(key_);
    }
    ~OnTheWire() { end(); }
    OnTheWire(const OnTheWire&) = delete;
    OnTheWire& operator=(const OnTheWire&) = delete;
    void end() {
        if (!on_) return;
        on_ = false;
        ledger_.wire_off(key_);
        off_();
    }

private:
    Ledger& ledger_;
    std::pair<std::string, long long> key_;
    std::function<void()> off_;
    bool on_ = true;
};

// Waits up to `seconds`, waking early when the run is stopping.
void wait_unless(const std::atomic<bool>& stop, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

void Bridge::place(const Order& o) {
    bool holds_slot = false;
    bool settled = false;  // the journal knows how the order ended
    const std::string& text = o.text;
    const decision::Decision& d = o.d;
    const std::string contract = d.contract.value_or("");
    const std::string payout = d.payout_text();
    const std::string amount = amount_text(d.amount);
    std::vector<RecordRow> rows;  // how the order ended, into the journal in one piece
    auto row = [&](const std::string& result, const std::string& note,
                   std::optional<double> delay) {
        rows.push_back({text, contract, result, note, delay, payout, amount});
    };
    // The request of this attempt went out then.
    double sent = 0;
    auto give_up = [&](const std::string& why, const std::string& shown) {
        // The request may have reached the broker: never send it again, keep the slot, and
        // watch the trades stream for the position. Called while the buy still counts as on
        // the wire, so that a trade parked meanwhile waits for this order.
        holds_slot = true;
        settled = true;
        log(format("★%s ／ %s", why, text));
        UnknownFill u;
        u.family = o.family;
        u.text = text;
        u.contract = contract;
        u.payout = payout;
        u.amount = d.amount;
        u.sent = sent;
        u.until = lost_reply_until(sent, contract, now_epoch(), std::max(restored_grace_sec, 5.0));
        u.token = o.token;
        u.order = o.id;
        ledger_.add_unknown(std::move(u));
        row("error", why, o.age);
        journal_.lost(o.id, rows);
        rows.clear();
        notifier_.notify(&o.cfg, notify::EV_ERROR,
                         format("約定したか分かりません\n%s\n%s", text, shown));
    };
    try {
        const long long attempts = decision::get_int(o.cfg, "retry_n") + 1;
        const double wait = decision::get_num(o.cfg, "retry_wait");
        const double max_age = decision::get_num(o.cfg, "max_age");
        std::optional<double> deadline;
        if (o.sig_time && max_age > 0) deadline = *o.sig_time + max_age;

        std::vector<std::pair<int, std::string>> refused;
        std::optional<std::string> last_error;
        // Past the signal's age limit nothing more leaves; a refusal before stays the
        // order's error, with its attempts.
        auto too_late = [&](int i) {
            const double now = now_epoch();
            if (!deadline || now <= *deadline) return false;
            row("retry_timeout", format("%d回目で打ち切り", i), now - *o.sig_time);
            log(format("再試行を中止しました: %s", text));
            return true;
        };
        for (int i = 1; i <= attempts; ++i) {
            // A stopped run (the user, or another worker's stopping code) sends nothing more.
            if (stop_) {
                std::string why = i == 1 ? std::string("停止したため発注しませんでした")
                                         : format("停止したため%d回目を送りませんでした（%s）", i,
                                                  attempts_text(refused));
                log(format("%s ／ %s", why, text));
                row("error", why, o.age);
                last_error.reset();
                break;
            }
            if (too_late(i)) break;
            if (!api_) throw std::runtime_error("APIの接続先がありません");
            // Queued orders of a run that ends before they leave were never sent: the next
            // run can say so.
            journal_.trying(o.id);
            if (auto why = i == 1 ? journal_.on_disk(o.line) : std::nullopt) {
                log(format("★%s ／ %s", *why, text));
                row("error", *why, o.age);
                break;
            }
            // The wait for the disk may have taken the signal past its age limit.
            if (too_late(i)) break;
            Json reply;
            // Until this order is registered or has failed, a trade of its contract and amount
            // on the stream may be its own.
            OnTheWire wire(ledger_, contract, d.amount, [this] { adopt_parked(); });
            sent = now_epoch();
            try {
                reply = api_->buy(contract, d.amount, o.order_type, o.props);
            } catch (const broker::ToApiError& e) {
                if (e.maybe_delivered()) {
                    give_up(
                        format("約定したか分かりません（返事が届きませんでした）: %s", e.what()),
                        e.what());
                    wire.end();
                    last_error.reset();
                    break;
                }
                wire.end();
                last_error = e.what();
                std::string code = code_text(e);
                auto c = e.first_code();
                if (c && contains(broker::FATAL_CODES, *c)) {
                    log(format("稼働を停止します（code=%s）: %s", code, e.what()));
                    notifier_.notify(
                        &o.cfg, notify::EV_STOP,
                        format("★自動発注を止めました（code=%s）\n%s", code, e.what()));
                    row("fatal", e.what(), o.age);
                    stop({StopReason::Kind::broker_code, code});
                    break;
                }
                refused.emplace_back(i, code);
                log(format("%s%d回目の注文が拒否されました code=%s: %s ／ %s", IDEOGRAPHIC_SPACE, i,
                           code, broker::head(e.what(), 120), text));
                bool retryable = c && contains(broker::RETRY_CODES, *c);
                if (!retryable || i == attempts) {
                    log(format("%s→ 再送しません（%s）", IDEOGRAPHIC_SPACE,
                               retryable ? format("回数の上限 %d回", static_cast<int>(attempts))
                                         : std::string("再送しないコード")));
                    break;
                }
                wait_unless(stop_, wait);
                continue;
            }

            const Json& data = reply["data"];
            std::string trade =
                data.is_object() ? broker::text_of(data.value("trade", Json())) : std::string();
            if (trade.empty()) {
                // An answer without a trade number is not the broker's answer to a buy.
                give_up("約定したか分かりません（取引番号のない返事でした）", "取引番号のない返事");
                wire.end();
                break;
            }
            // Filled: into the journal and registered first, so that nothing that fails
            // below can lose the position.
            holds_slot = true;
            settled = true;
            last_error.reset();
            std::string close = broker::text_of(data.value("close_time", Json()));
            const double fill_delay = o.sig_time ? now_epoch() - *o.sig_time : -1.0;
            std::string note = format("trade=%s close=%s %s", trade, close, d.note);
            if (!refused.empty())
                note += format(" 再送%d回(%s)", static_cast<int>(refused.size()),
                               attempts_text(refused));
            row("filled", note, fill_delay);
            // Its result is due when the position closes, as the broker says it will; the
            // reserved slot is held until the result comes (register_trade).
            const double closes = closes_at(contract, close, now_epoch(), feed_.broker_ahead());
            Pending pending{o.family, d.amount, payout, closes + 5.0, false,
                            contract, false,    false,  o.token.until};
            journal_.filled(o.id,
                            OpenTrade{trade, env_, o.family, contract, payout, d.amount,
                                      pending.due, std::nullopt},
                            rows);
            rows.clear();
            registered(trade, pending);
            wire.end();
            try {
                log(format("エントリー %s → %s %s円 払%s trade=%s (遅れ%.2f秒%s)", text, contract,
                           yen(d.amount), payout, trade, fill_delay,
                           i > 1 ? format("・%d回目", i) : std::string()));
                fill_notice(o, reply, fill_delay);
            } catch (const std::exception& e) {
                log(format("約定後の知らせで例外が発生しました（建玉は登録済み）: %s ／ %s",
                           e.what(), text));
            }
            break;
        }
        if (last_error) {
            log(format("発注できませんでした: %s ／ %s", *last_error, text));
            row("error",
                format("%s ／ 試した回数%d(%s)", *last_error, static_cast<int>(refused.size()),
                       attempts_text(refused)),
                o.age);
            notifier_.notify(&o.cfg, notify::EV_ERROR,
                             format("発注できませんでした\n%s\n%s", text, *last_error));
        }
    } catch (const std::exception& e) {
        log(format("発注処理で例外が発生しました: %s ／ %s", e.what(), text));
        row("error", format("例外 %s", e.what()), o.age);
    }
    try {
        if (!settled)
            journal_.ended(o.id, rows);
        else
            for (const auto& r : rows) journal_.row(r);  // a failure after the fill
    } catch (...) {
    }
    if (!holds_slot) ledger_.release(o.token);
}

void Bridge::registered(const std::string& trade, const Pending& pending) {
    // A close that came before this reply settles the trade now, once.
    if (auto early = ledger_.register_trade(trade, pending)) on_trade_done(*early);
}

bool Bridge::notify_skip(const std::string& family, const std::string& text,
                         const decision::Decision& d) {
    auto all = signals();
    auto it = all->find(family);
    if (it == all->end()) return false;
    const decision::Record& cfg = it->second;
    auto notice = skip_notice(family, text, d.reason, decision::get_bool(cfg, "notify_mask"));
    return notice && notifier_.notify(&cfg, notify::EV_SKIP, notice->body, notice->title);
}

void Bridge::fill_notice(const Order& o, const Json& reply, double fill_delay) {
    const std::string& family = o.family;
    const std::string& text = o.text;
    const decision::Record& cfg = o.cfg;
    const decision::Decision& d = o.d;
    const std::optional<double>& sig_time = o.sig_time;
    const Json& data = reply["data"];
    std::string trading_time = broker::text_of(data.value("trading_time", Json()));
    std::string strike;
    if (auto p = broker::doc_member(data, "order_properties"))
        strike = broker::text_member(*p, "strike");
    std::optional<double> sg;
    if (sig_time) sg = feed_.strikes().at(d.contract.value_or(""), sig_time);
    std::string fill_time = notify::jst(trading_time).value_or("");
    std::string bal = balance() && *balance() != 0 ? yen(std::llround(*balance())) : "?";
    std::string head = alert_head(text);
    std::string payout = d.payout_text();

    std::vector<std::string> lines;
    if (decision::get_bool(cfg, "notify_mask")) {
        auto blank = head.rfind(' ');
        lines.push_back(format("エントリーしました%s", blank == std::string::npos
                                                           ? std::string()
                                                           : "（" + head.substr(blank + 1) + "）"));
        lines.push_back(format("%s円 ／ 払%s ／ 遅れ%.2f秒", yen(d.amount), payout, fill_delay));
        lines.push_back(fill_time);
        lines.push_back(format("残高 %s円", bal));
        notifier_.notify(&cfg, notify::EV_FILL, join(lines, "\n"), "エントリー");
        return;
    }
    double lag = fill_delay;
    if (auto tt = trading_epoch(trading_time);
        tt && sig_time && *tt - *sig_time >= 0 && *tt - *sig_time < 60)
        lag = *tt - *sig_time;
    std::string diff;
    auto strike_value = parse_number(strike);
    if (sg && strike_value) diff = format(" ／差%s", signed_diff(*strike_value - *sg));
    std::string signal_line;
    if (sig_time)
        signal_line = format("\nシグナル %s%s", notify::hms(*sig_time).value_or(""),
                             sg ? "／" + decimal_text(*sg) : "");
    std::string entry_line;
    if (!fill_time.empty() || !strike.empty())
        entry_line =
            format("\nエントリー %s%s", fill_time, strike.empty() ? std::string() : "／" + strike);
    lines.push_back(head);
    lines.push_back(format("%s円 ／ 払%s ／ 遅れ%.2f秒%s%s%s", yen(d.amount), payout, lag, diff,
                           signal_line, entry_line));
    lines.push_back(format("残高 %s円", bal));
    notifier_.notify(&cfg, notify::EV_FILL, join(lines, "\n"), format("%s エントリー", family));
}

}  // namespace belnox::bridge
