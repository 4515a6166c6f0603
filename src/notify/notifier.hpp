#pragma once
// The notifier: one background sender per run for Discord, toast and Telegram. notify()
// only queues and returns at once; a failed send is counted and logged, never raised.

#include "common/log.hpp"
#include "decision/settings.hpp"
#include "notify/discord.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace belnox::notify {

inline const std::string EV_FILL = "エントリー";
inline const std::string EV_RESULT = "判定";
inline const std::string EV_SELL = "途中決済";
inline const std::string EV_SKIP = "見送り";
inline const std::string EV_ERROR = "エラー";
inline const std::string EV_STOP = "停止";

// Every event, in the order the settings pane offers them; the events of a family that
// names none (results are not notified unless asked for).
inline const std::vector<std::string> ALL_EVENTS{EV_FILL, EV_RESULT, EV_SELL,
                                                 EV_SKIP, EV_ERROR,  EV_STOP};
inline const std::vector<std::string> DEFAULT_EVENTS{EV_FILL, EV_ERROR, EV_STOP};

inline constexpr int COLOR_WIN = 3330710;
inline constexpr int COLOR_LOSS = 16736109;

std::vector<std::string> events_of(const decision::Record& cfg);
int color_for(std::string_view event, std::string_view text);

// Broker UTC timestamp → local "MM/DD HH:MM:SS[.mmm]"; absent when unreadable.
std::optional<std::string> jst(std::string_view iso, bool ms = true);
// Epoch seconds → local "MM/DD HH:MM:SS.mmm" (without "MM/DD " when date is off); absent for 0.
std::optional<std::string> hms(double epoch, bool date = true);

// The three ways out. Replaceable so tests can watch what the worker sends.
struct Channels {
    std::function<SendResult(const std::string& url, const std::string& text,
                             const std::string& title, int color, const std::string& foot)>
        discord;
    std::function<SendResult(const std::string& title, const std::string& body)> toast;
    std::function<SendResult(const std::string& token, const std::string& chat,
                             const std::string& text)>
        telegram;
};
Channels real_channels();

struct TestLine {
    std::string label;
    bool ok = false;
    std::string why;
};

class Notifier {
public:
    explicit Notifier(LogSink log = belnox::log, double min_gap = 1.0, std::size_t max_queue = 200,
                      Channels channels = real_channels());
    ~Notifier();  // stops the worker; items still queued are not sent
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void start();
    void stop();
    // Waits at most max_seconds for every queued notice to be handed to its channels (the
    // end of a run calls it, so that its stop and error notices reach the user before the
    // process ends). True when the queue ran empty and every notice handled meanwhile
    // reached at least one of its channels. Starts the worker if it was not started; after
    // stop() nothing more is sent, so what is still queued makes it false.
    [[nodiscard]] bool flush(double max_seconds);
    bool notify(const decision::Record* cfg, const std::string& event, const std::string& text,
                const std::string& title = {}, const std::string& foot = {});
    std::vector<TestLine> test(const decision::Record& cfg);

    long sent() const;
    long failed() const;
    long dropped() const;
    std::string last_err() const;
    std::size_t queued() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace belnox::notify
