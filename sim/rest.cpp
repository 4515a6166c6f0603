// The broker's REST calls over HTTPS: one coroutine per kept-open connection, the calls'
// answers from the market, and the injected faults (latency, error codes, lost replies).
#include "sim/server.hpp"

#include "common/time.hpp"

namespace belnox::sim {

namespace {

const std::map<std::string, std::string> REST_CALLS = {
    {"/v1/wallet/balance", "balance"},
    {"/v1/trading/health", "health"},
    {"/v1/trading/buy", "buy"},
    {"/v1/trading/sell", "sell"},
};

}  // namespace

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

}  // namespace belnox::sim
