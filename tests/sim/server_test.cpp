// The simulator driven over the wire by real clients: libcurl for REST and the product's
// gateway connection for the gateway, both checking the certificate against the CA file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "support/run_belnox.hpp"
#include "support/sim_client.hpp"
#include "support/sim_process.hpp"

namespace belnox::testing {
namespace {

using json = nlohmann::json;

const std::string BUY = "/v1/trading/buy";
const std::string SELL = "/v1/trading/sell";
const std::string BALANCE = "/v1/wallet/balance";
const std::string HEALTH = "/v1/trading/health";

// A JWT-shaped key with a practice issuer that this simulator never signed.
std::string forged_key() {
    auto b64url = [](std::string s) {
        s = base64_encode(s);
        while (!s.empty() && s.back() == '=') s.pop_back();
        for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
        return s;
    };
    return b64url(R"({"alg":"HS256"})") + "." + b64url(R"({"iss":"TheOptionDemo"})") + "." +
           b64url("signature");
}

json buy_body(const std::string& contract, long long amount = 1000) {
    return {{"contract", contract}, {"amount", amount}, {"order_type", "market"}};
}

bool is_update(const json& f, const std::string& stream) {
    return f.value("type", "") == "update" && f.value("stream", "") == stream;
}

json doc(const json& frame, const char* member) {
    return json::parse(frame["values"][member].get<std::string>());
}

class simulator : public ::testing::Test {
protected:
    SimProcess sim{{"--speed", "30"}};
    RestClient rest{sim.info().rest, sim.info().ca_file};

    const std::string& practice() const { return sim.info().practice_key; }

    RestClient::Response call(const std::string& path, const std::string& key,
                              const json& body = json::object()) {
        return rest.post(path, key, body.dump());
    }

    // A gateway connection that has received `ready`.
    std::unique_ptr<GatewayClient> gateway(const std::string& key) {
        auto c = std::make_unique<GatewayClient>();
        const std::string err = c->connect(sim.info().gateway, key, sim.info().ca_file);
        EXPECT_EQ(err, "");
        const auto ready = c->read();
        EXPECT_TRUE(ready && (*ready)["type"] == "ready") << (ready ? ready->dump() : "nothing");
        return c;
    }

    // Subscribes and returns every frame up to and including snapshot_complete.
    std::vector<json> subscribe(GatewayClient& c, json frame) {
        frame["type"] = "subscribe";
        EXPECT_EQ(c.send(frame), "");
        std::vector<json> seen;
        const auto done = c.read_until(
            [&](const json& f) {
                return f.value("type", "") == "snapshot_complete" || f.value("type", "") == "error";
            },
            10, &seen);
        EXPECT_TRUE(done) << frame.dump();
        return seen;
    }

    long long buy(const std::string& contract, long long amount = 1000) {
        const auto r = call(BUY, practice(), buy_body(contract, amount));
        EXPECT_EQ(r.json.value("status", ""), "success") << r.body;
        return r.json["data"].value("trade", 0LL);
    }
};

void expect_failure(const RestClient::Response& r, int code, long http, const std::string& what) {
    EXPECT_EQ(r.status, http) << what;
    ASSERT_TRUE(r.json.is_object()) << what << ": " << r.body;
    EXPECT_NE(r.json.value("status", ""), "success") << what;
    ASSERT_TRUE(r.json["errors"].is_array() && !r.json["errors"].empty()) << what << ": " << r.body;
    EXPECT_EQ(r.json["errors"][0].value("errorCode", 0), code) << what << ": " << r.body;
    EXPECT_FALSE(r.json["errors"][0].value("description", "").empty()) << what;
}

TEST_F(simulator, rest_calls_answer_success_shapes_over_one_kept_open_connection) {
    const auto balance = call(BALANCE, practice());
    ASSERT_EQ(balance.error, "");
    EXPECT_EQ(balance.status, 200);
    EXPECT_EQ(balance.json["status"], "success");
    EXPECT_EQ(balance.json["data"]["balance"], 1000000);
    EXPECT_EQ(balance.new_connections, 1);

    const auto health = call(HEALTH, practice());
    EXPECT_EQ(health.json["data"]["isActive"], true);
    EXPECT_EQ(health.new_connections, 0);  // the TLS connection was kept open

    const auto bought = call(BUY, practice(), buy_body("USDJPY|FD|1M|HIGHLOW|HIGH", 2000));
    ASSERT_EQ(bought.json["status"], "success") << bought.body;
    const json& data = bought.json["data"];
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(data["trade"].is_number_integer());
    EXPECT_TRUE(std::regex_match(data["close_time"].get<std::string>(), iso));
    EXPECT_TRUE(std::regex_match(data["trading_time"].get<std::string>(), iso));
    EXPECT_TRUE(parse_number(data["order_properties"]["strike"].get<std::string>()));
    EXPECT_EQ(bought.new_connections, 0);

    const auto sold = call(SELL, practice(), {{"tradeActionID", data["trade"]}});
    ASSERT_EQ(sold.json["status"], "success") << sold.body;
    const long long income = sold.json["data"]["income"];
    EXPECT_GE(income, 0);
    EXPECT_EQ(call(BALANCE, practice()).json["data"]["balance"], 1000000 - 2000 + income);
}

TEST_F(simulator, rest_failures_carry_the_brokers_error_list) {
    const std::string name = "USDJPY|FD|1M|HIGHLOW|HIGH";
    EXPECT_EQ(call(HEALTH, practice()).status, 200);
    const long long sold = buy(name);
    ASSERT_EQ(call(SELL, practice(), {{"tradeActionID", sold}}).json["status"], "success");

    struct Case {
        const char* what;
        std::string path, key, body;
        int code;
        long http;
    } cases[] = {
        {"below the minimum", BUY, practice(), buy_body(name, 999).dump(), 209, 200},
        {"limit without strike", BUY, practice(),
         json{{"contract", name}, {"amount", 1000}, {"order_type", "limit"}}.dump(), 103, 200},
        {"contract not open", BUY, practice(), buy_body("CADJPY|FD|15S|HIGHLOW|HIGH").dump(), 205,
         200},
        {"unknown trade", SELL, practice(), json{{"tradeActionID", 42}}.dump(), 222, 200},
        {"trade already sold", SELL, practice(), json{{"tradeActionID", sold}}.dump(), 221, 200},
        {"body not JSON", BUY, practice(), "{not json", 201, 200},
        {"no key", BALANCE, "", "", 13, 401},
        {"malformed key", BALANCE, "not-a-token", "", 13, 401},
        {"forged key", BUY, forged_key(), buy_body(name).dump(), 13, 401},
        {"unknown path", "/v1/trading/nothing", practice(), "", 404, 404},
    };
    for (const auto& c : cases)
        expect_failure(rest.post(c.path, c.key, c.body), c.code, c.http, c.what);
    expect_failure(rest.get(BALANCE, practice()), 405, 405, "GET");
}

TEST_F(simulator, every_key_has_its_own_account) {
    buy("USDJPY|FD|1M|HIGHLOW|HIGH", 5000);
    EXPECT_EQ(call(BALANCE, practice()).json["data"]["balance"], 995000);
    EXPECT_EQ(call(BALANCE, sim.info().live_key).json["data"]["balance"], 1000000);
    const json issued = sim.control("/keys", {{"iss", "TheOptionDemo"}});
    ASSERT_TRUE(issued.value("ok", false)) << issued.dump();
    EXPECT_EQ(call(BALANCE, issued["key"]).json["data"]["balance"], 1000000);
}

TEST(simulator_accept, a_practice_only_simulator_refuses_live_keys) {
    SimProcess sim({"--accept", "practice"});
    RestClient rest(sim.info().rest, sim.info().ca_file);
    EXPECT_EQ(rest.post(BALANCE, sim.info().practice_key).status, 200);
    expect_failure(rest.post(BALANCE, sim.info().live_key), 13, 401, "live key");
    GatewayClient c;
    ASSERT_EQ(c.connect(sim.info().gateway, sim.info().live_key, sim.info().ca_file), "");
    const auto f = c.read();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["type"], "error");
    EXPECT_EQ((*f)["reason"], "unauthorized");
}

TEST_F(simulator, gateway_sends_ready_subscribed_updates_and_snapshot_complete) {
    auto c = std::make_unique<GatewayClient>();
    ASSERT_EQ(c->connect(sim.info().gateway, practice(), sim.info().ca_file), "");
    const auto ready = c->read();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["type"], "ready");
    EXPECT_FALSE((*ready)["connectionId"].get<std::string>().empty());
    EXPECT_TRUE((*ready).contains("protocolVersion"));

    const auto contracts = subscribe(*c, {{"reqId", "1"}, {"stream", "contracts"}});
    ASSERT_GE(contracts.size(), 3u);
    EXPECT_EQ(contracts.front()["type"], "subscribed");
    EXPECT_EQ(contracts.front()["reqId"], "1");
    EXPECT_FALSE(contracts.front()["sid"].get<std::string>().empty());
    EXPECT_EQ(contracts.back()["type"], "snapshot_complete");
    EXPECT_EQ(contracts.back()["stream"], "contracts");
    std::set<std::string> names;
    for (std::size_t i = 1; i + 1 < contracts.size(); ++i) {
        const json& f = contracts[i];
        ASSERT_TRUE(is_update(f, "contracts")) << f.dump();
        EXPECT_EQ(f["snapshot"], true);
        const json row = doc(f, "contract");
        EXPECT_EQ(row["name"], f["key"]);
        EXPECT_EQ(row["status"], "Open");
        EXPECT_TRUE(parse_number(row["payout_multiplier"].get<std::string>()));
        EXPECT_TRUE(f["values"]["timestamp"].is_string());
        names.insert(f["key"].get<std::string>());
    }
    EXPECT_EQ(names.size(), contracts.size() - 2);
    EXPECT_TRUE(names.count("USDJPY|FD|30S|TOUCH|HIGH"));

    const std::string touch = "USDJPY|FD|30S|TOUCH|HIGH";
    const auto data =
        subscribe(*c, {{"reqId", "11"}, {"stream", "contract_data"}, {"contract", touch}});
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]["type"], "subscribed");
    ASSERT_TRUE(is_update(data[1], "contract_data"));
    EXPECT_EQ(data[1]["key"], touch);
    EXPECT_EQ(data[1]["snapshot"], true);
    EXPECT_TRUE(parse_number(doc(data[1], "asset")["rate"].get<std::string>()));
    EXPECT_TRUE(parse_number(doc(data[1], "barrier_strikes")[0]["strike"].get<std::string>()));
    EXPECT_TRUE(doc(data[1], "barrier_metadata").is_array());
    EXPECT_EQ(data[2]["stream"], "contract_data");
    // Rates move: later rows of the same contract follow without asking.
    const auto moved = c->read_until([&](const json& f) {
        return is_update(f, "contract_data") && f["snapshot"] == false && f["key"] == touch;
    });
    EXPECT_TRUE(moved);

    const auto trades = subscribe(*c, {{"reqId", "2"}, {"stream", "trades"}});
    ASSERT_FALSE(trades.empty());
    EXPECT_EQ(trades.back()["type"], "snapshot_complete");
    EXPECT_EQ(trades.back()["stream"], "trades");

    EXPECT_TRUE(c->round_trip());
}

TEST_F(simulator, gateway_answers_bad_requests_with_error_frames) {
    auto c = gateway(practice());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"unknown stream", R"({"type":"subscribe","reqId":"5","stream":"news"})"},
        {"contract_data without contract",
         R"({"type":"subscribe","reqId":"5","stream":"contract_data"})"},
        {"contract not open",
         R"({"type":"subscribe","reqId":"5","stream":"contract_data","contract":"CADJPY|FD|15S|HIGHLOW|HIGH"})"},
        {"unknown type", R"({"type":"dance","reqId":"5"})"},
        {"not JSON", "hello"},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(c->send_text(k.text), "") << k.what;
        const auto f = c->read_until([](const json& f) { return f.value("type", "") == "error"; });
        ASSERT_TRUE(f) << k.what;
        EXPECT_FALSE((*f)["reason"].get<std::string>().empty()) << k.what;
        EXPECT_TRUE((*f)["message"].is_string()) << k.what;
        EXPECT_TRUE(f->contains("reqId")) << k.what;
        if (k.text.find("reqId") != std::string::npos) {
            EXPECT_EQ((*f)["reqId"], "5") << k.what;
        }
    }
    EXPECT_TRUE(c->round_trip());  // still connected
}

TEST_F(simulator, unknown_or_malformed_keys_get_unauthorized_and_a_1008_close) {
    for (const std::string& key : {std::string(), std::string("garbage"), forged_key()}) {
        GatewayClient c;
        ASSERT_EQ(c.connect(sim.info().gateway, key, sim.info().ca_file), "");
        const auto f = c.read();
        ASSERT_TRUE(f) << key;
        EXPECT_EQ((*f)["type"], "error") << key;
        EXPECT_EQ((*f)["reason"], "unauthorized") << key;
        EXPECT_TRUE(c.wait_closed());
        EXPECT_EQ(c.close_code(), 1008) << key;
    }
}

TEST_F(simulator, at_most_four_gateway_connections_per_key) {
    std::vector<std::unique_ptr<GatewayClient>> four;
    for (int i = 0; i < 4; ++i) four.push_back(gateway(practice()));

    GatewayClient fifth;
    ASSERT_EQ(fifth.connect(sim.info().gateway, practice(), sim.info().ca_file), "");
    EXPECT_FALSE(fifth.read());  // no ready
    EXPECT_TRUE(fifth.closed());
    EXPECT_EQ(fifth.close_code(), 1008);

    auto live = gateway(sim.info().live_key);  // the limit is per key
    EXPECT_TRUE(live->round_trip());

    four.back()->close();
    four.pop_back();
    // The freed slot is usable again once the server has seen the close.
    bool accepted = false;
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        GatewayClient again;
        ASSERT_EQ(again.connect(sim.info().gateway, practice(), sim.info().ca_file), "");
        const auto f = again.read(2);
        accepted = f && (*f)["type"] == "ready";
        if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(accepted);
}

TEST_F(simulator, a_trade_opens_updates_and_settles_on_the_trades_stream) {
    auto c = gateway(practice());
    subscribe(*c, {{"reqId", "2"}, {"stream", "trades"}});
    ASSERT_TRUE(sim.control("/outcomes", {{"outcomes", {"win"}}}).value("ok", false));
    const long long id = buy("USDJPY|FD|15S|HIGHLOW|HIGH");
    const std::string key = std::to_string(id);

    std::vector<json> seen;
    const auto closed = c->read_until(
        [&](const json& f) {
            return is_update(f, "trades") && f["key"] == key &&
                   doc(f, "trade")["status"] != "Opened";
        },
        10, &seen);
    ASSERT_TRUE(closed);
    int open_updates = 0, sellable = 0;
    for (const json& f : seen) {
        if (!is_update(f, "trades") || f["key"] != key || doc(f, "trade")["status"] != "Opened") {
            continue;
        }
        ++open_updates;
        EXPECT_EQ(f["snapshot"], false);
        EXPECT_TRUE(parse_number(doc(f, "asset")["rate"].get<std::string>()));
        EXPECT_EQ(doc(f, "barrier_event")[0]["state"], "Pending");
        if (doc(f, "sell")["can_sell"] == true) {
            ++sellable;
            EXPECT_TRUE(parse_number(doc(f, "sell")["sell_strike"].get<std::string>()));
        }
    }
    EXPECT_GE(open_updates, 2);
    EXPECT_GE(sellable, 1);
    const json trade = doc(*closed, "trade");
    EXPECT_EQ(trade["status"], "Closed");
    EXPECT_EQ(trade["income"], "1900");
    EXPECT_EQ(trade["amount"], "1000");
    EXPECT_EQ(trade["contract"], "USDJPY|FD|15S|HIGHLOW|HIGH");
    EXPECT_EQ(doc(*closed, "sell")["can_sell"], false);
    EXPECT_EQ(doc(*closed, "barrier_event")[0]["state"], "Triggered");

    expect_failure(call(SELL, practice(), {{"tradeActionID", id}}), 221, 200, "closed trade");
    EXPECT_EQ(call(BALANCE, practice()).json["data"]["balance"], 1000000 - 1000 + 1900);

    // A new connection's first load still reports the trade, closed.
    auto later = gateway(practice());
    const auto snapshot = subscribe(*later, {{"reqId", "2"}, {"stream", "trades"}});
    const auto row = std::find_if(snapshot.begin(), snapshot.end(), [&](const json& f) {
        return is_update(f, "trades") && f["key"] == key;
    });
    ASSERT_NE(row, snapshot.end());
    EXPECT_EQ((*row)["snapshot"], true);
    EXPECT_EQ(doc(*row, "trade")["status"], "Closed");
}

TEST_F(simulator, sell_closes_an_open_trade_as_sold) {
    auto c = gateway(practice());
    subscribe(*c, {{"reqId", "2"}, {"stream", "trades"}});
    const long long id = buy("EURUSD|FD|5M|SPREAD|LOW", 3000);
    const std::string key = std::to_string(id);
    ASSERT_TRUE(c->read_until([&](const json& f) {
        return is_update(f, "trades") && f["key"] == key && doc(f, "sell")["can_sell"] == true;
    }));
    const auto sold = call(SELL, practice(), {{"tradeActionID", key}});
    ASSERT_EQ(sold.json["status"], "success") << sold.body;
    const long long income = sold.json["data"]["income"];
    const auto closed = c->read_until([&](const json& f) {
        return is_update(f, "trades") && f["key"] == key && doc(f, "trade")["status"] != "Opened";
    });
    ASSERT_TRUE(closed);
    EXPECT_EQ(doc(*closed, "trade")["status"], "Sold");
    EXPECT_EQ(doc(*closed, "trade")["income"], std::to_string(income));
    EXPECT_EQ(call(BALANCE, practice()).json["data"]["balance"], 1000000 - 3000 + income);
}

TEST_F(simulator, injected_error_codes_hit_the_next_calls_once_each) {
    const std::string name = "USDJPY|FD|1M|HIGHLOW|HIGH";
    const json set =
        sim.control("/faults", {{"buy_errors", {213, 13, 209}}, {"sell_errors", {214}}});
    ASSERT_TRUE(set.value("ok", false)) << set.dump();
    for (int code : {213, 13, 209}) {
        expect_failure(call(BUY, practice(), buy_body(name)), code, 200, std::to_string(code));
    }
    const long long id = buy(name);  // the queue is used up
    expect_failure(call(SELL, practice(), {{"tradeActionID", id}}), 214, 200, "sell 214");
    EXPECT_EQ(call(SELL, practice(), {{"tradeActionID", id}}).json["status"], "success");
    EXPECT_TRUE(sim.state()["faults"]["buy_errors"].empty());

    ASSERT_TRUE(sim.control("/faults", {{"health_active", false}}).value("ok", false));
    EXPECT_EQ(call(HEALTH, practice()).json["data"]["isActive"], false);
}

TEST_F(simulator, a_dropped_buy_reply_still_places_the_order) {
    const std::string name = "USDJPY|FD|1M|HIGHLOW|HIGH";
    ASSERT_TRUE(sim.control("/faults", {{"drop_buy_replies", 1}}).value("ok", false));
    const auto lost = call(BUY, practice(), buy_body(name, 4000));
    EXPECT_EQ(lost.status, 0) << lost.body;
    EXPECT_FALSE(lost.error.empty());
    EXPECT_EQ(call(BALANCE, practice()).json["data"]["balance"], 1000000 - 4000);
    EXPECT_EQ(sim.state()["faults"]["drop_buy_replies"], 0);
    EXPECT_NE(buy(name), 0);  // the next one is answered again
}

TEST_F(simulator, latency_is_added_to_the_chosen_calls) {
    ASSERT_TRUE(
        sim.control("/faults", {{"call_latency_ms", {{"balance", 400}}}}).value("ok", false));
    call(HEALTH, practice());  // connection open before timing
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call(BALANCE, practice()).status, 200);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // A lower bound only: the reply cannot come before the injected delay has passed.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_EQ(sim.state()["faults"]["call_latency_ms"]["balance"], 400);
}

TEST_F(simulator, bad_fault_documents_are_refused_and_change_nothing) {
    ASSERT_TRUE(sim.control("/faults", {{"buy_errors", {213}}}).value("ok", false));
    for (const json& bad : {json{{"latency_ms", -5}}, json{{"buy_errors", {"213"}}},
                            json{{"call_latency_ms", {{"teleport", 5}}}}, json{{"surprise", 1}},
                            json{{"buy_errors", {0}}, {"latency_ms", 1}}}) {
        const json r = sim.control("/faults", bad);
        EXPECT_FALSE(r.value("ok", true)) << bad.dump();
        EXPECT_FALSE(r.value("error", "").empty()) << bad.dump();
    }
    const json state = sim.state()["faults"];
    EXPECT_EQ(state["buy_errors"], json({213}));
    EXPECT_EQ(state["latency_ms"], 0);
    EXPECT_FALSE(sim.control("/outcomes", {{"outcomes", {"draw"}}}).value("ok", true));
}

TEST_F(simulator, drop_cuts_gateway_connections_without_a_close_frame) {
    auto mine = gateway(practice());
    auto other = gateway(sim.info().live_key);
    const json r = sim.control("/drop", {{"key", practice()}});
    EXPECT_EQ(r["connections"], 1);
    EXPECT_TRUE(mine->wait_closed());
    EXPECT_EQ(mine->close_code(), 0);  // cut, not closed
    EXPECT_TRUE(other->round_trip());
}

TEST_F(simulator, closing_is_announced_then_the_connection_closes) {
    auto c = gateway(practice());
    EXPECT_EQ(sim.control("/closing")["connections"], 1);
    const auto f = c->read_until([](const json& f) { return f.value("type", "") == "closing"; });
    ASSERT_TRUE(f);
    EXPECT_TRUE(c->wait_closed());
    EXPECT_EQ(c->close_code(), 1001);
}

TEST_F(simulator, a_rejected_key_is_refused_everywhere_until_accepted_again) {
    auto c = gateway(practice());
    ASSERT_TRUE(sim.control("/faults", {{"reject_keys", {practice()}}}).value("ok", false));
    const auto f = c->read_until([](const json& f) { return f.value("type", "") == "error"; });
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["reason"], "unauthorized");
    EXPECT_TRUE(c->wait_closed());
    EXPECT_EQ(c->close_code(), 1008);
    expect_failure(call(BALANCE, practice()), 13, 401, "rejected key");
    EXPECT_EQ(call(BALANCE, sim.info().live_key).status, 200);
    // The state never shows the key itself.
    EXPECT_EQ(sim.state().dump().find(practice()), std::string::npos);

    ASSERT_TRUE(sim.control("/faults", {{"accept_keys", {practice()}}}).value("ok", false));
    EXPECT_EQ(call(BALANCE, practice()).status, 200);
    auto again = gateway(practice());
    EXPECT_TRUE(again->round_trip());
}

TEST_F(simulator, contracts_can_be_closed_and_repriced_at_run_time) {
    auto c = gateway(practice());
    subscribe(*c, {{"reqId", "1"}, {"stream", "contracts"}});
    const std::string name = "USDJPY|FD|15S|HIGHLOW|HIGH";
    ASSERT_TRUE(sim.control("/contracts", {{"payout", {{name, "1.7"}}}}).value("ok", false));
    auto f =
        c->read_until([&](const json& f) { return is_update(f, "contracts") && f["key"] == name; });
    ASSERT_TRUE(f);
    EXPECT_EQ(doc(*f, "contract")["payout_multiplier"], "1.7");
    ASSERT_TRUE(sim.control("/contracts", {{"close", {name}}}).value("ok", false));
    f = c->read_until([&](const json& f) { return is_update(f, "contracts") && f["key"] == name; });
    ASSERT_TRUE(f);
    EXPECT_EQ(doc(*f, "contract")["status"], "Closed");
    expect_failure(call(BUY, practice(), buy_body(name)), 205, 200, "closed contract");
    EXPECT_FALSE(
        sim.control("/contracts", {{"close", {"NOPE|FD|1M|HIGHLOW|HIGH"}}}).value("ok", true));
}

TEST_F(simulator, every_request_is_logged_with_a_monotonic_stamp_and_never_the_key) {
    call(BALANCE, practice());
    buy("USDJPY|FD|1M|HIGHLOW|HIGH");
    auto c = gateway(practice());
    subscribe(*c, {{"reqId", "1"}, {"stream", "trades"}});
    sim.control("/outcomes", {{"outcomes", json::array()}});

    const auto lines = sim.requests();
    ASSERT_GE(lines.size(), 5u);
    long long last = 0;
    std::set<std::string> kinds;
    bool saw_buy = false, saw_subscribe = false;
    for (const json& l : lines) {
        ASSERT_TRUE(l.is_object());
        EXPECT_GE(l["mono_ns"].get<long long>(), last);
        last = l["mono_ns"];
        kinds.insert(l["kind"].get<std::string>());
        if (l["kind"] == "rest" && l["path"] == BUY) {
            saw_buy = true;
            EXPECT_EQ(l["account"], "practice");
            EXPECT_EQ(l["body"]["contract"], "USDJPY|FD|1M|HIGHLOW|HIGH");
        }
        if (l["kind"] == "gateway" && l.contains("frame")) {
            saw_subscribe = l["frame"]["type"] == "subscribe";
        }
    }
    EXPECT_TRUE(saw_buy);
    EXPECT_TRUE(saw_subscribe);
    EXPECT_EQ(kinds, (std::set<std::string>{"rest", "gateway", "control"}));
    const auto text = read_file(sim.request_log()).value_or("");
    EXPECT_EQ(text.find(practice()), std::string::npos);
    // The stamps are this machine's monotonic clock, the one std::chrono::steady_clock reads.
    const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    EXPECT_LE(last, now_ns);
}

#ifndef _WIN32
TEST(sim_command, runs_as_its_own_process_and_prints_its_addresses) {
    SimProcess sim({"--speed", "10", "--seed", "3"}, SimProcess::Mode::child);
    ASSERT_TRUE(sim.started());
    const auto info = read_json(sim.info_file());
    ASSERT_TRUE(info);
    std::vector<std::string> members;
    for (const auto& [k, v] : info->items()) members.push_back(k);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"ca_file", "control", "gateway", "live_key",
                                                 "practice_key", "rest"}));
    EXPECT_TRUE(starts_with(sim.info().rest, "https://127.0.0.1:"));
    EXPECT_TRUE(starts_with(sim.info().gateway, "wss://127.0.0.1:"));
    EXPECT_TRUE(ends_with(sim.info().gateway, "/v1/ws"));
    EXPECT_TRUE(starts_with(sim.info().control, "http://127.0.0.1:"));
    // The info file is written just before the addresses are printed.
    std::string out;
    for (int i = 0; i < 500 && out.find("■") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = sim.output();
    }
    for (const std::string& s : {sim.info().rest, sim.info().gateway, sim.info().ca_file}) {
        EXPECT_NE(out.find(s), std::string::npos) << s << " not in " << out;
    }
    RestClient rest(sim.info().rest, sim.info().ca_file);
    EXPECT_EQ(rest.post(BALANCE, sim.info().practice_key).json["data"]["balance"], 1000000);
}

TEST(sim_command, help_documents_the_options) {
    ASSERT_TRUE(belnox::testing::have_belnox());
    const auto r = belnox::testing::run_belnox("sim --help");
    EXPECT_EQ(r.rc, 0);
    for (const char* opt : {"--speed", "--seed", "--rest-port", "--gateway-port", "--control-port",
                            "--info", "--faults", "--folder", "--cert", "--closed-hours",
                            "--accept", "--request-log", "--balance"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
}
#endif

}  // namespace
}  // namespace belnox::testing
