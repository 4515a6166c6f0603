// The gateway over TLS WebSocket: the upgrade with its key check and per-key limit, the
// wait before `ready`, one reader and one writer per connection, subscriptions, and the
// pulse that advances the market and delivers its changes to every subscriber.
#include "sim/server.hpp"

#include <algorithm>
#include <set>

#include "common/time.hpp"

namespace belnox::sim {

// Runs one gateway connection from the TLS handshake to its end. The upgrade request is read by
// hand so the key and path can be checked before accepting. Then a writer coroutine is started,
// and this one reads until the connection dies or a close from our side is pending. Unregister
// erases the conns entry on every way out, early returns included.
awaitable<void> Simulator::Impl::gateway_session(tcp::socket s, AccountKind env) {
    auto c = std::make_shared<Conn>(std::move(s), tls, ++next_id);
    c->kind = env;
    // The connection is in conns before it is registered, so loops over conns test registered, not
    // presence.
    conns[c->id] = c;
    struct Unregister {
        Impl& impl;
        std::uint64_t id;
        ~Unregister() { impl.conns.erase(id); }
    } unregister{*this, c->id};

    error_code ec;
    auto& tcp_layer = beast::get_lowest_layer(c->ws);
    // Only the handshake and the upgrade read are bounded by TLS_HANDSHAKE_LIMIT; the limit is
    // lifted once the request proves to be a good upgrade.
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
    // kind is empty when the key is not accepted; the connect is logged either way, with a null
    // account then.
    const auto kind = account_kind(c->key, env);
    ++counts["gateway"];
    log.write({{"kind", "gateway"},
               {"event", "connect"},
               {"conn", c->id},
               {"env", kind_name(env)},
               {"path", std::string(req.target())},
               {"account", kind ? ordered_json(kind_name(*kind)) : ordered_json(nullptr)}});
    // A plain HTTP request, or an upgrade to any other path, gets a 404 JSON body and the
    // connection ends after it.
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

    // An unaccepted key still gets the upgrade, so it hears the reason in an error frame and a
    // 1008 close rather than as an HTTP failure.
    if (!kind) {
        error_frame(*c, "unauthorized", "the API key is not accepted", nullptr);
        c->close(websocket::close_code::policy_error, "unauthorized");
    } else {
        int same_key = 0;
        // The new connection is not yet registered and does not count itself: with a limit of 3
        // and three registered connections for the key, this fourth one is refused.
        for (const auto& [id, other] : conns) same_key += other->registered && other->key == c->key;
        if (same_key >= MAX_CONNECTIONS_PER_KEY) {
            c->close(websocket::close_code::policy_error, "too many connections for this key");
        } else {
            c->registered = true;
            c->connection_id = random_hex(8);
            net::co_spawn(ioc, greet(c), net::detached);
        }
    }
    // The writer is started for refused connections too, because it is what puts their queued
    // error frame and the close on the wire.
    net::co_spawn(ioc, writer(c), net::detached);
    while (!c->dead && !c->close_with) {
        beast::flat_buffer frame;
        co_await c->ws.async_read(frame, token(ec));
        if (ec) break;
        const std::string text = beast::buffers_to_string(frame.data());
        ++counts["gateway"];
        ordered_json entry{{"kind", "gateway"},
                           {"event", "frame"},
                           {"conn", c->id},
                           {"frame", body_for_log(text)}};
        // Like the broker's gateway, a connection hears nothing before it has said `ready`.
        if (!c->ready) entry["ignored"] = "before ready";
        log.write(std::move(entry));
        on_frame(*c, text);
    }
    // A close handshake the client started needs the writer to finish; anything else ends
    // the connection here.
    if (!c->close_with && ec != websocket::error::closed) c->drop();
    // A close the client started counts as dead. The writer is woken so it sees the new state and
    // ends.
    c->dead = c->dead || ec == websocket::error::closed;
    c->wake.cancel();
}

// The broker checks a new connection before it says `ready`; the simulator takes that time
// too (faults.hpp: ready_delay_ms), so a client that talks before `ready` is caught.
awaitable<void> Simulator::Impl::greet(std::shared_ptr<Conn> c) {
    // ready_delay_ms is read once here, so a later change applies only to newer connections. If
    // the connection ended, is closing or the simulator is stopping by the time the wait ends, no
    // ready is sent.
    error_code ec;
    if (faults.ready_delay_ms > 0) {
        c->greeting.expires_after(std::chrono::milliseconds(faults.ready_delay_ms));
        co_await c->greeting.async_wait(token(ec));
    }
    if (stopping || c->dead || c->close_with) co_return;
    c->ready = true;
    c->send({{"type", "ready"}, {"connectionId", c->connection_id}, {"protocolVersion", "1"}});
}

// Drains out in order, one text frame at a time. It performs a pending close only once the queue
// is empty, so frames queued before the close still go out. With nothing to do it sleeps on wake,
// a timer set never to expire that only a cancel ends.
awaitable<void> Simulator::Impl::writer(std::shared_ptr<Conn> c) {
    error_code ec;
    for (;;) {
        while (!c->out.empty() && !c->dead) {
            // The frame is moved into a local before popping, so its buffer stays valid across the
            // await whatever is queued meanwhile.
            const std::string frame = std::move(c->out.front());
            c->out.pop_front();
            c->ws.text(true);
            co_await c->ws.async_write(net::buffer(frame), token(ec));
            if (ec) {
                // A failed write ends the connection, and frames left in out are not sent.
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

// Frames from unregistered connections, or sent before ready, are dropped without a reply.
// Anything but a JSON object gets bad_request with a null reqId. subscribe is the only frame type,
// and a missing or non-string type is reported as an empty name.
void Simulator::Impl::on_frame(Conn& c, std::string_view text) {
    if (!c.registered || !c.ready) return;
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

// The market is advanced first so snapshots reflect now. confirm hands out sids s1, s2, ... per
// connection and keeps an existing one, so subscribing to contracts twice reuses the sid and sends
// the full snapshot again.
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
        const auto limit = static_cast<std::size_t>(faults.contract_data_limit);
        // A contract already followed does not count against the limit: with a limit of 2 and A
        // and B followed, A again is served and C is refused.
        if (limit > 0 && !c.data.count(name) && c.data.size() >= limit) {
            error_frame(
                c, "subscription_limit",
                "at most " + std::to_string(limit) + " contract_data subscriptions per connection",
                req_id);
            return;
        }
        const auto values = market->data_values(name, now);
        // Checked before c.data gains an entry, so an unknown contract leaves no subscription
        // behind.
        if (!values) {
            error_frame(c, "unknown_contract", "contract is not open: " + name, req_id);
            return;
        }
        auto& sub = c.data[name];
        confirm(sub.sid);
        // The version seen is stored so deliver sends this contract again only after its data
        // moves on.
        sub.version = market->data_version(name);
        c.send(update(stream, sub.sid, name, true, *values));
        complete(sub.sid);
    } else {
        error_frame(c, "bad_request", "unknown stream: " + stream, req_id);
    }
}

// Each closed trade is logged once, whether or not anyone follows it. Then a copy of conns is
// walked, skipping unregistered, dead or closing connections. Each one hears the contract changes,
// its own trades and any contract_data whose version moved.
void Simulator::Impl::deliver(const Market::Changes& changes, bool periodic) {
    const double now = now_epoch();
    // Every close in the request log, heard by a client or not: with the trade's own line,
    // what tests read the positions open at any moment from.
    for (long long tid : changes.trades) {
        if (market->trade_open(tid) || !logged_closes.insert(tid).second) continue;
        // The trade's values carry it as JSON text, parsed here for amount, income and status.
        const auto t = ordered_json::parse(market->trade_values(tid, now).value("trade", "{}"));
        log.write({{"kind", "closed"},
                   {"trade", tid},
                   {"amount", t.value("amount", "")},
                   {"income", t.value("income", "")},
                   {"status", t.value("status", "")}});
    }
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
                // Only this connection's own trades, each sent once even when changes lists it
                // twice.
                if (owner && *owner == c.key && sent.insert(tid).second) {
                    c.send(update("trades", c.trades_sid, std::to_string(tid), false,
                                  market->trade_values(tid, now)));
                }
            }
            // On a periodic pulse, every open trade of the key is sent again too, skipping those
            // just sent, so each open trade gets a fresh update on every pulse.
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

// Non-periodic delivery, used after control changes such as /contracts.
void Simulator::Impl::publish() { deliver(market->take_changes(), false); }

awaitable<void> Simulator::Impl::pulse_loop() {
    // The wait is Market::TICK divided by the speed, held between 0.02 and 0.5 s: a quotient of
    // 1.0 gives 0.5 s, and one of 0.1 gives 100000 µs.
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

}  // namespace belnox::sim
