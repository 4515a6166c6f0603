#include "notify/notifier.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "notify/telegram.hpp"
#include "notify/toast.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace belnox::notify {
namespace {

const std::string TEST_TITLE = "KAVO 自動発注ブリッジ";

int event_color(std::string_view event) {
    if (event == EV_FILL) return 5017087;
    if (event == EV_SELL || event == EV_ERROR) return 14922300;
    if (event == EV_STOP) return 16736109;
    return COLOR_DEFAULT;
}

// Telegram's value is "bot token:chat id"; the token itself holds one colon.
bool split_telegram(const std::string& value, std::string& token, std::string& chat) {
    auto pos = value.rfind(':');
    if (pos == std::string::npos) return false;
    token = value.substr(0, pos);
    chat = value.substr(pos + 1);
    return true;
}

// The names in a notify_events value. A record keeps every value as text, so a list
// stored in kavo_signals.json (["判定", "停止"]) arrives as that list's JSON text; it is
// read item by item. Any other text is split at commas, the Japanese comma counting as one.
std::vector<std::string> event_items(const std::string& value) {
    std::string text = trim(value);
    if (text.starts_with('[')) {
        auto list = nlohmann::json::parse(text, nullptr, false);
        if (list.is_array()) {
            std::vector<std::string> out;
            for (const auto& item : list)
                if (item.is_string()) out.push_back(trim(item.get<std::string>()));
            return out;
        }
    }
    return comma_items_ja(text);
}

std::string two(int v) { return format("%02d", v); }

std::string local_stamp(double whole_seconds, bool date) {
    auto t = local_time(whole_seconds);
    std::string out = date ? two(t.month) + "/" + two(t.day) + " " : "";
    return out + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

}  // namespace

std::vector<std::string> events_of(const decision::Record& cfg) {
    std::string value;
    if (auto it = cfg.find("notify_events");
        it != cfg.end() && std::holds_alternative<std::string>(it->second))
        value = std::get<std::string>(it->second);
    std::vector<std::string> out;
    for (auto item : event_items(value)) {
        if (item == "約定") item = EV_FILL;
        bool known = std::find(ALL_EVENTS.begin(), ALL_EVENTS.end(), item) != ALL_EVENTS.end();
        if (known && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    }
    return out.empty() ? DEFAULT_EVENTS : out;
}

int color_for(std::string_view event, std::string_view text) {
    // Result bodies carry the day line "本日 勝ち…" whatever the outcome, so only the
    // outcome word of the first line decides: 勝 green, 負 red, 返金（同値） neither.
    if (event == EV_RESULT || event == EV_SELL) {
        std::string_view first = text.substr(0, text.find('\n'));
        for (const auto& word : split(first, ' ')) {
            if (word == "勝") return COLOR_WIN;
            if (word == "負") return COLOR_LOSS;
            if (word.starts_with("返金")) break;
        }
    }
    return event_color(event);
}

std::optional<std::string> jst(std::string_view iso, bool ms) {
    auto t = parse_iso_utc(iso);
    if (!t) return std::nullopt;
    std::string out = local_stamp(std::floor(*t), true);
    auto dot = iso.find('.');
    if (ms && dot != std::string_view::npos) {
        std::string digits;
        for (std::size_t i = dot + 1;
             i < iso.size() && digits.size() < 6 && iso[i] >= '0' && iso[i] <= '9'; ++i)
            digits += iso[i];
        digits.resize(6, '0');
        out += "." + digits.substr(0, 3);
    }
    return out;
}

std::optional<std::string> hms(double epoch, bool date) {
    if (!std::isfinite(epoch) || epoch == 0) return std::nullopt;
    // Round to microseconds first so 0.423 stored as 0.42299… still reads .423, then cut.
    long long micros = std::llround(epoch * 1e6);
    long long whole = micros / 1000000;
    int millis = static_cast<int>((micros % 1000000) / 1000);
    return local_stamp(static_cast<double>(whole), date) + format(".%03d", millis);
}

Channels real_channels() {
    Channels c;
    c.discord = [](const std::string& url, const std::string& text, const std::string& title,
                   int color, const std::string& foot) {
        return send_discord(url, text, title, color, 8.0, foot);
    };
    c.toast = [](const std::string& title, const std::string& body) {
        return send_toast(title, body);
    };
    c.telegram = [](const std::string& token, const std::string& chat, const std::string& text) {
        return send_telegram(token, chat, text);
    };
    return c;
}

struct Notifier::State {
    // One queued notice. Declared here rather than in an unnamed namespace, since the state
    // that holds a queue of them is declared in the header.
    struct Item {
        decision::Record cfg;
        std::string event, body, title, foot;
    };

    LogSink log;
    double min_gap;
    std::size_t max_queue;
    Channels channels;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // a notice was handled, or the worker ended
    std::deque<Item> queue;
    bool stopping = false;
    bool started = false;
    bool busy = false;       // the worker holds a notice taken from the queue
    long undelivered = 0;    // notices that reached none of their channels
    bool abandoned = false;  // the worker ended holding a notice it had not sent
    bool done = false;       // the worker's loop is over
    std::string last_err;

    std::atomic<long> sent{0}, failed{0}, dropped{0};

    void set_err(const std::string& why) {
        std::lock_guard lock(mutex);
        last_err = why;
    }

    // True when the notice reached at least one channel, or names none.
    bool send(const Item& item) {
        bool any = false, tried = false;
        std::string discord = trim(decision::get_text(item.cfg, "notify_discord"));
        if (!discord.empty()) {
            tried = true;
            auto r = channels.discord(discord, item.body, item.title,
                                      color_for(item.event, item.body), item.foot);
            if (r.ok) {
                any = true;
            } else {
                ++failed;
                set_err(r.why);
                if (log) log(format("★知らせを送れません（Discord）: %s", r.why));
            }
        }
        if (decision::get_bool(item.cfg, "notify_toast")) {
            tried = true;
            auto r = channels.toast(item.title, item.body);
            if (r.ok)
                any = true;
            else
                set_err(r.why);
        }
        std::string tg = trim(decision::get_text(item.cfg, "notify_telegram")), token, chat;
        if (!tg.empty() && split_telegram(tg, token, chat)) {
            tried = true;
            auto r = channels.telegram(token, chat, item.title + "\n" + item.body);
            if (r.ok)
                any = true;
            else
                set_err(r.why);
        }
        if (any) ++sent;
        return any || !tried;
    }

    void finished(bool delivered) {
        {
            std::lock_guard lock(mutex);
            busy = false;
            if (!delivered) ++undelivered;
        }
        idle.notify_all();
    }

    // The worker ends; a notice it held back for the gap is not sent.
    void end() {
        {
            std::lock_guard lock(mutex);
            if (busy) {
                ++undelivered;
                abandoned = true;
            }
            busy = false;
            done = true;
        }
        idle.notify_all();
    }

    void run() {
        using clock = std::chrono::steady_clock;
        std::optional<clock::time_point> last_send;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(500),
                              [&] { return stopping || !queue.empty(); });
                if (stopping) break;
                if (queue.empty()) continue;
                item = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            if (last_send) {
                auto due = *last_send + std::chrono::duration_cast<clock::duration>(
                                            std::chrono::duration<double>(min_gap));
                std::unique_lock lock(mutex);
                if (wake.wait_until(lock, due, [&] { return stopping; })) break;
            }
            last_send = clock::now();
            bool delivered = false;
            try {
                delivered = send(item);
            } catch (const std::exception& e) {
                ++failed;
                set_err(e.what());
            } catch (...) {
                ++failed;
                set_err("unknown");
            }
            finished(delivered);
        }
        end();
    }
};

Notifier::Notifier(LogSink log, double min_gap, std::size_t max_queue, Channels channels)
    : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
    state_->min_gap = min_gap;
    state_->max_queue = max_queue;
    state_->channels = std::move(channels);
}

Notifier::~Notifier() {
    stop();
    if (!worker_.joinable()) return;
    // A worker that has ended, or ends within half a second, is joined, so that nothing of
    // its thread outlives the notifier. One stuck in a slow channel longer is let go: it must
    // not hold up the end of a run or of the process, and keeps the state alive by its own
    // reference.
    bool done;
    {
        std::unique_lock lock(state_->mutex);
        done = state_->idle.wait_for(lock, std::chrono::milliseconds(500),
                                     [&] { return state_->done; });
    }
    if (done)
        worker_.join();
    else
        worker_.detach();
}

void Notifier::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->stopping) return;
    state_->started = true;
    worker_ = std::thread([s = state_] { s->run(); });
}

void Notifier::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->idle.notify_all();
}

bool Notifier::flush(double max_seconds) {
    start();
    auto& s = *state_;
    const auto bound = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::clamp(max_seconds, 0.0, 86400.0)));
    std::unique_lock lock(s.mutex);
    const long undelivered_before = s.undelivered;
    s.idle.wait_for(lock, bound, [&] { return s.stopping || (s.queue.empty() && !s.busy); });
    return s.queue.empty() && !s.busy && !s.abandoned && s.undelivered == undelivered_before;
}

bool Notifier::notify(const decision::Record* cfg, const std::string& event,
                      const std::string& text, const std::string& title, const std::string& foot) {
    if (!cfg || !decision::get_bool(*cfg, "notify")) return false;
    auto events = events_of(*cfg);
    if (std::find(events.begin(), events.end(), event) == events.end()) return false;
    State::Item item{*cfg, event, text, title.empty() ? format("KAVO %s", event) : title, foot};
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.size() >= state_->max_queue) {
            ++state_->dropped;
            return false;
        }
        state_->queue.push_back(std::move(item));
    }
    state_->wake.notify_one();
    return true;
}

std::vector<TestLine> Notifier::test(const decision::Record& cfg) {
    std::vector<TestLine> out;
    const auto& ch = state_->channels;
    std::string discord = trim(decision::get_text(cfg, "notify_discord"));
    if (!discord.empty()) {
        auto r = ch.discord(
            discord, "**" + TEST_TITLE + "**\n通知の試験です。これが見えていれば設定は正しいです。",
            "", 0, "");
        out.push_back({"Discord", r.ok, r.why});
    }
    if (decision::get_bool(cfg, "notify_toast")) {
        auto r = ch.toast(TEST_TITLE, "通知の試験です");
        out.push_back({"Windowsの通知", r.ok, r.why});
    }
    std::string tg = trim(decision::get_text(cfg, "notify_telegram")), token, chat;
    if (!tg.empty() && split_telegram(tg, token, chat)) {
        auto r = ch.telegram(token, chat, TEST_TITLE + "：通知の試験です");
        out.push_back({"Telegram", r.ok, r.why});
    }
    if (out.empty()) out.push_back({"", false, "★知らせ先が1つも設定されていません"});
    return out;
}

long Notifier::sent() const { return state_->sent; }
long Notifier::failed() const { return state_->failed; }
long Notifier::dropped() const { return state_->dropped; }
std::string Notifier::last_err() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_err;
}
std::size_t Notifier::queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace belnox::notify
