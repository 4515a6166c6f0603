// The control endpoint (plain HTTP on loopback): state, faults, drops, `closing`, keys,
// outcomes and contracts, as simulator.hpp lists them.
#include "sim/server.hpp"

#include <vector>

#include "common/time.hpp"

namespace belnox::sim {

// Serves one control connection, one request at a time, until the client stops keeping it alive,
// sends something unreadable or stays idle. The stream is entered in closers under a fresh id so
// it can be closed from elsewhere, and the guard is tied to that same id.
awaitable<void> Simulator::Impl::control_session(tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    const std::uint64_t id = ++next_id;
    closers[id] = [&stream] { stream.close(); };
    CloserGuard guard{closers, id};
    beast::flat_buffer buffer;
    error_code ec;
    for (;;) {
        // The idle limit is set again before each request, so it bounds the wait between requests,
        // not the session's length.
        stream.expires_after(REST_IDLE_LIMIT);
        http::request_parser<http::string_body> parser;
        // A body over MAX_BODY makes the read fail, which ends the session without a reply.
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

// Runs f on every registered connection whose key equals the body's "key", or on every registered
// one when that key is missing or empty, and returns the count: {"key":"k1"} with two k1
// connections gives 2. It walks a copy of conns holding its own pointers, so a callback that
// changes conns cannot disturb the loop.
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

// GET /state is the only non-POST route. Every other route needs a POST with an object body, where
// an empty body counts as {}. The market is advanced to now before any change so the change takes
// effect at the current time.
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
    // Parsing without exceptions yields a discarded value for bad JSON, which the object check
    // below refuses.
    if (!req.body().empty()) body = json::parse(req.body(), nullptr, false);
    if (!body.is_object()) return refuse("本文は JSON のオブジェクトで送ってください");
    market->advance(now_epoch());

    if (path == "/faults") {
        if (std::string why = faults.apply(body); !why.empty()) return refuse(why);
        // The market takes the offset in seconds: clock_offset_ms -10000 becomes -10.0.
        market->set_clock_shift(faults.clock_offset_ms / 1000.0);
        // Connections of a key refused from now on hear it at once, as the broker would.
        for (auto& [id, c] : std::map(conns)) {
            if (c->registered && !account_kind(c->key, c->kind)) {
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
        // Each matched connection first gets a closing frame, then a going-away close (1001).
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
        // Every entry must be one of the three strings. queue_outcomes runs only after the whole
        // list is read, so one bad entry refuses the request and nothing is queued: ["win","tie"]
        // queues 2, ["win",1] queues none.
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
        // Failed names are gathered while valid ones are still applied. Payouts come first, then
        // closes, then opens, so a name given in both close and open ends listed.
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
        // Publishing before the refusal check lets subscribers see whatever part of the request
        // did apply; the refusal names only the first failure.
        publish();
        if (!unknown.empty()) return refuse("知らない契約か値です: " + unknown.front());
        return {http::status::ok, ordered_json{{"ok", true}}};
    }
    return {http::status::not_found, ordered_json{{"ok", false}, {"error", "not found"}}};
}

// Only registered connections are listed. per_kind starts both kinds at 0 so each appears even
// with no connections. A connection's streams list contracts, then trades, then every
// contract_data name it follows.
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

}  // namespace belnox::sim
