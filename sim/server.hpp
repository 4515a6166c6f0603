#pragma once
// Inside the simulator's network side, shared by its four files: server.cpp (listeners,
// TLS, start and stop, the request log), rest.cpp (HTTPS REST), gateway.cpp (the TLS
// WebSocket gateway and the market pulse) and control.cpp (the plain-HTTP control
// endpoint). Everything runs as coroutines on one event-loop thread; everything that
// touches the market, the faults or the connection table runs on that thread, so nothing
// here needs a lock. Only these four files include this header.
#include <utility>  // Asio 1.74's awaitable needs std::exchange declared first

// GCC 12 flags the coroutine frames of Asio 1.74 (operator new/delete of awaitable_frame_base)
// as mismatched although the pair matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/json_store.hpp"
#include "sim/faults.hpp"
#include "sim/keys.hpp"
#include "sim/market.hpp"
#include "sim/simulator.hpp"

namespace belnox::sim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::awaitable;
using error_code = boost::system::error_code;
using json = nlohmann::json;

constexpr auto TLS_HANDSHAKE_LIMIT = std::chrono::seconds(20);
constexpr auto REST_IDLE_LIMIT = std::chrono::seconds(120);
constexpr std::size_t MAX_BODY = 64 * 1024;
constexpr std::size_t MAX_QUEUED_FRAMES = 20000;  // a client this far behind is cut off
constexpr int MAX_CONNECTIONS_PER_KEY = 4;
constexpr std::size_t LOG_BODY_CHARS = 2000;

inline auto token(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

inline std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string random_hex(std::size_t bytes);

// A request body for the log: parsed JSON when it is JSON, else the text, shortened.
ordered_json body_for_log(std::string_view body);

// One JSON line per received request, stamped with the monotonic clock (CLOCK_MONOTONIC on
// Linux, the same clock std::chrono::steady_clock reads in another process) so that a
// benchmark can put its own send times next to these.
class RequestLog {
public:
    bool open(const std::filesystem::path& path);
    void write(ordered_json entry);

private:
    std::mutex mutex_;
    std::ofstream out_;
};

ordered_json failure_body(int code, const std::string& description);

http::response<http::string_body> json_response(const http::request<http::string_body>& req,
                                                http::status status, const ordered_json& body);

// Registers a session's closer for shutdown and removes it when the session ends.
struct CloserGuard {
    std::map<std::uint64_t, std::function<void()>>& table;
    std::uint64_t id;
    ~CloserGuard() { table.erase(id); }
};

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One gateway connection.
struct Conn {
    Conn(tcp::socket s, ssl::context& tls, std::uint64_t id_)
        : ws(std::move(s), tls), wake(ws.get_executor()), greeting(ws.get_executor()), id(id_) {}

    Ws ws;
    net::steady_timer wake;      // wakes the writer when a frame is queued
    net::steady_timer greeting;  // the wait before `ready`
    std::uint64_t id;
    std::string key;
    AccountKind kind = AccountKind::practice;  // the environment whose address it came in on
    std::string connection_id;
    bool ready = false;  // `ready` sent: frames from the client count from here on
    std::deque<std::string> out;
    std::optional<websocket::close_reason> close_with;
    bool dead = false;
    bool registered = false;
    int next_sid = 0;
    std::string contracts_sid, trades_sid;
    struct DataSub {
        std::string sid;
        std::uint64_t version = 0;
    };
    std::map<std::string, DataSub> data;

    void send(const ordered_json& frame) {
        if (dead || close_with) return;
        if (out.size() >= MAX_QUEUED_FRAMES) {
            drop();
            return;
        }
        out.push_back(frame.dump(-1, ' ', false, json::error_handler_t::replace));
        wake.cancel();
    }
    void close(websocket::close_code code, std::string_view reason) {
        if (dead || close_with) return;
        close_with =
            websocket::close_reason(code, beast::string_view(reason.data(), reason.size()));
        wake.cancel();
    }
    // Cuts the connection without a close frame, as a network failure would.
    void drop() {
        if (dead) return;
        dead = true;
        error_code ec;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close();
        wake.cancel();
        greeting.cancel();
    }
};

struct Simulator::Impl {
    explicit Impl(Options o) : opt(std::move(o)) {}
    ~Impl() {
        stop();
        // Acceptors and the pulse timer go before the loop; the loop's destruction then
        // frees any coroutine still parked, while the tables they touch still exist.
        for (auto& acc : rest_acc) acc.reset();
        for (auto& acc : gateway_acc) acc.reset();
        control_acc.reset();
        pulse.reset();
        if (own_folder && !folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }

    Options opt;
    Info info;
    std::filesystem::path folder;
    bool own_folder = false;
    std::filesystem::path log_path;
    ssl::context tls{ssl::context::tls_server};
    std::unique_ptr<Market> market;
    KeyIssuer keys;
    Faults faults;
    RequestLog log;
    std::set<long long> logged_closes;  // trades whose close is in the request log
    std::map<std::uint64_t, std::shared_ptr<Conn>> conns;
    std::map<std::uint64_t, std::function<void()>> closers;  // REST and control sessions
    std::uint64_t next_id = 0;
    std::map<std::string, long long> counts;  // requests received, by kind
    bool stopping = false;
    bool running = false;
    std::thread thread;
    std::promise<void> finished;
    // REST and gateway listeners by environment: [0] practice, [1] live.
    std::array<std::unique_ptr<tcp::acceptor>, 2> rest_acc, gateway_acc;
    std::unique_ptr<tcp::acceptor> control_acc;
    std::unique_ptr<net::steady_timer> pulse;
    net::io_context ioc{1};  // last: destroyed first (see the destructor)

    Started start();
    void stop();
    void shutdown_all();

    // The key's account kind when the key is accepted at the addresses of `env`: signed by
    // this run, not refused, and of that environment's kind.
    std::optional<AccountKind> account_kind(const std::string& key, AccountKind env) const;

    enum class Door { rest, gateway, control };
    awaitable<void> accept_loop(tcp::acceptor& acc, Door door, AccountKind env);
    awaitable<void> rest_session(tcp::socket s, AccountKind env);
    awaitable<void> control_session(tcp::socket s);
    awaitable<void> gateway_session(tcp::socket s, AccountKind env);
    awaitable<void> greet(std::shared_ptr<Conn> c);
    awaitable<void> writer(std::shared_ptr<Conn> c);
    awaitable<void> pulse_loop();

    // One REST answer, and the reply fault (faults.hpp) it is to be sent with, if any.
    struct RestAnswer {
        RestAnswer() = default;
        RestAnswer(http::status s, ordered_json b) : status(s), body(std::move(b)) {}
        http::status status = http::status::ok;
        ordered_json body;
        std::string fault;    // "", "drop" or one of the reply forms
        long long trade = 0;  // the trade a buy opened
    };
    RestAnswer rest_reply(const std::string& call, AccountKind env,
                          const http::request<http::string_body>& req);
    std::pair<http::status, ordered_json> control_reply(
        const http::request<http::string_body>& req);
    void on_frame(Conn& c, std::string_view text);
    void subscribe(Conn& c, const ordered_json& frame);
    void deliver(const Market::Changes& changes, bool periodic);
    void publish();
    ordered_json update(const std::string& stream, const std::string& sid, const std::string& key,
                        bool snapshot, ordered_json values) const;
    void error_frame(Conn& c, const std::string& reason, const std::string& message,
                     const ordered_json& req_id);
    ordered_json state() const;
    template <typename F>
    int for_conns(const json& body, F f);
};

}  // namespace belnox::sim
