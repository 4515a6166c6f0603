#pragma once
// A loopback HTTPS server for one test that answers every request with a fixed status and
// keeps what it received: a stand-in for webhook services (Discord) reached over real TLS
// with certificate checks on. Its authority's certificate is written to ca_file().
//
//   testing::HttpsSink sink(204);
//   // point the service's base address at sink.base(), trust sink.ca_file()
//   sink.requests()[0].body;

#include "support/temp_dir.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace belnox::testing {

class HttpsSink {
public:
    struct Request {
        std::string method, target, body;
        std::string range;  // the Range header, empty when none
    };
    // How an offered file is sent: a line that is cut after `cut_after` bytes of the body
    // (for the first `cuts` requests), and a slow line that sends `chunk` bytes every
    // `pace_ms`. A request with "Range: bytes=N-" gets the rest from N (206).
    struct Line {
        std::size_t cut_after = 0;  // 0: never cut
        int cuts = 1;
        std::size_t chunk = 0;  // 0: all at once
        int pace_ms = 0;
    };

    explicit HttpsSink(int status = 204);
    ~HttpsSink();
    HttpsSink(const HttpsSink&) = delete;
    HttpsSink& operator=(const HttpsSink&) = delete;

    bool started() const { return port_ != 0; }
    std::string base() const;  // https://127.0.0.1:<port>
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::vector<Request> requests() const;
    // From now on a request for target is answered 200 with body: a file on a web server.
    void offer(const std::string& target, std::string body) {
        offer(target, std::move(body), Line());
    }
    void offer(const std::string& target, std::string body, Line line);

private:
    void serve();

    struct Net;
    TempDir dir_;
    int status_;
    unsigned short port_ = 0;
    std::unique_ptr<Net> net_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<Request> got_;
    std::map<std::string, std::pair<std::string, Line>> files_;
    int cut_so_far_ = 0;
    std::thread thread_;
};

// A loopback port that takes connections and never answers: a webhook service that hangs.
// Connections wait unanswered until the sink is destroyed, which drops them.
class SilentSink {
public:
    SilentSink();
    ~SilentSink();
    SilentSink(const SilentSink&) = delete;
    SilentSink& operator=(const SilentSink&) = delete;

    bool started() const { return port_ != 0; }
    std::string base() const;  // https://127.0.0.1:<port>

private:
    struct Net;
    std::unique_ptr<Net> net_;
    unsigned short port_ = 0;
};

}  // namespace belnox::testing
