#include "bridge/feed.hpp"

#include "broker/frame.hpp"
#include "broker/gateway.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace belnox::bridge {

namespace {

// The clock estimate takes the last two windows of this length: a PC clock set right (or
// wrong) shows within two of them.
constexpr double CLOCK_WINDOW_SEC = 30.0;
// A difference this large is said in the log (home PCs are often seconds off), once the
// frames of this long have been read.
constexpr double CLOCK_WARN_SEC = 3.0;
constexpr double CLOCK_SETTLE_SEC = 5.0;
// A stamp further off than this is not the broker's clock.
constexpr double CLOCK_SANE_SEC = 86400.0;

}  // namespace

Feed::Feed(std::string env, Hooks hooks)
    : env_(std::move(env)),
      hooks_(std::move(hooks)),
      strikes_(env_, "",
               [](const std::string& line) { belnox::log(format("  [条件] %s", line)); }) {}

std::optional<double> Feed::last_frame() const {
    double t = last_frame_;
    if (t == 0) return std::nullopt;
    return t;
}

std::vector<std::string> Feed::subscriptions() {
    std::vector<std::string> out;
    if (!link_ready_) return out;
    for (const auto& name : strikes_.unsubscribed()) {
        out.push_back(broker::subscribe_frame(++request_, "contract_data", name));
        strikes_.mark_subbed(name);
    }
    return out;
}

void Feed::clock_sample(const Json& frame, double now) {
    // Rows of a snapshot may carry the time of their last change; live updates are new.
    if (broker::text_member(frame, "type") != "update" || frame.value("snapshot", false)) return;
    auto values = frame.find("values");
    if (values == frame.end() || !values->is_object()) return;
    auto ts = values->find("timestamp");
    if (ts == values->end() || !ts->is_string()) return;
    auto stamped = parse_iso_utc(ts->get<std::string>());
    if (!stamped) return;
    const double sample = *stamped - now;
    if (std::abs(sample) > CLOCK_SANE_SEC) return;
    if (!have_clock_) clock_since_ = now;
    if (!have_clock_ || now - window_start_ > CLOCK_WINDOW_SEC) {
        previous_max_ = have_clock_ ? window_max_ : sample;
        window_max_ = sample;
        window_start_ = now;
        have_clock_ = true;
    } else {
        window_max_ = std::max(window_max_, sample);
    }
    const double ahead = std::max(window_max_, previous_max_);
    broker_ahead_ = ahead;
    clock_known_ = true;
    // Said once when the clocks part, and once more when they agree again; not from the
    // first few frames, whose delay may still hide the difference.
    if (now - clock_since_ < CLOCK_SETTLE_SEC) return;
    if (!clock_said_ && std::abs(ahead) > CLOCK_WARN_SEC) {
        clock_said_ = true;
        log(
            format("★このPCの時計が証券会社の時計より%.1f秒%sいます（約定の照合は証券会社の時刻"
                   "に合わせて行います。Windows の時刻を合わせてください）",
                   std::abs(ahead), ahead < 0 ? "進んで" : "遅れて"));
    } else if (clock_said_ && std::abs(ahead) < CLOCK_WARN_SEC / 2) {
        clock_said_ = false;
        log(format("このPCの時計と証券会社の時計の差が%.1f秒に戻りました", std::abs(ahead)));
    }
}

std::vector<std::string> Feed::on_frame(const Json& frame) { return on_frame(frame, now_epoch()); }

std::vector<std::string> Feed::on_frame(const Json& frame, double now) {
    last_frame_ = now;
    clock_sample(frame, now);
    const std::string type = broker::text_member(frame, "type");
    const std::string stream = broker::text_member(frame, "stream");
    if (type == "ready") {
        link_ready_ = true;
        strikes_.ready = true;
        snapshot_keys_.clear();
        in_snapshot_ = true;
        log("  [配信] 接続しました");
        std::vector<std::string> out{broker::subscribe_frame(1, "contracts"),
                                     broker::subscribe_frame(2, "trades")};
        for (auto& more : subscriptions()) out.push_back(std::move(more));
        return out;
    }
    if (type == "update") {
        if (stream == "contracts") {
            const Json& values = frame.contains("values") ? frame["values"] : Json::object();
            std::string name =
                rows_.on_row(broker::text_member(frame, "key"), broker::flatten_row(values));
            if (in_snapshot_ && !name.empty()) snapshot_keys_.insert(name);
        } else if (stream == "trades") {
            if (hooks_.trade) hooks_.trade(frame);
        } else if (stream == "contract_data") {
            auto d = broker::parse_cdata(frame);
            if (!d.name.empty() && d.strike)
                strikes_.put(d.name, *d.strike, d.strike_id, {}, d.rate);
        }
    } else if (type == "snapshot_complete") {
        if (stream == "contracts") {
            // The snapshot lists every contract open now: rows kept from an earlier link that
            // it no longer lists have ended.
            rows_.retain(snapshot_keys_);
            in_snapshot_ = false;
            snapshot_keys_.clear();
            {
                std::lock_guard g(ready_mu_);
                ready_ = true;
            }
            ready_cv_.notify_all();
            log(format("契約一覧を受信しました（%d 件）", static_cast<int>(rows_.size())));
        } else if (stream == "trades") {
            trades_ready_ = true;
            if (hooks_.trades_ready) hooks_.trades_ready();
        }
    } else if (type == "error") {
        std::string reason = broker::text_member(frame, "reason");
        std::string message = broker::text_member(frame, "message");
        log(format("  [配信] エラー reason=%s message=%s", reason, message));
        if (reason == "unauthorized" && hooks_.key_rejected)
            hooks_.key_rejected(message.empty() ? reason : message);
    }
    return subscriptions();
}

bool Feed::wait_ready(double seconds, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock lock(ready_mu_);
    // Short slices: a stop is seen soon without the stopping thread knowing of this wait.
    while (!ready_ && !stop && std::chrono::steady_clock::now() < until)
        ready_cv_.wait_for(lock, std::chrono::milliseconds(50));
    return ready_;
}

void Feed::on_disconnect() {
    ready_ = false;
    trades_ready_ = false;
    strikes_.ready = false;
    link_ready_ = false;
    in_snapshot_ = false;
    snapshot_keys_.clear();
}

void Feed::run(const std::string& key, const std::atomic<bool>& stop, double reconnect_sec) {
    auto tick = [&] {
        if (hooks_.tick) hooks_.tick(now_epoch());
    };
    while (!stop) {
        broker::GatewayConnection gw;
        strikes_.clear_subbed();
        auto status = gw.connect(broker::gateway_options(env_, key));
        if (!status) log(format("配信が切断されました: %s", status.error));
        // Sends in order; a failed send ends this connection, said like a failed read.
        auto send_all = [&](const std::vector<std::string>& frames) {
            for (const auto& out : frames) {
                if (auto sent = gw.send(out); !sent) {
                    log(format("配信が切断されました: %s", sent.error));
                    return false;
                }
            }
            return true;
        };
        while (status && !stop) {
            tick();
            auto got = gw.receive(0.5);
            if (got.got == broker::Got::timeout) {
                if (!send_all(subscriptions())) break;
                continue;
            }
            if (got.got == broker::Got::failed) {
                log(format("配信が切断されました: %s", got.error));
                break;
            }
            auto frame = broker::parse_frame(got.text);
            if (!frame) continue;
            std::vector<std::string> answers;
            try {
                answers = on_frame(*frame);
            } catch (const std::exception& e) {
                log(format("配信の処理で例外が発生しました: %s", e.what()));
            }
            if (!send_all(answers)) break;
            if (broker::text_member(*frame, "type") == "closing") {
                log("  [配信] 切断されました。再接続します");
                break;
            }
        }
        gw.close();
        on_disconnect();
        // Results can be overdue while the link is down too; say so without waiting for it.
        for (double waited = 0; !stop && waited < reconnect_sec; waited += 0.1) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace belnox::bridge
