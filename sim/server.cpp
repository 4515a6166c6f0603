// The simulator's network side: HTTPS REST, the TLS WebSocket gateway and the control
// endpoint, as coroutines on one event-loop thread. Everything that touches the market,
// the faults or the connection table runs on that thread, so nothing here needs a lock.
// All of Beast and Asio stays in this one file to keep build times down.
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
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "sim/cert.hpp"
#include "sim/faults.hpp"
#include "sim/keys.hpp"
#include "sim/market.hpp"
#include "sim/simulator.hpp"

namespace belnox::sim {
namespace {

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

auto token(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

long long mono_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string random_hex(std::size_t bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(rng() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

// A request body for the log: parsed JSON when it is JSON, else the text, shortened.
ordered_json body_for_log(std::string_view body) {
    if (body.empty()) return nullptr;
    auto doc = ordered_json::parse(body, nullptr, false);
    if (!doc.is_discarded()) return doc;
    return std::string(body.substr(0, LOG_BODY_CHARS));
}

// One JSON line per received request, stamped with the monotonic clock (CLOCK_MONOTONIC on
// Linux, the same clock std::chrono::steady_clock reads in another process) so that a
// benchmark can put its own send times next to these.
class RequestLog {
public:
    bool open(const std::filesystem::path& path) {
        out_.open(path, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out_);
    }
    void write(ordered_json entry) {
        ordered_json line{{"mono_ns", mono_ns()}, {"time", iso_utc(now_epoch())}};
        for (auto& [k, v] : entry.items()) line[k] = std::move(v);
        std::lock_guard lock(mutex_);
        out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        out_.flush();
    }

private:
    std::mutex mutex_;
    std::ofstream out_;
};

ordered_json failure_body(int code, const std::string& description) {
    return {{"status", "error"},
            {"errors", ordered_json::array({{{"errorCode", code}, {"description", description}}})}};
}

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One gateway connection.
struct Conn {
    Conn(tcp::socket s, ssl::context& tls, std::uint64_t id_)
        : ws(std::move(s), tls), wake(ws.get_executor()), id(id_) {}

    Ws ws;
    net::steady_timer wake;  // wakes the writer when a frame is queued
    std::uint64_t id;
    std::string key;
    AccountKind kind = AccountKind::practice;
    std::string connection_id;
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
    }
};

}  // namespace

ordered_json Info::to_json() const {
    return {{"rest", rest},       {"gateway", gateway},           {"ca_file", ca_file},
            {"control", control}, {"practice_key", practice_key}, {"live_key", live_key}};
}

struct Simulator::Impl {
    explicit Impl(Options o) : opt(std::move(o)) {}
    ~Impl() {
        stop();
        // Acceptors and the pulse timer go before the loop; the loop's destruction then
        // frees any coroutine still parked, while the tables they touch still exist.
        rest_acc.reset();
        gateway_acc.reset();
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
    std::map<std::uint64_t, std::shared_ptr<Conn>> conns;
    std::map<std::uint64_t, std::function<void()>> closers;  // REST and control sessions
    std::uint64_t next_id = 0;
    std::map<std::string, long long> counts;  // requests received, by kind
    bool stopping = false;
    bool running = false;
    std::thread thread;
    std::promise<void> finished;
    std::unique_ptr<tcp::acceptor> rest_acc, gateway_acc, control_acc;
    std::unique_ptr<net::steady_timer> pulse;
    net::io_context ioc{1};  // last: destroyed first (see the destructor)

    Started start();
    void stop();
    void shutdown_all();

    std::string accept_problem() const;
    std::optional<AccountKind> account_kind(const std::string& key) const;

    awaitable<void> accept_loop(tcp::acceptor& acc, int which);
    awaitable<void> rest_session(tcp::socket s);
    awaitable<void> control_session(tcp::socket s);
    awaitable<void> gateway_session(tcp::socket s);
    awaitable<void> writer(std::shared_ptr<Conn> c);
    awaitable<void> pulse_loop();

    std::pair<http::status, ordered_json> rest_reply(const std::string& call,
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

// ----- start and stop ---------------------------------------------------------------------

Started Simulator::Impl::start() {
    Started r;
    std::error_code ec;
    folder = opt.folder;
    if (folder.empty()) {
        folder = std::filesystem::temp_directory_path(ec) / ("belnox-sim-" + random_hex(6));
        own_folder = true;
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        r.reason = "フォルダを作れません: " + folder.string() + " (" + ec.message() + ")";
        return r;
    }

    std::string cert_pem, key_pem;
    std::filesystem::path ca_path;
    if (!opt.cert_file.empty() || !opt.key_file.empty()) {
        const auto cert = read_file(opt.cert_file);
        const auto key = read_file(opt.key_file);
        if (!cert || !key) {
            r.reason = "証明書または鍵のファイルを読めません: " + opt.cert_file.string() + " / " +
                       opt.key_file.string();
            return r;
        }
        cert_pem = *cert;
        key_pem = *key;
        ca_path = opt.ca_file.empty() ? opt.cert_file : opt.ca_file;
    } else {
        const Certificates made = make_certificates();
        if (!made.error.empty()) {
            r.reason = "証明書を作れません: " + made.error;
            return r;
        }
        cert_pem = made.cert_pem;
        key_pem = made.key_pem;
        ca_path = folder / "ca.pem";
        if (!write_file_atomic(ca_path, made.ca_pem)) {
            r.reason = "CA ファイルを書けません: " + ca_path.string();
            return r;
        }
    }
    try {
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        tls.use_certificate_chain(net::buffer(cert_pem));
        tls.use_private_key(net::buffer(key_pem), ssl::context::pem);
    } catch (const std::exception& e) {
        r.reason = std::string("証明書を使えません: ") + e.what();
        return r;
    }

    log_path = opt.request_log.empty() ? folder / "requests.jsonl" : opt.request_log;
    if (!log.open(log_path)) {
        r.reason = "要求ログを書けません: " + log_path.string();
        return r;
    }
    if (opt.accept != "both" && opt.accept != "practice" && opt.accept != "live") {
        r.reason = "--accept は practice・live・both のどれかです: " + opt.accept;
        return r;
    }
    if (!(opt.speed > 0) || opt.speed > 100000) {
        r.reason = "速さは 0 より大きく 100000 以下で指定してください";
        return r;
    }
    if (!opt.faults.is_null()) {
        if (std::string why = faults.apply(opt.faults); !why.empty()) {
            r.reason = "障害設定: " + why;
            return r;
        }
    }

    MarketOptions mo;
    mo.seed = opt.seed;
    mo.speed = opt.speed;
    mo.start = now_epoch();
    mo.closed_hours = opt.closed_hours;
    mo.balance = opt.balance;
    market = std::make_unique<Market>(mo);

    const auto loopback = net::ip::make_address("127.0.0.1");
    const auto listen = [&](std::unique_ptr<tcp::acceptor>& acc, std::uint16_t port,
                            const char* what) {
        acc = std::make_unique<tcp::acceptor>(ioc);
        error_code e;
        const tcp::endpoint ep(loopback, port);
        acc->open(ep.protocol(), e);
        if (!e) acc->set_option(tcp::acceptor::reuse_address(true), e);
        if (!e) acc->bind(ep, e);
        if (!e) acc->listen(net::socket_base::max_listen_connections, e);
        if (e) {
            r.reason = std::string(what) + " のポート " + std::to_string(port) +
                       " を開けません: " + e.message();
            return std::uint16_t{0};
        }
        return acc->local_endpoint().port();
    };
    const auto rest_port = listen(rest_acc, opt.rest_port, "REST");
    if (!r.reason.empty()) return r;
    const auto gateway_port = listen(gateway_acc, opt.gateway_port, "配信");
    if (!r.reason.empty()) return r;
    const auto control_port = listen(control_acc, opt.control_port, "操作");
    if (!r.reason.empty()) return r;

    const std::string host = "127.0.0.1:";
    info.rest = "https://" + host + std::to_string(rest_port);
    info.gateway = "wss://" + host + std::to_string(gateway_port) + "/v1/ws";
    info.control = "http://" + host + std::to_string(control_port);
    info.ca_file = std::filesystem::absolute(ca_path, ec).string();
    info.practice_key = keys.issue("TheOptionDemo", "practice-1");
    info.live_key = keys.issue("TheOption", "live-1");
    if (!opt.info_file.empty() && !write_json_atomic(opt.info_file, info.to_json())) {
        r.reason = "情報ファイルを書けません: " + opt.info_file.string();
        return r;
    }

    net::co_spawn(ioc, accept_loop(*rest_acc, 0), net::detached);
    net::co_spawn(ioc, accept_loop(*gateway_acc, 1), net::detached);
    net::co_spawn(ioc, accept_loop(*control_acc, 2), net::detached);
    pulse = std::make_unique<net::steady_timer>(ioc);
    net::co_spawn(ioc, pulse_loop(), net::detached);
    thread = std::thread([this] {
        for (;;) {
            try {
                ioc.run();
                break;
            } catch (const std::exception&) {
                // A handler failed; the loop carries on with the others.
            }
        }
        finished.set_value();
    });
    running = true;
    r.ok = true;
    return r;
}

void Simulator::Impl::shutdown_all() {
    stopping = true;
    error_code ec;
    for (auto* acc : {rest_acc.get(), gateway_acc.get(), control_acc.get()}) {
        if (acc) acc->close(ec);
    }
    if (pulse) pulse->cancel();
    for (auto& [id, c] : std::map(conns)) c->drop();
    for (auto& [id, close] : std::map(closers)) close();
}

void Simulator::Impl::stop() {
    if (!running) return;
    running = false;
    net::post(ioc, [this] { shutdown_all(); });
    // Sessions normally end at once; one stuck in a TLS shutdown does not hold us up.
    if (finished.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ioc.stop();
    }
    thread.join();
}

// ----- accounts ---------------------------------------------------------------------------

std::optional<AccountKind> Simulator::Impl::account_kind(const std::string& key) const {
    if (key.empty() || faults.rejected_keys.count(key)) return std::nullopt;
    const auto kind = keys.verify(key);
    if (!kind) return std::nullopt;
    if (opt.accept != "both" && kind_name(*kind) != opt.accept) return std::nullopt;
    return kind;
}

// ----- listeners --------------------------------------------------------------------------

awaitable<void> Simulator::Impl::accept_loop(tcp::acceptor& acc, int which) {
    for (;;) {
        error_code ec;
        tcp::socket s = co_await acc.async_accept(token(ec));
        if (ec) {
            if (stopping || !acc.is_open()) co_return;
            continue;
        }
        s.set_option(tcp::no_delay(true), ec);
        if (which == 0) net::co_spawn(ioc, rest_session(std::move(s)), net::detached);
        if (which == 1) net::co_spawn(ioc, gateway_session(std::move(s)), net::detached);
        if (which == 2) net::co_spawn(ioc, control_session(std::move(s)), net::detached);
    }
}

namespace {

// Registers a session's closer for shutdown and removes it when the session ends.
struct CloserGuard {
    std::map<std::uint64_t, std::function<void()>>& table;
    std::uint64_t id;
    ~CloserGuard() { table.erase(id); }
};

http::response<http::string_body> json_response(const http::request<http::string_body>& req,
                                                http::status status, const ordered_json& body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::server, "belnox-sim");
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
    res.prepare_payload();
    return res;
}

const std::map<std::string, std::string> REST_CALLS = {
    {"/v1/wallet/balance", "balance"},
    {"/v1/trading/health", "health"},
    {"/v1/trading/buy", "buy"},
    {"/v1/trading/sell", "sell"},
};

}  // namespace

// ----- REST -------------------------------------------------------------------------------

awaitable<void> Simulator::Impl::rest_session(tcp::socket s) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(s), tls);
    const std::uint64_t id = ++next_id;
    closers[id] = [&stream] { beast::get_lowest_layer(stream).close(); };
    CloserGuard guard{closers, id};
    error_code ec;
    beast::get_lowest_layer(stream).expires_after(TLS_HANDSHAKE_LIMIT);
    co_await stream.async_handshake(ssl::stream_base::server, token(ec));
    if (ec) co_return;
    ++counts["rest_connections"];
    beast::flat_buffer buffer;
    for (;;) {
        beast::get_lowest_layer(stream).expires_after(REST_IDLE_LIMIT);
        http::request_parser<http::string_body> parser;
        parser.body_limit(MAX_BODY);
        co_await http::async_read(stream, buffer, parser, token(ec));
        if (ec) break;
        const auto& req = parser.get();
        const std::string target(req.target());
        const auto call = REST_CALLS.find(target);
        const std::string key = bearer_key(sv(req[http::field::authorization]));
        const auto kind = account_kind(key);
        ++counts["rest"];
        log.write({{"kind", "rest"},
                   {"method", std::string(req.method_string())},
                   {"path", target},
                   {"account", kind ? ordered_json(kind_name(*kind)) : ordered_json(nullptr)},
                   {"body", body_for_log(req.body())}});
        if (call != REST_CALLS.end()) {
            if (const int ms = faults.latency_for(call->second); ms > 0) {
                net::steady_timer wait(ioc, std::chrono::milliseconds(ms));
                co_await wait.async_wait(token(ec));
                if (stopping) break;
            }
        }
        const auto [status, body] =
            call == REST_CALLS.end()
                ? std::pair{http::status::not_found, failure_body(404, "not found")}
                : rest_reply(call->second, req);
        if (call != REST_CALLS.end() && call->second == "buy" && faults.drop_buy_replies > 0) {
            --faults.drop_buy_replies;
            log.write({{"kind", "fault"}, {"path", target}, {"dropped", "reply"}});
            break;  // whatever the answer was, the client never hears it
        }
        auto res = json_response(req, status, body);
        beast::get_lowest_layer(stream).expires_after(REST_IDLE_LIMIT);
        co_await http::async_write(stream, res, token(ec));
        if (ec || !res.keep_alive()) break;
    }
    if (!stopping) {
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
        co_await stream.async_shutdown(token(ec));
    }
}

std::pair<http::status, ordered_json> Simulator::Impl::rest_reply(
    const std::string& call, const http::request<http::string_body>& req) {
    if (req.method() != http::verb::post) {
        return {http::status::method_not_allowed, failure_body(405, "use POST")};
    }
    const std::string key = bearer_key(sv(req[http::field::authorization]));
    if (!account_kind(key)) {
        return {http::status::unauthorized, failure_body(13, "unauthorized")};
    }
    ordered_json body = ordered_json::object();
    if (!req.body().empty()) {
        body = ordered_json::parse(req.body(), nullptr, false);
        if (!body.is_object()) {
            return {http::status::ok, failure_body(201, "the body must be a JSON object")};
        }
    }
    const double now = now_epoch();
    market->advance(now);
    const auto injected = [&](std::deque<int>& queue) -> std::optional<ordered_json> {
        if (queue.empty()) return std::nullopt;
        const int code = queue.front();
        queue.pop_front();
        return failure_body(code, error_description(code));
    };
    Reply reply;
    if (call == "balance") {
        reply.ok = true;
        reply.data = {{"balance", market->balance(key)}};
    } else if (call == "health") {
        reply.ok = true;
        reply.data = {{"isActive", faults.health_active}};
    } else if (call == "buy") {
        if (auto f = injected(faults.buy_errors)) return {http::status::ok, *f};
        reply = market->buy(key, body, now);
    } else if (call == "sell") {
        if (auto f = injected(faults.sell_errors)) return {http::status::ok, *f};
        reply = market->sell(key, body, now);
    }
    if (!reply.ok) {
        return {http::status::ok, failure_body(reply.failure.code, reply.failure.description)};
    }
    if (call == "buy" || call == "sell") publish();
    return {http::status::ok, ordered_json{{"status", "success"}, {"data", reply.data}}};
}

// ----- control ----------------------------------------------------------------------------

awaitable<void> Simulator::Impl::control_session(tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    const std::uint64_t id = ++next_id;
    closers[id] = [&stream] { stream.close(); };
    CloserGuard guard{closers, id};
    beast::flat_buffer buffer;
    error_code ec;
    for (;;) {
        stream.expires_after(REST_IDLE_LIMIT);
        http::request_parser<http::string_body> parser;
        parser.body_limit(MAX_BODY);
        co_await http::async_read(stream, buffer, parser, token(ec));
        if (ec) break;
        const auto& req = parser.get();
        ++counts["control"];
        log.write({{"kind", "control"},
                   {"method", std::string(req.method_string())},
                   {"path", std::string(req.target())},
                   {"body", body_for_log(req.body())}});
        const auto [status, body] = control_reply(req);
        auto res = json_response(req, status, body);
        co_await http::async_write(stream, res, token(ec));
        if (ec || !res.keep_alive()) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

template <typename F>
int Simulator::Impl::for_conns(const json& body, F f) {
    const std::string key = body.is_object() ? body.value("key", std::string()) : std::string();
    int n = 0;
    for (auto& [id, c] : std::map(conns)) {
        if (c->registered && (key.empty() || c->key == key)) {
            f(*c);
            ++n;
        }
    }
    return n;
}

std::pair<http::status, ordered_json> Simulator::Impl::control_reply(
    const http::request<http::string_body>& req) {
    const std::string path(req.target());
    const auto refuse = [](const std::string& why) {
        return std::pair{http::status::bad_request, ordered_json{{"ok", false}, {"error", why}}};
    };
    if (path == "/state" && req.method() == http::verb::get) {
        return {http::status::ok, state()};
    }
    if (req.method() != http::verb::post) {
        return {http::status::not_found, ordered_json{{"ok", false}, {"error", "not found"}}};
    }
    json body = json::object();
    if (!req.body().empty()) body = json::parse(req.body(), nullptr, false);
    if (!body.is_object()) return refuse("本文は JSON のオブジェクトで送ってください");
    market->advance(now_epoch());

    if (path == "/faults") {
        if (std::string why = faults.apply(body); !why.empty()) return refuse(why);
        // Connections of a key refused from now on hear it at once, as the broker would.
        for (auto& [id, c] : std::map(conns)) {
            if (c->registered && !account_kind(c->key)) {
                error_frame(*c, "unauthorized", "the API key is not accepted", nullptr);
                c->close(websocket::close_code::policy_error, "unauthorized");
            }
        }
        return {http::status::ok, state()};
    }
    if (path == "/drop") {
        const int n = for_conns(body, [](Conn& c) { c.drop(); });
        return {http::status::ok, ordered_json{{"ok", true}, {"connections", n}}};
    }
    if (path == "/closing") {
        const int n = for_conns(body, [](Conn& c) {
            c.send({{"type", "closing"}});
            c.close(websocket::close_code::going_away, "closing");
        });
        return {http::status::ok, ordered_json{{"ok", true}, {"connections", n}}};
    }
    if (path == "/keys") {
        const std::string iss = body.value("iss", std::string());
        if (iss.empty()) return refuse("iss を指定してください");
        return {http::status::ok,
                ordered_json{{"ok", true}, {"key", keys.issue(iss, "account-" + random_hex(4))}}};
    }
    if (path == "/outcomes") {
        std::vector<Outcome> list;
        const json outcomes = body.value("outcomes", json::array());
        for (const auto& o : outcomes) {
            const std::string s = o.is_string() ? o.get<std::string>() : "";
            if (s == "win")
                list.push_back(Outcome::win);
            else if (s == "loss")
                list.push_back(Outcome::loss);
            else if (s == "tie")
                list.push_back(Outcome::tie);
            else
                return refuse("outcomes は win・loss・tie の並びです");
        }
        market->queue_outcomes(list);
        return {http::status::ok, ordered_json{{"ok", true}, {"queued", list.size()}}};
    }
    if (path == "/contracts") {
        std::vector<std::string> unknown;
        const json payouts = body.value("payout", json::object());
        for (const auto& [name, p] : payouts.items()) {
            if (!p.is_string() || !market->set_payout(name, p.get<std::string>())) {
                unknown.push_back(name);
            }
        }
        for (const char* member : {"close", "open"}) {
            const json names = body.value(member, json::array());
            for (const auto& n : names) {
                const std::string name = n.is_string() ? n.get<std::string>() : "";
                if (!market->set_listed(name, std::string(member) == "open")) {
                    unknown.push_back(name);
                }
            }
        }
        publish();
        if (!unknown.empty()) return refuse("知らない契約か値です: " + unknown.front());
        return {http::status::ok, ordered_json{{"ok", true}}};
    }
    return {http::status::not_found, ordered_json{{"ok", false}, {"error", "not found"}}};
}

ordered_json Simulator::Impl::state() const {
    ordered_json list = ordered_json::array();
    std::map<std::string, int> per_kind{{"practice", 0}, {"live", 0}};
    for (const auto& [id, c] : conns) {
        if (!c->registered) continue;
        ++per_kind[std::string(kind_name(c->kind))];
        list.push_back({{"id", c->id},
                        {"account", kind_name(c->kind)},
                        {"key", masked(c->key)},
                        {"streams", [&] {
                             ordered_json s = ordered_json::array();
                             if (!c->contracts_sid.empty()) s.push_back("contracts");
                             if (!c->trades_sid.empty()) s.push_back("trades");
                             for (const auto& [name, sub] : c->data) s.push_back(name);
                             return s;
                         }()}});
    }
    return {{"ok", true},          {"faults", faults.to_json()},
            {"connections", list}, {"connections_by_account", per_kind},
            {"requests", counts},  {"speed", opt.speed},
            {"seed", opt.seed}};
}

// ----- gateway ----------------------------------------------------------------------------

awaitable<void> Simulator::Impl::gateway_session(tcp::socket s) {
    auto c = std::make_shared<Conn>(std::move(s), tls, ++next_id);
    conns[c->id] = c;
    struct Unregister {
        Impl& impl;
        std::uint64_t id;
        ~Unregister() { impl.conns.erase(id); }
    } unregister{*this, c->id};

    error_code ec;
    auto& tcp_layer = beast::get_lowest_layer(c->ws);
    tcp_layer.expires_after(TLS_HANDSHAKE_LIMIT);
    co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, token(ec));
    if (ec || c->dead) co_return;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(MAX_BODY);
    co_await http::async_read(c->ws.next_layer(), buffer, parser, token(ec));
    if (ec || c->dead) co_return;
    const auto req = parser.release();
    c->key = bearer_key(sv(req[http::field::authorization]));
    const auto kind = account_kind(c->key);
    ++counts["gateway"];
    log.write({{"kind", "gateway"},
               {"event", "connect"},
               {"conn", c->id},
               {"path", std::string(req.target())},
               {"account", kind ? ordered_json(kind_name(*kind)) : ordered_json(nullptr)}});
    if (!websocket::is_upgrade(req) || req.target() != "/v1/ws") {
        auto res = json_response(req, http::status::not_found,
                                 failure_body(404, "not a websocket endpoint"));
        res.keep_alive(false);
        co_await http::async_write(c->ws.next_layer(), res, token(ec));
        co_return;
    }
    tcp_layer.expires_never();
    c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    c->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "belnox-sim"); }));
    c->ws.read_message_max(MAX_BODY);
    co_await c->ws.async_accept(req, token(ec));
    if (ec || c->dead) co_return;

    if (!kind) {
        error_frame(*c, "unauthorized", "the API key is not accepted", nullptr);
        c->close(websocket::close_code::policy_error, "unauthorized");
    } else {
        int same_key = 0;
        for (const auto& [id, other] : conns) same_key += other->registered && other->key == c->key;
        if (same_key >= MAX_CONNECTIONS_PER_KEY) {
            c->close(websocket::close_code::policy_error, "too many connections for this key");
        } else {
            c->kind = *kind;
            c->registered = true;
            c->connection_id = random_hex(8);
            c->send(
                {{"type", "ready"}, {"connectionId", c->connection_id}, {"protocolVersion", "1"}});
        }
    }
    net::co_spawn(ioc, writer(c), net::detached);
    while (!c->dead && !c->close_with) {
        beast::flat_buffer frame;
        co_await c->ws.async_read(frame, token(ec));
        if (ec) break;
        const std::string text = beast::buffers_to_string(frame.data());
        ++counts["gateway"];
        log.write({{"kind", "gateway"},
                   {"event", "frame"},
                   {"conn", c->id},
                   {"frame", body_for_log(text)}});
        on_frame(*c, text);
    }
    // A close handshake the client started needs the writer to finish; anything else ends
    // the connection here.
    if (!c->close_with && ec != websocket::error::closed) c->drop();
    c->dead = c->dead || ec == websocket::error::closed;
    c->wake.cancel();
}

awaitable<void> Simulator::Impl::writer(std::shared_ptr<Conn> c) {
    error_code ec;
    for (;;) {
        while (!c->out.empty() && !c->dead) {
            const std::string frame = std::move(c->out.front());
            c->out.pop_front();
            c->ws.text(true);
            co_await c->ws.async_write(net::buffer(frame), token(ec));
            if (ec) {
                c->drop();
                co_return;
            }
        }
        if (c->dead) co_return;
        if (c->close_with) {
            co_await c->ws.async_close(*c->close_with, token(ec));
            // Wait for the client's close frame (the reader sees it) or cut off.
            c->dead = true;
            co_return;
        }
        c->wake.expires_at(net::steady_timer::time_point::max());
        co_await c->wake.async_wait(token(ec));
    }
}

void Simulator::Impl::error_frame(Conn& c, const std::string& reason, const std::string& message,
                                  const ordered_json& req_id) {
    c.send({{"type", "error"},
            {"reason", reason},
            {"message", message},
            {"reqId", req_id},
            {"sid", nullptr}});
}

ordered_json Simulator::Impl::update(const std::string& stream, const std::string& sid,
                                     const std::string& key, bool snapshot,
                                     ordered_json values) const {
    return {{"type", "update"}, {"stream", stream},     {"sid", sid},
            {"key", key},       {"snapshot", snapshot}, {"values", std::move(values)}};
}

void Simulator::Impl::on_frame(Conn& c, std::string_view text) {
    if (!c.registered) return;
    const auto frame = ordered_json::parse(text, nullptr, false);
    if (!frame.is_object()) {
        error_frame(c, "bad_request", "frames must be JSON objects", nullptr);
        return;
    }
    const ordered_json req_id = frame.value("reqId", ordered_json());
    const std::string type = frame.value("type", ordered_json()).is_string()
                                 ? frame["type"].get<std::string>()
                                 : std::string();
    if (type == "subscribe") {
        subscribe(c, frame);
    } else {
        error_frame(c, "bad_request", "unknown frame type: " + type, req_id);
    }
}

void Simulator::Impl::subscribe(Conn& c, const ordered_json& frame) {
    const ordered_json req_id = frame.value("reqId", ordered_json());
    const ordered_json stream_doc = frame.value("stream", ordered_json());
    const std::string stream = stream_doc.is_string() ? stream_doc.get<std::string>() : "";
    const double now = now_epoch();
    market->advance(now);
    const auto confirm = [&](std::string& sid) {
        if (sid.empty()) sid = "s" + std::to_string(++c.next_sid);
        c.send({{"type", "subscribed"}, {"reqId", req_id}, {"sid", sid}, {"stream", stream}});
    };
    const auto complete = [&](const std::string& sid) {
        c.send(
            {{"type", "snapshot_complete"}, {"stream", stream}, {"sid", sid}, {"reqId", req_id}});
    };
    if (stream == "contracts") {
        confirm(c.contracts_sid);
        for (const auto& name : market->open_contracts()) {
            c.send(
                update(stream, c.contracts_sid, name, true, *market->contract_values(name, now)));
        }
        complete(c.contracts_sid);
    } else if (stream == "trades") {
        confirm(c.trades_sid);
        for (long long id : market->trades_of(c.key)) {
            c.send(update(stream, c.trades_sid, std::to_string(id), true,
                          market->trade_values(id, now)));
        }
        complete(c.trades_sid);
    } else if (stream == "contract_data") {
        const ordered_json name_doc = frame.value("contract", ordered_json());
        const std::string name = name_doc.is_string() ? name_doc.get<std::string>() : "";
        if (name.empty()) {
            error_frame(c, "bad_request", "contract is required for contract_data", req_id);
            return;
        }
        const auto values = market->data_values(name, now);
        if (!values) {
            error_frame(c, "unknown_contract", "contract is not open: " + name, req_id);
            return;
        }
        auto& sub = c.data[name];
        confirm(sub.sid);
        sub.version = market->data_version(name);
        c.send(update(stream, sub.sid, name, true, *values));
        complete(sub.sid);
    } else {
        error_frame(c, "bad_request", "unknown stream: " + stream, req_id);
    }
}

void Simulator::Impl::deliver(const Market::Changes& changes, bool periodic) {
    const double now = now_epoch();
    for (auto& [id, cp] : std::map(conns)) {
        Conn& c = *cp;
        if (!c.registered || c.dead || c.close_with) continue;
        if (!c.contracts_sid.empty()) {
            for (const auto& name : changes.contracts) {
                if (auto values = market->contract_values(name, now)) {
                    c.send(update("contracts", c.contracts_sid, name, false, std::move(*values)));
                }
            }
        }
        if (!c.trades_sid.empty()) {
            std::set<long long> sent;
            for (long long tid : changes.trades) {
                const std::string* owner = market->trade_owner(tid);
                if (owner && *owner == c.key && sent.insert(tid).second) {
                    c.send(update("trades", c.trades_sid, std::to_string(tid), false,
                                  market->trade_values(tid, now)));
                }
            }
            if (periodic) {
                for (long long tid : market->open_trades_of(c.key)) {
                    if (sent.count(tid)) continue;
                    c.send(update("trades", c.trades_sid, std::to_string(tid), false,
                                  market->trade_values(tid, now)));
                }
            }
        }
        for (auto& [name, sub] : c.data) {
            const std::uint64_t version = market->data_version(name);
            if (version == sub.version) continue;
            sub.version = version;
            if (auto values = market->data_values(name, now)) {
                c.send(update("contract_data", sub.sid, name, false, std::move(*values)));
            }
        }
    }
}

void Simulator::Impl::publish() { deliver(market->take_changes(), false); }

awaitable<void> Simulator::Impl::pulse_loop() {
    const double interval = std::clamp(Market::TICK / opt.speed, 0.02, 0.5);
    error_code ec;
    while (!stopping) {
        pulse->expires_after(std::chrono::microseconds(static_cast<long long>(interval * 1e6)));
        co_await pulse->async_wait(token(ec));
        if (stopping) co_return;
        market->advance(now_epoch());
        deliver(market->take_changes(), true);
    }
}

// ----- Simulator --------------------------------------------------------------------------

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;
Started Simulator::start() { return impl_->start(); }
void Simulator::stop() { impl_->stop(); }
const Info& Simulator::info() const { return impl_->info; }
std::filesystem::path Simulator::folder() const { return impl_->folder; }
std::filesystem::path Simulator::request_log() const { return impl_->log_path; }

void Simulator::wait_for_signal() {
    net::io_context ioc;
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([](const error_code&, int) {});
    ioc.run();
}

}  // namespace belnox::sim
