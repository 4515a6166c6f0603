#pragma once
// The one replaceable log sink. Library code never prints: it calls log(), and whoever
// runs the library (CLI, window, tests) decides where the lines go. The default prints
// to standard output.

#include <functional>
#include <string>

namespace belnox {

using LogSink = std::function<void(const std::string& line)>;

// Replaces the sink and returns the previous one. An empty sink discards lines.
LogSink set_log_sink(LogSink sink);
void log(const std::string& line);

// Restores the previous sink when it goes out of scope (tests, nested runs).
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink) : previous_(set_log_sink(std::move(sink))) {}
    ~ScopedLogSink() { set_log_sink(std::move(previous_)); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink previous_;
};

}  // namespace belnox
