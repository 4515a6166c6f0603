// The broker's REST calls over HTTPS: one coroutine per kept-open connection, the calls'
// answers from the market, and the injected faults (latency, error codes, lost, late and
// broken replies).
#include "sim/server.hpp"

#include <sstream>

#include "common/time.hpp"

namespace belnox::sim {

namespace {

const std::map<std::string, std::string> REST_CALLS = {
    {"/v1/wallet/balance", "balance"},
    {"/v1/trading/health", "health"},
    {"/v1/trading/buy", "buy"},
    {"/v1/trading/sell", "sell"},
};

// What a reverse proxy in front of the broker sends when the broker behind it fails or is
// slow: an HTML page, not the broker's JSON.
http::response<http::string_body> proxy_page(const http::request<http::string_body>& req,
                                             http::status status) {
    const std::string title = std::to_string(static_cast<unsigned>(status)) + " " +
                              std::string(http::obsolete_reason(status));
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::server, "nginx");
    res.set(http::field::content_type, "text/html");
    res.keep_alive(req.keep_alive());
    res.body() = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" +
                 title + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    res.prepare_payload();
    return res;
}

// The whole answer as it would go on the wire, cut after its header and half its body: the
// header still announces the full length.
std::string cut_answer(const http::response<http::string_body>& res) {
    std::ostringstream out;
    out << res;
    const std::string whole = out.str();
    const auto head_end = whole.find("\r\n\r\n");
    if (head_end == std::string::npos) return whole.substr(0, whole.size() / 2);
    return whole.substr(0, head_end + 4 + res.body().size() / 2);
}

}  // namespace

awaitable<void> Simulator::Impl::rest_session(tcp::socket s, AccountKind env) {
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
        const auto kind = account_kind(key, env);
        ++counts["rest"];
        log.write({{"kind", "rest"},
                   {"env", kind_name(env)},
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
        const RestAnswer answer =
            call == REST_CALLS.end()
                ? RestAnswer{http::status::not_found, failure_body(404, "not found")}
                : rest_reply(call->second, env, req);
        if (!answer.fault.empty()) {
            log.write({{"kind", "fault"}, {"path", target}, {"reply", answer.fault}});
        }
        if (answer.fault == "drop") break;  // whatever the answer was, the client never hears it
        if (answer.fault == "late") {
            // The order has run its course (and its close has gone out on the trades stream)
            // before the client hears that it was placed.
            net::steady_timer wait(ioc);
            while (!stopping && market->trade_open(answer.trade)) {
                wait.expires_after(std::chrono::milliseconds(20));
                co_await wait.async_wait(token(ec));
                market->advance(now_epoch());
                publish();
            }
            // Late means late: the close is on the stream well before the answer.
            wait.expires_after(std::chrono::milliseconds(250));
            co_await wait.async_wait(token(ec));
            if (stopping) break;
        }
        if (answer.fault == "slow") {
            // Carried out now (its trade is on the stream), heard only much later.
            net::steady_timer wait(ioc, std::chrono::milliseconds(faults.slow_reply_ms));
            co_await wait.async_wait(token(ec));
            if (stopping) break;
        }
        auto res = json_response(req, answer.status, answer.body);
        if (answer.fault == "html_502") res = proxy_page(req, http::status::bad_gateway);
        if (answer.fault == "html_504") res = proxy_page(req, http::status::gateway_timeout);
        beast::get_lowest_layer(stream).expires_after(REST_IDLE_LIMIT);
        if (answer.fault == "cut") {
            const std::string part = cut_answer(res);
            co_await net::async_write(stream, net::buffer(part), token(ec));
            break;
        }
        co_await http::async_write(stream, res, token(ec));
        if (ec || !res.keep_alive()) break;
    }
    if (!stopping) {
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
        co_await stream.async_shutdown(token(ec));
    }
}

Simulator::Impl::RestAnswer Simulator::Impl::rest_reply(
    const std::string& call, AccountKind env, const http::request<http::string_body>& req) {
    if (req.method() != http::verb::post) {
        return {http::status::method_not_allowed, failure_body(405, "use POST")};
    }
    const std::string key = bearer_key(sv(req[http::field::authorization]));
    if (!account_kind(key, env)) {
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
    const auto injected = [&](std::deque<int>& queue) -> std::optional<Failure> {
        if (queue.empty()) return std::nullopt;
        const int code = queue.front();
        queue.pop_front();
        return Failure{code, error_description(code)};
    };
    Reply reply;
    if (call == "balance") {
        reply.ok = true;
        reply.data = {{"balance", market->balance(key)}};
    } else if (call == "health") {
        reply.ok = true;
        reply.data = {{"isActive", faults.health_active}};
    } else if (call == "buy") {
        if (auto f = injected(faults.buy_errors)) {
            reply.failure = *f;
        } else {
            reply = market->buy(key, body, now);
        }
    } else if (call == "sell") {
        if (auto f = injected(faults.sell_errors)) {
            reply.failure = *f;
        } else {
            reply = market->sell(key, body, now);
        }
    }
    RestAnswer answer;
    if (reply.ok) {
        answer.body = ordered_json{{"status", "success"}, {"data", reply.data}};
        if (call == "buy" || call == "sell") publish();
    } else {
        answer.body = failure_body(reply.failure.code, reply.failure.description);
    }
    if (call == "buy" && reply.ok) {
        answer.trade = reply.data.value("trade", 0LL);
        // Every position opened, whatever the client hears of it: what tests count orders by.
        // With its contract and amount, so that tests can tell whose order it was.
        log.write({{"kind", "trade"},
                   {"env", kind_name(env)},
                   {"trade", answer.trade},
                   {"contract", reply.data.value("contract", "")},
                   {"amount", reply.data.value("amount", 0LL)}});
    }
    // Whatever the answer was (an injected error code too), what the client hears of it may
    // be a fault.
    auto& forms = call == "buy" ? faults.buy_replies : faults.sell_replies;
    if (call == "buy" && faults.drop_buy_replies > 0) {
        --faults.drop_buy_replies;
        answer.fault = "drop";
    } else if ((call == "buy" || call == "sell") && !forms.empty()) {
        answer.fault = forms.front();
        forms.pop_front();
    }
    if (answer.fault == "data_null") answer.body = {{"status", "success"}, {"data", nullptr}};
    if (answer.fault == "data_empty") {
        answer.body = {{"status", "success"}, {"data", ordered_json::object()}};
    }
    return answer;
}

}  // namespace belnox::sim
