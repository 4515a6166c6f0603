#include "common/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace belnox {
namespace {

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::mutex sink_mutex;
std::shared_ptr<const LogSink> current_sink = std::make_shared<const LogSink>(print_line);

}  // namespace

LogSink set_log_sink(LogSink next) {
    auto fresh = std::make_shared<const LogSink>(std::move(next));
    std::lock_guard lock(sink_mutex);
    LogSink previous = *current_sink;
    current_sink = std::move(fresh);
    return previous;
}

void log(const std::string& line) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    // Called outside the lock so a sink may itself log or replace the sink.
    if (*sink) (*sink)(line);
}

}  // namespace belnox
