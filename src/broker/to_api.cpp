#include "broker/to_api.hpp"

#include "broker/frame.hpp"
#include "common/endpoints.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/http.hpp"
#include "common/json_store.hpp"
#include "common/per_thread.hpp"
#include "common/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace belnox::broker {

struct ToApi::State {
    std::string env;
    std::string key;
    std::string base;
    std::string ca_file;
    long timeout_ms = 20000;
    long idle_limit_sec = 0;  // 0: libcurl's own
    std::uint64_t serial = 0;
    std::atomic<long long> connects{0};
};

namespace {

constexpr const char* NO_KEY =
    "★APIキーがありません。環境変数 TOAPI_KEY か、このフォルダの toapi_key.txt "
    "の1行目にキーを入れてください。";

std::once_flag curl_once;

// One easy handle per (thread, client): its connection cache is the kept-open connection.
struct Handle {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::weak_ptr<void> owner;
    char error[CURL_ERROR_SIZE] = {};
};

void release(Handle& h) {
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.headers) curl_slist_free_all(h.headers);
    h.easy = nullptr;
    h.headers = nullptr;
}

struct ThreadHandles {
    std::unordered_map<std::uint64_t, std::unique_ptr<Handle>> by_client;
    ~ThreadHandles() {
        for (auto& [serial, h] : by_client) release(*h);
    }
    // Handles of clients that no longer exist are closed on the next call from this thread.
    void purge() {
        for (auto it = by_client.begin(); it != by_client.end();) {
            if (it->second->owner.expired()) {
                release(*it->second);
                it = by_client.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Closed as the thread ends; a client destroyed later on the thread, during its exit, finds
// none and has nothing of its own left to close.
PerThread<ThreadHandles> t_handles;

// What one attempt hands to curl and what it learns about delivery.
struct Attempt {
    std::string_view body;
    std::size_t offset = 0;
    std::size_t handed = 0;  // body bytes ever given to curl in this attempt
    bool once_only = false;  // buy and sell: never let curl resend a body it already had
    std::atomic<long long>* connects = nullptr;
    std::string reply;
};

std::size_t read_body(char* buf, std::size_t size, std::size_t n, void* p) {
    auto* a = static_cast<Attempt*>(p);
    std::size_t k = std::min(size * n, a->body.size() - a->offset);
    std::memcpy(buf, a->body.data() + a->offset, k);
    a->offset += k;
    a->handed = std::max(a->handed, a->offset);
    return k;
}

// curl rewinds the body only to send it again (a kept-open connection that died after the
// request went out). For an order that is exactly the blind resend we must not make.
int seek_body(void* p, curl_off_t offset, int origin) {
    auto* a = static_cast<Attempt*>(p);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    if (a->once_only && a->handed > 0) return CURL_SEEKFUNC_FAIL;
    a->offset = 0;
    return CURL_SEEKFUNC_OK;
}

// A new socket after the body was handed out is curl's own retry on a fresh connection;
// for an order it is refused for the same reason.
curl_socket_t open_socket(void* p, curlsocktype, curl_sockaddr* addr) {
    auto* a = static_cast<Attempt*>(p);
    if (a->once_only && a->handed > 0) return CURL_SOCKET_BAD;
    a->connects->fetch_add(1);
    return ::socket(addr->family, addr->socktype, addr->protocol);
}

std::size_t write_reply(char* data, std::size_t size, std::size_t n, void* p) {
    static_cast<Attempt*>(p)->reply.append(data, size * n);
    return size * n;
}

Handle& thread_handle(const std::shared_ptr<ToApi::State>& st) {
    ThreadHandles& mine = t_handles.get();
    mine.purge();
    auto& slot = mine.by_client[st->serial];
    if (slot && slot->easy) return *slot;
    slot = std::make_unique<Handle>();
    Handle& h = *slot;
    h.owner = std::static_pointer_cast<void>(st);
    h.easy = curl_easy_init();
    if (!h.easy) return h;
    std::string auth = "Authorization: Bearer " + st->key;
    for (const char* line : {auth.c_str(), "Content-Type: application/json",
                             "Accept: application/json", "Connection: keep-alive", "Expect:"}) {
        h.headers = curl_slist_append(h.headers, line);
    }
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seek_body);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_reply);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (st->idle_limit_sec > 0) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, st->idle_limit_sec);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // HTTP/1.1 keeps the request exactly as listed (Connection: keep-alive) and makes
    // "did the request go out" a question about one connection.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    trust_system_store(e, st->ca_file);
    return h;
}

void forget_thread_handle(const ToApi::State& st) {
    ThreadHandles* mine = t_handles.find();
    if (!mine) return;
    auto it = mine->by_client.find(st.serial);
    if (it == mine->by_client.end()) return;
    release(*it->second);
    mine->by_client.erase(it);
}

struct Outcome {
    bool sent = false;       // a reply came back
    bool delivered = false;  // the body may have reached the server
    long http = 0;
    std::string reply;
    std::string failure;
};

Outcome attempt_once(const std::shared_ptr<ToApi::State>& st, const std::string& url,
                     const std::string& body, bool once_only, long timeout_ms) {
    Outcome out;
    Handle& h = thread_handle(st);
    if (!h.easy) {
        out.failure = "curl_easy_init failed";
        return out;
    }
    Attempt a;
    a.body = body;
    a.once_only = once_only;
    a.connects = &st->connects;
    CURL* e = h.easy;
    h.error[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_READDATA, &a);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &a);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &a);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);
    CURLcode rc = curl_easy_perform(e);
    out.delivered = a.handed > 0;
    if (rc != CURLE_OK) {
        out.failure = h.error[0] ? std::string(h.error) : std::string(curl_easy_strerror(rc));
        forget_thread_handle(*st);
        return out;
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.http);
    out.sent = true;
    out.reply = std::move(a.reply);
    return out;
}

// For an order (buy, sell): the member of `data` that only the broker's own answer carries.
struct OrderCall {
    std::string_view member;  // "trade" (buy), "income" (sell)
    const char* missing;      // message when a success reply lacks it
};

constexpr OrderCall BUY_CALL{"trade", "★注文の返事に取引番号がありません (HTTP %s): %s"};
constexpr OrderCall SELL_CALL{"income", "★売却の返事に受取額がありません (HTTP %s): %s"};

constexpr const char* NOT_RESENT = "（注文が届いたか分からないため、送り直していません）";

bool carries(const Json& doc, std::string_view member) {
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return false;
    auto it = data->find(member);
    if (it == data->end()) return false;
    if (it->is_string()) return !trim(it->get_ref<const std::string&>()).empty();
    return it->is_number();
}

// A failure answer of the broker names at least one error code; anything else that comes
// back (a proxy's page, a failure body without codes) is not its refusal.
bool brokers_refusal(const Json& doc) {
    if (!doc.is_object() || !doc.contains("status") || !doc["status"].is_string()) return false;
    auto it = doc.find("errors");
    return it != doc.end() && it->is_array() && !it->empty() &&
           int_member((*it)[0], "errorCode").has_value();
}

// order: set for buy and sell, which are never sent twice and whose reply must be the
// broker's answer (a fill or a refusal); anything else leaves the order maybe placed.
Json call(const std::shared_ptr<ToApi::State>& st, const std::string& path, const Json& body,
          const OrderCall* order) {
    const bool once_only = order != nullptr;
    const std::string url = st->base + path;
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    Outcome out = attempt_once(st, url, text, once_only, st->timeout_ms);
    if (!out.sent) {
        if (once_only && out.delivered) {
            // The request may have reached the broker; a second order could double it.
            throw ToApiError(format("★通信に失敗: %s (%s)%s", out.failure, url, NOT_RESENT),
                             Json::array(), std::nullopt, true);
        }
        out = attempt_once(st, url, text, once_only, st->timeout_ms);
        if (!out.sent) {
            throw ToApiError(format("★通信に失敗: %s (%s)", out.failure, url), Json::array(),
                             std::nullopt, once_only && out.delivered);
        }
    }
    std::string reply = to_utf8(to_u32(out.reply));
    const std::string http = std::to_string(out.http);
    // An order whose reply is not the broker's answer may have been placed all the same.
    const std::string unknown = once_only ? NOT_RESENT : "";
    auto doc = Json::parse(reply, nullptr, false);
    if (doc.is_discarded()) {
        throw ToApiError(format("★JSONでない応答 (HTTP %s): %s%s", http, head(reply, 300), unknown),
                         Json::array(), out.http, once_only);
    }
    if (doc.is_object() && doc.value("status", Json()) == "success") {
        if (!order || carries(doc, order->member)) return doc;
        throw ToApiError(format(order->missing, http, head(reply, 300)) + unknown, Json::array(),
                         out.http, true);
    }
    Json errors = Json::array();
    if (doc.is_object()) {
        auto it = doc.find("errors");
        if (it != doc.end() && it->is_array()) errors = *it;
    }
    std::vector<std::string> parts;
    for (const auto& err : errors) {
        parts.push_back(text_member(err, "errorCode") + " " + text_member(err, "description"));
    }
    std::string detail = parts.empty() ? head(reply, 200) : join(parts, "／");
    const bool refused = brokers_refusal(doc);
    throw ToApiError(format("★APIが失敗を返しました: %s", detail) + (refused ? "" : unknown),
                     errors, out.http, once_only && !refused);
}

bool strike_given(const Json& props) {
    if (!props.is_object()) return false;
    auto it = props.find("strike");
    if (it == props.end()) return false;
    if (it->is_string()) return !trim(it->get_ref<const std::string&>()).empty();
    return it->is_number();
}

}  // namespace

ToApiError::ToApiError(const std::string& message, Json errors, std::optional<long> http,
                       bool maybe_delivered)
    : std::runtime_error(message),
      errors_(errors.is_array() ? std::move(errors) : Json::array()),
      http_(http),
      maybe_delivered_(maybe_delivered) {}

std::optional<long long> ToApiError::first_code() const {
    if (errors_.empty()) return std::nullopt;
    return int_member(errors_[0], "errorCode");
}

std::string load_key(std::optional<std::string> explicit_key) {
    if (explicit_key) {
        auto k = trim(*explicit_key);
        if (!k.empty()) return k;
    }
    if (const char* v = std::getenv("TOAPI_KEY")) {
        auto k = trim(v);
        if (!k.empty()) return k;
    }
    if (auto text = read_file(folders::data({"toapi_key.txt"}))) {
        std::string_view body = *text;
        if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
        for (const auto& line : split(to_utf8(to_u32(body)), '\n')) {
            auto k = trim(line);
            if (!k.empty() && k[0] != '#') return k;
        }
    }
    throw ToApiError(NO_KEY);
}

std::string mask(std::optional<std::string_view> key) {
    if (!key || key->empty()) return "(なし)";
    auto cps = to_u32(*key);
    if (cps.size() <= 8) return std::string(cps.size(), '*');
    return to_utf8(cps.substr(0, 4)) + "…" + to_utf8(cps.substr(cps.size() - 4)) +
           format("（%d文字）", static_cast<int>(cps.size()));
}

ToApi::ToApi(std::string env, std::optional<std::string> key, std::optional<double> timeout_sec) {
    if (env != "practice" && env != "live") {
        throw ToApiError(format("★環境は practice か live です: %r", env));
    }
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    static std::atomic<std::uint64_t> serials{0};
    auto ep = endpoints();
    state_ = std::make_shared<State>();
    state_->key = load_key(std::move(key));
    state_->env = std::move(env);
    state_->base = ep.rest(state_->env == "live");
    while (!state_->base.empty() && state_->base.back() == '/') state_->base.pop_back();
    state_->ca_file = ep.ca_file;
    state_->timeout_ms =
        std::max(1L, static_cast<long>(timeout_sec.value_or(ep.rest_timeout_sec) * 1000.0));
    state_->serial = ++serials;
}

// The calling thread's connection goes with the client; other threads close theirs on their
// next call.
ToApi::~ToApi() { forget_thread_handle(*state_); }

const std::string& ToApi::env() const { return state_->env; }
const std::string& ToApi::key() const { return state_->key; }
const std::string& ToApi::base() const { return state_->base; }
long long ToApi::connections_opened() const { return state_->connects.load(); }

void ToApi::set_idle_limit(long seconds) { state_->idle_limit_sec = std::max(0L, seconds); }

bool ToApi::keep_open(double timeout_sec) {
    try {
        const long ms = std::max(1L, static_cast<long>(timeout_sec * 1000.0));
        return attempt_once(state_, state_->base + "/v1/trading/health", "{}", false, ms).sent;
    } catch (...) {
        return false;
    }
}

Json ToApi::health() { return call(state_, "/v1/trading/health", Json::object(), nullptr); }

Json ToApi::balance() { return call(state_, "/v1/wallet/balance", Json::object(), nullptr); }

Json ToApi::buy(const std::string& contract, long long amount, const std::string& order_type,
                const Json& order_properties) {
    if (amount < MIN_AMOUNT_JPY) {
        throw ToApiError(
            format("★最低投資額は %d円です（指定 %s）。公式はこれを error 209 で返します。",
                   static_cast<int>(MIN_AMOUNT_JPY), std::to_string(amount)));
    }
    if (lower_ascii(order_type) == "limit" && !strike_given(order_properties)) {
        throw ToApiError(
            "★指値には order_properties.strike が要ります（CONTRACT_DATA の barrier_strikes "
            "から取る）。★付けずに送ると公式は code=103 "
            "を返し、そのコードは全体を止める扱いなので、"
            "★送る前に断りました。");
    }
    // The API takes the order type as the lower-case word.
    Json body = {
        {"contract", contract}, {"amount", amount}, {"order_type", lower_ascii(order_type)}};
    if (order_properties.is_object() && !order_properties.empty()) {
        body["order_properties"] = order_properties;
    }
    return call(state_, "/v1/trading/buy", body, &BUY_CALL);
}

Json ToApi::sell(const Json& trade_id) {
    return call(state_, "/v1/trading/sell", Json{{"tradeActionID", trade_id}}, &SELL_CALL);
}

}  // namespace belnox::broker
