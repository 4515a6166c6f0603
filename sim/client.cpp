/*
 * Test clients for the simulator's two interfaces. RestClient sends JSON over HTTPS through one
 * reused libcurl easy handle, and GatewayClient holds one TLS WebSocket built on Boost.Beast.
 * GatewayClient drives its private io_context only from inside its own calls: connect, send, read,
 * ping, wait_closed and close each run the loop until their condition holds or their deadline
 * passes. Meanwhile a self-re-arming read queues every incoming frame, parsed, in a deque that
 * read drains oldest first. Nothing in either class takes a lock.
 */
#include "sim/client.hpp"

#include <curl/curl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <mutex>

namespace belnox::sim {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// curl_global_init must run before any easy handle is made and is not thread-safe; call_once runs
// it exactly once, on whichever thread constructs the first client.
void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The libcurl write callback. Returning size × n tells curl every byte was taken; a smaller value
// would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct Url {
    std::string host, port, path;
};

std::optional<Url> parse_wss(const std::string& url) {
    constexpr std::string_view scheme = "wss://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    return Url{authority.substr(0, colon), authority.substr(colon + 1),
               slash == std::string::npos ? "/" : rest.substr(slash)};
}

}  // namespace

// ----- REST -------------------------------------------------------------------------------

RestClient::RestClient(std::string base, std::string ca_file, double timeout)
    : base_(std::move(base)), ca_file_(std::move(ca_file)), timeout_(timeout) {
    curl_once();
    // May leave curl_ null; perform then returns an error instead of using it.
    curl_ = curl_easy_init();
}

RestClient::~RestClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

RestClient::Response RestClient::post(const std::string& path, const std::string& key,
                                      const std::string& body) {
    return perform("POST", path, key, body);
}

RestClient::Response RestClient::get(const std::string& path, const std::string& key) {
    return perform("GET", path, key, {});
}

// Reusing one easy handle lets libcurl keep the connection open between calls; new_connections
// shows whether this call had to open one.
RestClient::Response RestClient::perform(const std::string& method, const std::string& path,
                                         const std::string& key, const std::string& body) {
    Response r;
    CURL* c = static_cast<CURL*>(curl_);
    if (!c) {
        r.error = "curl を使えません";
        return r;
    }
    // Headers are rebuilt on every call and freed right after the transfer. The handle's header
    // option is then cleared so it does not point into the freed list.
    curl_slist* headers = nullptr;
    if (!key.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + key).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Connection: keep-alive");
    const std::string url = base_ + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Seconds become milliseconds: 2.5 gives 2500.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ * 1000));
    // Keeps libcurl from using signals for timeouts, which matters when clients run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    // The body accumulates in this call's own Response.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS; body is a reference that outlives curl_easy_perform,
        // and the explicit size stops curl from measuring it with strlen.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
        // Switches the handle back to GET after any earlier POST on it.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    // On a transport failure, status and json are left at their defaults.
    if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
        return r;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &r.new_connections);
    // A body that is not JSON becomes a discarded value instead of throwing.
    r.json = nlohmann::json::parse(r.body, nullptr, false);
    return r;
}

// ----- gateway ----------------------------------------------------------------------------

struct GatewayClient::Impl {
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_client};
    // Null until connect gets as far as building the stream.
    std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
    beast::flat_buffer buffer;
    std::deque<nlohmann::json> frames;
    // Set only after the TCP, TLS and WebSocket steps all succeed.
    bool open = false;
    // Set by the read loop on any read error, including a normal close.
    bool closed = false;
    int close_code = 0;
    std::string error;
    // Counts every frame read, including frames whose text failed to parse.
    long long received = 0;

    // Each completion queues one parsed frame and arms the next read, so one read is pending while
    // the connection is open. Handlers run only inside run_until. On error, the loop stops
    // re-arming and records the message, and it records the peer's close code only for a normal
    // close.
    void start_read() {
        ws->async_read(buffer, [this](error_code ec, std::size_t) {
            if (ec) {
                closed = true;
                error = ec.message();
                if (ec == websocket::error::closed) close_code = ws->reason().code;
                return;
            }
            ++received;
            frames.push_back(
                nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false));
            // Empties the buffer so the next message does not land after this one.
            buffer.consume(buffer.size());
            start_read();
        });
    }

    // Runs the loop until `done` holds or the deadline passes.
    template <typename Done>
    bool run_until(Done done, Clock::time_point deadline) {
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // run_one_for leaves the context stopped once it runs out of work, and a stopped
            // context returns at once; restarting lets each turn wait again.
            ioc.restart();
            // No handler ran and the context stopped, so no work is pending and waiting longer
            // cannot help.
            if (ioc.run_one_for(deadline - now) == 0 && ioc.stopped() && !done()) {
                // Nothing left to wait for (the connection is gone).
                return done();
            }
        }
        return true;
    }
};

GatewayClient::GatewayClient() : impl_(std::make_unique<Impl>()) {}
// Closes the socket without a WebSocket close handshake.
GatewayClient::~GatewayClient() {
    if (impl_->ws) {
        error_code ec;
        beast::get_lowest_layer(*impl_->ws).socket().close(ec);
    }
}

std::string GatewayClient::connect(const std::string& url, const std::string& key,
                                   const std::string& ca_file, double timeout) {
    const auto u = parse_wss(url);
    if (!u) return "wss:// のアドレスではありません: " + url;
    Impl& m = *impl_;
    error_code ec;
    m.tls.set_verify_mode(ssl::verify_peer);
    m.tls.load_verify_file(ca_file, ec);
    if (ec) return "CA ファイルを読めません: " + ec.message();
    m.ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(m.ioc, m.tls);
    SSL* ssl_handle = m.ws->next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
    error_code addr_ec;
    net::ip::make_address(u->host, addr_ec);
    if (!addr_ec) {
        X509_VERIFY_PARAM_set1_ip_asc(param, u->host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_handle, u->host.c_str());
        X509_VERIFY_PARAM_set1_host(param, u->host.c_str(), 0);
    }
    tcp::resolver resolver(m.ioc);
    const auto endpoints = resolver.resolve(u->host, u->port, ec);
    if (ec) return "名前を引けません: " + ec.message();

    // One deadline covers the connect and both handshakes, so timeout bounds the whole of connect.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    bool done = false;
    auto& lowest = beast::get_lowest_layer(*m.ws);
    // The stream's own timer also enforces the deadline on the TCP and TLS steps.
    lowest.expires_after(deadline - Clock::now());
    // The handlers write locals captured by reference; they run inside run_until, before connect
    // returns.
    lowest.async_connect(endpoints, [&](error_code e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!m.run_until([&] { return done; }, deadline) || ec) {
        return "接続できません: " + (ec ? ec.message() : std::string("時間切れ"));
    }
    done = false;
    m.ws->next_layer().async_handshake(ssl::stream_base::client, [&](error_code e) {
        ec = e;
        done = true;
    });
    if (!m.run_until([&] { return done; }, deadline) || ec) {
        return "TLS の握手に失敗: " + (ec ? ec.message() : std::string("時間切れ"));
    }
    // Clears the stream timer; the WebSocket's suggested client timeouts apply from here on.
    lowest.expires_never();
    m.ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Adds the bearer key to the upgrade request only when a key was given.
    m.ws->set_option(websocket::stream_base::decorator([key](websocket::request_type& req) {
        if (!key.empty()) req.set(http::field::authorization, "Bearer " + key);
    }));
    done = false;
    m.ws->async_handshake(u->host + ":" + u->port, u->path, [&](error_code e) {
        ec = e;
        done = true;
    });
    if (!m.run_until([&] { return done; }, deadline) || ec) {
        return "WebSocket の握手に失敗: " + (ec ? ec.message() : std::string("時間切れ"));
    }
    m.open = true;
    // The read loop starts only once the connection is open.
    m.start_read();
    return {};
}

std::string GatewayClient::send(const nlohmann::json& frame) { return send_text(frame.dump()); }

// Refuses to send before connect succeeds or after the connection closes. The shared_ptr captured
// in the handler keeps the text alive for the write, and each send waits at most 10 s.
std::string GatewayClient::send_text(const std::string& text) {
    Impl& m = *impl_;
    if (!m.open || m.closed) return "接続していません";
    bool done = false;
    error_code ec;
    auto data = std::make_shared<std::string>(text);
    m.ws->text(true);
    m.ws->async_write(net::buffer(*data), [&, data](error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!m.run_until([&] { return done; }, Clock::now() + std::chrono::seconds(10))) {
        return "送れません: 時間切れ";
    }
    return ec ? "送れません: " + ec.message() : std::string();
}

// Waits only while the queue is empty and the connection is open; frames queued before a close are
// still returned afterwards. Returns nothing when the time runs out with the queue still empty.
std::optional<nlohmann::json> GatewayClient::read(double timeout) {
    Impl& m = *impl_;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    if (m.open) m.run_until([&] { return !m.frames.empty() || m.closed; }, deadline);
    if (m.frames.empty()) return std::nullopt;
    auto f = std::move(m.frames.front());
    m.frames.pop_front();
    return f;
}

// One deadline spans all reads. Every frame read is consumed whether or not it matches, and seen
// receives each one, the match included.
std::optional<nlohmann::json> GatewayClient::read_until(
    const std::function<bool(const nlohmann::json&)>& pred, double timeout,
    std::vector<nlohmann::json>* seen) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        auto f = read(left);
        if (!f) return std::nullopt;
        if (seen) seen->push_back(*f);
        if (pred(*f)) return f;
    }
}

// Installs a callback just for this ping, so a pong is noticed while the pending read handles
// control frames. The callback is removed before returning, and the result is false if no pong
// arrives in time.
bool GatewayClient::ping(double timeout) {
    Impl& m = *impl_;
    if (!m.open || m.closed) return false;
    bool pong = false;
    m.ws->control_callback([&pong](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) pong = true;
    });
    bool sent = false;
    m.ws->async_ping({}, [&](error_code) { sent = true; });
    m.run_until([&] { return (sent && pong) || m.closed; },
                Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    m.ws->control_callback();
    return pong;
}

// Returns true at once for a client that never opened.
bool GatewayClient::wait_closed(double timeout) {
    Impl& m = *impl_;
    if (!m.open) return true;
    m.run_until([&] { return m.closed; },
                Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    return m.closed;
}

bool GatewayClient::closed() const { return impl_->closed; }
int GatewayClient::close_code() const { return impl_->close_code; }
std::string GatewayClient::error() const { return impl_->error; }
long long GatewayClient::frames_received() const { return impl_->received; }

// Waits up to 5 s for both the close frame to be written and the read loop to see the connection
// end.
void GatewayClient::close() {
    Impl& m = *impl_;
    if (!m.open || m.closed) return;
    bool done = false;
    m.ws->async_close(websocket::close_code::normal, [&](error_code) { done = true; });
    m.run_until([&] { return done && m.closed; }, Clock::now() + std::chrono::seconds(5));
}

}  // namespace belnox::sim
