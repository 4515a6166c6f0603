#include "broker/gateway.hpp"

#include "common/endpoints.hpp"
#include "common/format.hpp"
#include "common/http.hpp"
#include "common/time.hpp"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <wincrypt.h>
#endif

namespace belnox::broker {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Frames waiting for the caller beyond this mean it no longer keeps up; the link is ended
// rather than letting memory grow without bound.
constexpr std::size_t INBOX_LIMIT = 200000;
constexpr auto CLOSE_GRACE = std::chrono::seconds(3);

struct Url {
    std::string host, port, target;
};

std::optional<Url> parse_url(const std::string& url) {
    const std::string scheme = "wss://";
    if (url.size() <= scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    Url u;
    u.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            u.port = authority.substr(close + 2);
        }
    } else {
        auto colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos) u.port = authority.substr(colon + 1);
    }
    if (u.port.empty()) u.port = "443";
    if (u.host.empty()) return std::nullopt;
    return u;
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

GatewayOptions gateway_options(std::string_view env, std::string key) {
    auto ep = endpoints();
    GatewayOptions o;
    o.url = ep.gateway(env == "live");
    // A setting that names only the host means the gateway's usual path.
    auto host_start = o.url.find("://");
    host_start = host_start == std::string::npos ? 0 : host_start + 3;
    if (o.url.find('/', host_start) == std::string::npos) o.url += "/v1/ws";
    o.key = std::move(key);
    o.ca_file = ep.ca_file;
    return o;
}

// One connection, in the shape of Beast's asynchronous TLS WebSocket client: one handler
// per step, each step bounded by Beast's own timeouts. The event loop runs on `io_` from
// construction to destruction; the handlers and every member not guarded by `mu_` belong
// to that thread. The caller's thread uses only the public functions.
struct GatewayConnection::Impl {
public:
    explicit Impl(const GatewayOptions& o) : options_(o) {
        io_ = std::thread([this] { ioc_.run(); });
    }
    ~Impl() { shut(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Caller's thread: runs the steps on the event loop and waits for their outcome.
    GatewayStatus connect() {
        auto url = parse_url(options_.url);
        if (!url) return {false, format("配信の接続先が正しくありません: %r", options_.url)};
        url_ = *url;
        beast::error_code ec;
        ctx_.set_verify_mode(ssl::verify_peer);
        if (!trust_system_store(ctx_.native_handle(), options_.ca_file))
            return {false, format("CAファイルが読めません: %s", options_.ca_file)};
        auto outcome = connected_.get_future();
        net::post(ioc_, [this] { start(); });
        return outcome.get();
    }

    GatewayStatus send(std::string_view text) {
        {
            std::lock_guard l(mu_);
            if (failed_) return {false, failure_};
        }
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        net::post(ioc_, [this, t = std::string(text), done] {
            {
                std::lock_guard l(mu_);
                if (failed_) {
                    done->set_value(failure_);
                    return;
                }
            }
            outbox_.push_back({t, done});
            write_next();
        });
        const double limit = options_.handshake_sec;
        if (result.wait_for(seconds(limit)) != std::future_status::ready) {
            std::string why = format("送信が時間切れ（%.0f秒）", limit);
            net::post(ioc_, [this, why] { fail(why); });
            return {false, why};
        }
        std::string err = result.get();
        if (!err.empty()) return {false, err};
        return {};
    }

    Received receive(double timeout_sec) {
        std::unique_lock l(mu_);
        cv_.wait_for(l, seconds(std::max(0.0, timeout_sec)),
                     [this] { return !inbox_.empty() || failed_; });
        Received r;
        if (!inbox_.empty()) {
            r.got = Got::frame;
            r.text = std::move(inbox_.front());
            inbox_.pop_front();
        } else if (failed_) {
            r.got = Got::failed;
            r.error = failure_;
        }
        return r;
    }

    bool is_open() const {
        std::lock_guard l(mu_);
        return !failed_;
    }

    int close_code() const {
        std::lock_guard l(mu_);
        return close_code_;
    }

private:
    using Executor = net::io_context::executor_type;
    using Tcp = beast::basic_stream<tcp, Executor>;
    using Ws = websocket::stream<beast::ssl_stream<Tcp>>;
    using Resolver = net::ip::basic_resolver<tcp, Executor>;
    using Timer = net::basic_waitable_timer<Clock, net::wait_traits<Clock>, Executor>;

    struct Out {
        std::string text;
        std::shared_ptr<std::promise<std::string>> done;
    };

    // --- connecting: resolve, TCP, TLS, upgrade (event-loop thread) ---

    void start() {
        deadline_ = Clock::now() + seconds(options_.handshake_sec);
        // The resolver has no timeout of its own; past the deadline it is cancelled.
        resolve_timer_.expires_at(deadline_);
        resolve_timer_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            resolve_timed_out_ = true;
            resolver_.cancel();
        });
        resolver_.async_resolve(url_.host, url_.port,
                                beast::bind_front_handler(&Impl::on_resolve, this));
    }

    void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
        resolve_timer_.cancel();
        if (resolve_timed_out_) ec = beast::error::timeout;
        if (ec || stopping_) return connect_failed("名前解決", ec);
        tcp_layer().expires_at(deadline_);
        tcp_layer().async_connect(results, beast::bind_front_handler(&Impl::on_connect, this));
    }

    void on_connect(beast::error_code ec, const tcp::endpoint&) {
        if (ec || stopping_) return connect_failed("接続", ec);
        // SNI for names (never for address literals), and the certificate must name the host.
        beast::error_code not_address;
        net::ip::make_address(url_.host, not_address);
        if (not_address &&
            !SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), url_.host.c_str())) {
            return connect_failed("TLS", beast::error_code(static_cast<int>(::ERR_get_error()),
                                                           net::error::get_ssl_category()));
        }
        // The stream was made before the context was set up: it takes the check itself.
        ws_.next_layer().set_verify_mode(ssl::verify_peer);
        ws_.next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
        tcp_layer().expires_at(deadline_);
        ws_.next_layer().async_handshake(ssl::stream_base::client,
                                         beast::bind_front_handler(&Impl::on_tls_handshake, this));
    }

    void on_tls_handshake(beast::error_code ec) {
        if (ec || stopping_) return connect_failed("TLS", ec);
        // From here on the websocket keeps time itself: the rest of the connect limit for
        // the upgrade, then pings at half the idle limit, so one unanswered ping ends it.
        tcp_layer().expires_never();
        ws_.set_option(ws_timeout(deadline_ - Clock::now()));
        const bool with_key = !options_.key.empty() || options_.send_empty_key;
        ws_.set_option(websocket::stream_base::decorator(
            [auth = "Bearer " + options_.key, with_key](websocket::request_type& req) {
                if (with_key) req.set(http::field::authorization, auth);
            }));
        std::string host_header =
            url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
        if (url_.port != "443") host_header += ":" + url_.port;
        ws_.async_handshake(upgrade_, host_header, url_.target,
                            beast::bind_front_handler(&Impl::on_handshake, this));
    }

    void on_handshake(beast::error_code ec) {
        if (ec == websocket::error::upgrade_declined) {
            close_socket();
            return conclude_connect(
                {false, format("WebSocket: HTTP %d で断られました (%s:%s)",
                               static_cast<int>(upgrade_.result_int()), url_.host, url_.port)});
        }
        if (ec || stopping_) return connect_failed("WebSocket", ec);
        // The connect limit is spent; what stays is the bound on a closing handshake.
        ws_.set_option(ws_timeout(CLOSE_GRACE));
        ws_.text(true);
        open_ = true;
        read_next();
        conclude_connect({});
    }

    websocket::stream_base::timeout ws_timeout(Clock::duration handshake) const {
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::max(handshake, Clock::duration::zero());
        if (options_.ping_sec > 0) {
            t.idle_timeout = 2 * seconds(options_.ping_sec);
            t.keep_alive_pings = true;
        } else {
            t.idle_timeout = websocket::stream_base::none();
            t.keep_alive_pings = false;
        }
        return t;
    }

    void connect_failed(const char* step, const beast::error_code& ec) {
        close_socket();
        const bool timed_out = ec == beast::error::timeout;
        const std::string why =
            timed_out ? format("時間切れ（%.0f秒）", options_.handshake_sec) : ec.message();
        conclude_connect({false, format("%s: %s (%s:%s)", step, why, url_.host, url_.port)});
    }

    void conclude_connect(GatewayStatus st) {
        if (!st) {
            std::lock_guard l(mu_);
            failed_ = true;
            failure_ = st.error;
        }
        connected_.set_value(std::move(st));
    }

    // --- the open link (event-loop thread) ---

    void read_next() { ws_.async_read(buf_, beast::bind_front_handler(&Impl::on_read, this)); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            fail(stopping_ ? std::string("切断しました") : describe(ec), close_code_of(ec));
            return;
        }
        bool overflow = false;
        {
            std::lock_guard l(mu_);
            inbox_.push_back(beast::buffers_to_string(buf_.data()));
            overflow = inbox_.size() > INBOX_LIMIT;
        }
        buf_.consume(buf_.size());
        cv_.notify_one();
        if (overflow) {
            fail("受信したフレームが処理しきれません");
            return;
        }
        read_next();
    }

    void write_next() {
        if (writing_ || outbox_.empty()) return;
        writing_ = true;
        ws_.async_write(net::buffer(outbox_.front().text),
                        beast::bind_front_handler(&Impl::on_write, this));
    }

    void on_write(beast::error_code ec, std::size_t) {
        writing_ = false;
        if (ec) {
            fail(describe(ec), close_code_of(ec));
            if (!outbox_.empty()) outbox_.pop_front();
            return;
        }
        if (outbox_.front().done) outbox_.front().done->set_value(std::string());
        outbox_.pop_front();
        write_next();
    }

    std::string describe(const beast::error_code& ec) const {
        if (ec == websocket::error::closed) {
            const auto& r = ws_.reason();
            return format("サーバーが接続を閉じました (code %d%s)", static_cast<int>(r.code),
                          r.reason.empty() ? std::string() : " " + std::string(r.reason.c_str()));
        }
        // On an open link Beast times out only when its keep-alive ping went unanswered.
        if (ec == beast::error::timeout) {
            return format("ping に %.0f 秒応答がありません", options_.ping_sec);
        }
        return ec.message();
    }

    int close_code_of(const beast::error_code& ec) const {
        return ec == websocket::error::closed ? static_cast<int>(ws_.reason().code) : 0;
    }

    void fail(const std::string& why, int code = 0) {
        {
            std::lock_guard l(mu_);
            if (!failed_) {
                failed_ = true;
                failure_ = why;
                close_code_ = code;
            }
        }
        cv_.notify_all();
        for (auto& out : outbox_) {
            if (out.done) out.done->set_value(why);
            out.done.reset();
        }
        // The frame being written stays until its handler runs: the write may still read it.
        while (outbox_.size() > (writing_ ? 1u : 0u)) outbox_.pop_back();
        close_socket();
    }

    // The link's end: Beast's timer goes too, or its next tick would keep the loop running.
    void close_socket() {
        ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        beast::error_code ignored;
        tcp_layer().socket().close(ignored);
    }

    Tcp& tcp_layer() { return beast::get_lowest_layer(ws_); }

    // Ends the event loop: a closing handshake when the link is still up (bounded by the
    // websocket's handshake limit, CLOSE_GRACE by now), else the socket goes at once.
    void shut() {
        net::post(ioc_, [this] {
            stopping_ = true;
            resolve_timer_.cancel();
            resolver_.cancel();
            if (open_ && is_open()) {
                ws_.async_close(websocket::close_code::normal,
                                [this](beast::error_code) { close_socket(); });
            } else {
                close_socket();
            }
        });
        guard_.reset();
        io_.join();
    }

    const GatewayOptions options_;
    Url url_;

    net::io_context ioc_{1};
    net::executor_work_guard<Executor> guard_{ioc_.get_executor()};
    ssl::context ctx_{ssl::context::tls_client};
    Resolver resolver_{ioc_};
    Timer resolve_timer_{ioc_};
    Ws ws_{ioc_, ctx_};
    std::thread io_;  // runs ioc_; started in the constructor, joined by shut()

    // Event-loop thread only.
    Clock::time_point deadline_{};
    bool resolve_timed_out_ = false;
    websocket::response_type upgrade_;
    bool open_ = false;
    bool stopping_ = false;
    beast::flat_buffer buf_;
    std::deque<Out> outbox_;
    bool writing_ = false;

    // The connect's outcome, set once by the event loop, waited for by connect().
    std::promise<GatewayStatus> connected_;

    // Shared between the event loop and the caller, under mu_.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> inbox_;
    bool failed_ = false;
    std::string failure_;
    int close_code_ = 0;
};

GatewayConnection::GatewayConnection() = default;
GatewayConnection::~GatewayConnection() { close(); }

GatewayStatus GatewayConnection::connect(const GatewayOptions& options) {
    close();
    impl_ = std::make_unique<Impl>(options);
    auto st = impl_->connect();
    if (!st) impl_.reset();
    return st;
}

GatewayStatus GatewayConnection::send(std::string_view text) {
    if (!impl_) return {false, "接続していません"};
    return impl_->send(text);
}

Received GatewayConnection::receive(double timeout_sec) {
    if (!impl_) return {Got::failed, {}, "接続していません"};
    return impl_->receive(timeout_sec);
}

void GatewayConnection::close() { impl_.reset(); }

Received next_frame(GatewayConnection& gw, double start, std::optional<double> time_limit) {
    for (;;) {
        double wait = 1.0;
        if (time_limit) {
            wait = *time_limit - (now_epoch() - start);
            if (wait <= 0) return {};
        }
        auto got = gw.receive(wait);
        if (got.got != Got::timeout) return got;
    }
}

bool GatewayConnection::is_open() const { return impl_ && impl_->is_open(); }

int GatewayConnection::close_code() const { return impl_ ? impl_->close_code() : 0; }

}  // namespace belnox::broker
