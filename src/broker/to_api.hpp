#pragma once
// The broker's REST client. One kept-open TLS connection per calling thread and client;
// every reply is judged by its body (the broker answers logical failures with HTTP 200).
//
//   belnox::broker::ToApi api("practice");            // key from TOAPI_KEY or toapi_key.txt
//   auto r = api.buy("USDJPY|FD|30S|HIGHLOW|HIGH", 1000);
//   r["data"]["trade"];                                // trade id
//
// An order is never sent twice by the client: buy and sell are repeated only when the
// first attempt provably did not deliver the request.

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace belnox::broker {

using Json = nlohmann::ordered_json;

inline constexpr long long MIN_AMOUNT_JPY = 1000;
// Codes after which an order is sent again (the order workers decide).
inline constexpr std::array<long long, 4> RETRY_CODES = {213, 214, 219, 227};
// Codes that stop the whole run; 103 is a limit order without a strike.
inline constexpr std::array<long long, 2> FATAL_CODES = {13, 103};

class ToApiError : public std::runtime_error {
public:
    explicit ToApiError(const std::string& message, Json errors = Json::array(),
                        std::optional<long> http = {}, bool maybe_delivered = false);
    // The broker's error list as received; empty when the failure did not come from it.
    const Json& errors() const { return errors_; }
    std::optional<long> http() const { return http_; }
    // errorCode of the first entry of errors, absent when there is none.
    std::optional<long long> first_code() const;
    // True when a buy or sell may have reached the broker although no answer of the broker
    // came back: no reply, or one that is not its answer (a proxy's error page, a cut body,
    // a success without the trade number or the income, a failure without an error code).
    // The order must not be sent again blindly.
    bool maybe_delivered() const { return maybe_delivered_; }

private:
    Json errors_;
    std::optional<long> http_;
    bool maybe_delivered_;
};

// Explicit key (trimmed, when not empty), else TOAPI_KEY, else the first line of
// toapi_key.txt in the program folder that is neither blank nor a # comment.
// Throws ToApiError when none is found.
std::string load_key(std::optional<std::string> explicit_key = {});

// "(なし)" for no key; "********" for a key of up to 8 characters; otherwise
// "abcd…wxyz（12文字）".
std::string mask(std::optional<std::string_view> key);

class ToApi {
public:
    // env: "practice" or "live" (ToApiError otherwise). The REST address, the optional CA
    // file and, unless given, the requests' time limit (20 s) come from the endpoint
    // settings (common/endpoints.hpp) at construction.
    explicit ToApi(std::string env = "practice", std::optional<std::string> key = {},
                   std::optional<double> timeout_sec = {});
    ~ToApi();
    ToApi(const ToApi&) = delete;
    ToApi& operator=(const ToApi&) = delete;

    const std::string& env() const;
    const std::string& key() const;
    const std::string& base() const;  // REST base address in use

    Json health();
    Json balance();
    // order_type "market" or "limit" in any letter case (sent lower-case); order_properties
    // is sent only when it is a non-empty object (a limit order needs "strike").
    Json buy(const std::string& contract, long long amount,
             const std::string& order_type = "market", const Json& order_properties = Json());
    // trade_id as the buy reply (data.trade) or the trades stream gave it.
    Json sell(const Json& trade_id);

    // One light call (health) on this thread's connection, opening it when the thread has
    // none, so that the next order from this thread finds it open and fresh. One attempt,
    // with its own time limit; never throws. True when an answer came back.
    bool keep_open(double timeout_sec = 5.0);

    // A kept-open connection left idle longer than this is closed and the next call opens a
    // new one (libcurl's own limit is 118 s). Set before the first call.
    void set_idle_limit(long seconds);

    // New TLS connections this client has opened, over all threads (measurements, tests).
    long long connections_opened() const;

    struct State;  // settings shared with the per-thread connections

private:
    std::shared_ptr<State> state_;
};

}  // namespace belnox::broker
