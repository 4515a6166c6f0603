#include "broker/gateway.hpp"

#include "common/endpoints.hpp"
#include "common/format.hpp"
#include "common/time.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include <wincrypt.h>
#include <windows.h>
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

#ifdef _WIN32
// OpenSSL does not read the Windows certificate store by itself.
void add_windows_roots(ssl::context& ctx) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    X509_STORE* x509_store = SSL_CTX_get_cert_store(ctx.native_handle());
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
        const unsigned char* der = c->pbCertEncoded;
        if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded))) {
            X509_STORE_add_cert(x509_store, x);
            X509_free(x);
        }
    }
    CertCloseStore(store, 0);
}
#endif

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

struct GatewayConnection::Impl {
    using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    net::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    std::unique_ptr<Ws> ws;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
    std::thread io;
    double write_limit = HANDSHAKE_SEC;

    // Shared between the event loop and the caller.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> inbox;
    bool failed = false;
    std::string failure;

    // Event-loop thread only.
    beast::flat_buffer buf;
    struct Out {
        std::string text;
        std::shared_ptr<std::promise<std::string>> done;
    };
    std::deque<Out> outbox;
    bool writing = false;
    bool stopping = false;
    net::steady_timer ping_timer{ioc};
    Clock::duration ping_every{};
    bool ping_in_flight = false;
    bool ping_unanswered = false;
    bool heard = false;

    ~Impl() { shut(); }

    // --- connecting (caller's thread, before the event loop starts) ---

    // Runs the loop until `done`; past the deadline, `cancel` aborts the step.
    template <class Cancel>
    bool run_step(const bool& done, Clock::time_point deadline, Cancel cancel) {
        while (!done) {
            ioc.restart();
            if (Clock::now() >= deadline) {
                cancel();
                while (!done) {
                    ioc.restart();
                    if (ioc.run_one_for(std::chrono::seconds(1)) == 0 && ioc.stopped()) break;
                }
                return false;
            }
            ioc.run_one_until(deadline);
        }
        return true;
    }

    GatewayStatus connect(const GatewayOptions& o) {
        auto url = parse_url(o.url);
        if (!url) return {false, format("配信の接続先が正しくありません: %r", o.url)};
        write_limit = o.handshake_sec;
        const std::string limit_text = format("時間切れ（%.0f秒）", o.handshake_sec);
        beast::error_code ec;
        ctx.set_verify_mode(ssl::verify_peer);
        ctx.set_default_verify_paths(ec);
#ifdef _WIN32
        add_windows_roots(ctx);
#endif
        if (!o.ca_file.empty()) {
            ctx.load_verify_file(o.ca_file, ec);
            if (ec)
                return {false, format("CAファイルが読めません: %s (%s)", o.ca_file, ec.message())};
        }
        ws = std::make_unique<Ws>(ioc, ctx);
        auto deadline = Clock::now() + seconds(o.handshake_sec);
        auto& lowest = beast::get_lowest_layer(*ws);
        auto fail_with = [&](const std::string& step, const beast::error_code& e, bool timed_out) {
            lowest.close();
            return GatewayStatus{
                false, format("%s: %s (%s:%s)", step, timed_out ? limit_text : e.message(),
                              url->host, url->port)};
        };

        tcp::resolver resolver(ioc);
        tcp::resolver::results_type endpoints;
        bool done = false;
        resolver.async_resolve(url->host, url->port,
                               [&](beast::error_code e, tcp::resolver::results_type r) {
                                   ec = e;
                                   endpoints = std::move(r);
                                   done = true;
                               });
        bool in_time = run_step(done, deadline, [&] { resolver.cancel(); });
        if (!in_time || ec) return fail_with("名前解決", ec, !in_time);

        done = false;
        lowest.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        in_time = run_step(done, deadline, [&] { lowest.close(); });
        if (!in_time || ec) return fail_with("接続", ec, !in_time);

        boost::system::error_code addr_ec;
        net::ip::make_address(url->host, addr_ec);
        if (addr_ec &&
            !SSL_set_tlsext_host_name(ws->next_layer().native_handle(), url->host.c_str())) {
            return fail_with("TLS",
                             beast::error_code(static_cast<int>(::ERR_get_error()),
                                               net::error::get_ssl_category()),
                             false);
        }
        ws->next_layer().set_verify_callback(ssl::host_name_verification(url->host));
        done = false;
        ws->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        in_time = run_step(done, deadline, [&] { lowest.close(); });
        if (!in_time || ec) return fail_with("TLS", ec, !in_time);

        std::string auth = "Bearer " + o.key;
        ws->set_option(websocket::stream_base::decorator(
            [auth](websocket::request_type& req) { req.set(http::field::authorization, auth); }));
        std::string host_header =
            url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
        if (url->port != "443") host_header += ":" + url->port;
        websocket::response_type res;
        done = false;
        ws->async_handshake(res, host_header, url->target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        in_time = run_step(done, deadline, [&] { lowest.close(); });
        if (!in_time) return fail_with("WebSocket", ec, true);
        if (ec == websocket::error::upgrade_declined) {
            lowest.close();
            return {false, format("WebSocket: HTTP %d で断られました (%s:%s)",
                                  static_cast<int>(res.result_int()), url->host, url->port)};
        }
        if (ec) return fail_with("WebSocket", ec, false);

        ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                ping_unanswered = false;
                heard = true;
            }
        });
        ping_every = seconds(o.ping_sec);
        ioc.restart();
        guard.emplace(ioc.get_executor());
        start_read();
        arm_ping();
        io = std::thread([this] { ioc.run(); });
        return {};
    }

    // --- the event loop ---

    void fail(const std::string& why) {
        {
            std::lock_guard l(mu);
            if (!failed) {
                failed = true;
                failure = why;
            }
        }
        cv.notify_all();
        ping_timer.cancel();
        for (auto& out : outbox) {
            if (out.done) out.done->set_value(why);
            out.done.reset();
        }
        // The frame being written stays until its handler runs: the write may still read it.
        while (outbox.size() > (writing ? 1u : 0u)) outbox.pop_back();
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
    }

    std::string describe(const beast::error_code& ec) {
        if (ec == websocket::error::closed) {
            const auto& r = ws->reason();
            return format("サーバーが接続を閉じました (code %d%s)", static_cast<int>(r.code),
                          r.reason.empty() ? std::string() : " " + std::string(r.reason.c_str()));
        }
        return ec.message();
    }

    void start_read() {
        ws->async_read(buf, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                fail(stopping ? std::string("切断しました") : describe(ec));
                return;
            }
            heard = true;
            bool overflow = false;
            {
                std::lock_guard l(mu);
                inbox.push_back(beast::buffers_to_string(buf.data()));
                overflow = inbox.size() > INBOX_LIMIT;
            }
            buf.consume(buf.size());
            cv.notify_one();
            if (overflow) {
                fail("受信したフレームが処理しきれません");
                return;
            }
            start_read();
        });
    }

    void arm_ping() {
        ping_timer.expires_after(ping_every);
        ping_timer.async_wait([this](beast::error_code ec) {
            if (ec || stopping) return;
            if (ping_unanswered && !heard) {
                fail(format("ping に %.0f 秒応答がありません",
                            std::chrono::duration<double>(ping_every).count()));
                return;
            }
            heard = false;
            if (!ping_in_flight) {
                ping_in_flight = true;
                ping_unanswered = true;
                ws->async_ping({}, [this](beast::error_code e) {
                    ping_in_flight = false;
                    if (e && !stopping) fail(describe(e));
                });
            }
            arm_ping();
        });
    }

    void write_next() {
        if (writing || outbox.empty()) return;
        writing = true;
        ws->text(true);
        ws->async_write(net::buffer(outbox.front().text),
                        [this](beast::error_code ec, std::size_t) {
                            writing = false;
                            if (ec) {
                                fail(describe(ec));
                                if (!outbox.empty()) outbox.pop_front();
                                return;
                            }
                            if (outbox.front().done) outbox.front().done->set_value(std::string());
                            outbox.pop_front();
                            write_next();
                        });
    }

    GatewayStatus send(std::string_view text) {
        {
            std::lock_guard l(mu);
            if (failed) return {false, failure};
        }
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        net::post(ioc, [this, t = std::string(text), done] {
            {
                std::lock_guard l(mu);
                if (failed) {
                    done->set_value(failure);
                    return;
                }
            }
            outbox.push_back({t, done});
            write_next();
        });
        if (result.wait_for(seconds(write_limit)) != std::future_status::ready) {
            std::string why = format("送信が時間切れ（%.0f秒）", write_limit);
            net::post(ioc, [this, why] { fail(why); });
            return {false, why};
        }
        std::string err = result.get();
        if (!err.empty()) return {false, err};
        return {};
    }

    Received receive(double timeout_sec) {
        std::unique_lock l(mu);
        cv.wait_for(l, seconds(std::max(0.0, timeout_sec)),
                    [this] { return !inbox.empty() || failed; });
        Received r;
        if (!inbox.empty()) {
            r.got = Got::frame;
            r.text = std::move(inbox.front());
            inbox.pop_front();
        } else if (failed) {
            r.got = Got::failed;
            r.error = failure;
        }
        return r;
    }

    // Ends the event loop: a closing handshake when the link is still up, bounded by a
    // grace timer that drops the socket.
    void shut() {
        if (!io.joinable()) return;
        net::post(ioc, [this] {
            stopping = true;
            ping_timer.cancel();
            bool up;
            {
                std::lock_guard l(mu);
                up = !failed;
            }
            if (up) {
                auto grace = std::make_shared<net::steady_timer>(ioc, CLOSE_GRACE);
                grace->async_wait([this, grace](beast::error_code) {
                    beast::error_code ignored;
                    beast::get_lowest_layer(*ws).socket().close(ignored);
                });
                ws->async_close(websocket::close_code::normal, [this, grace](beast::error_code) {
                    grace->cancel();
                    beast::error_code ignored;
                    beast::get_lowest_layer(*ws).socket().close(ignored);
                });
            } else {
                beast::error_code ignored;
                beast::get_lowest_layer(*ws).socket().close(ignored);
            }
        });
        guard.reset();
        io.join();
    }
};

GatewayConnection::GatewayConnection() = default;
GatewayConnection::~GatewayConnection() { close(); }

GatewayStatus GatewayConnection::connect(const GatewayOptions& options) {
    close();
    impl_ = std::make_unique<Impl>();
    auto st = impl_->connect(options);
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

bool GatewayConnection::is_open() const {
    if (!impl_) return false;
    std::lock_guard l(impl_->mu);
    return !impl_->failed;
}

}  // namespace belnox::broker
