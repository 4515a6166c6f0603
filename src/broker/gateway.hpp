#pragma once
// One TLS WebSocket connection to the broker's gateway, shared by every stream reader.
// The connection runs its own event loop on a thread of its own, so pings go out every
// 20 s and incoming frames are taken off the wire however long the caller takes between
// receives. Failures are returned, never thrown. The simulator's tests drive the gateway
// through this same class.
//
//   GatewayConnection gw;
//   if (auto st = gw.connect(gateway_options("practice", key)); !st) log(st.error);
//   gw.send(subscribe_frame(1, "contracts"));
//   auto got = gw.receive(0.5);   // frame, timeout or failed

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace belnox::broker {

inline constexpr double HANDSHAKE_SEC = 20.0;
inline constexpr double PING_SEC = 20.0;

struct GatewayOptions {
    std::string url;             // wss://host[:port]/v1/ws
    std::string key;             // sent as "Authorization: Bearer <key>" at the handshake
    bool send_empty_key = true;  // false: an empty key sends no Authorization header
    std::string ca_file;         // extra trust anchor; certificate and host-name checks stay on
    double handshake_sec = HANDSHAKE_SEC;  // whole connect: resolve, TCP, TLS, upgrade
    double ping_sec = PING_SEC;            // a ping unanswered for this long ends the link
};

// Options for an environment ("practice" or "live") from the endpoint settings.
GatewayOptions gateway_options(std::string_view env, std::string key);

struct GatewayStatus {
    bool ok = true;
    std::string error;  // why not, when !ok
    explicit operator bool() const { return ok; }
};

enum class Got { frame, timeout, failed };

struct Received {
    Got got = Got::timeout;
    std::string text;   // the frame, when got == frame
    std::string error;  // why the connection ended, when got == failed
};

class GatewayConnection {
public:
    GatewayConnection();
    ~GatewayConnection();  // closes
    GatewayConnection(const GatewayConnection&) = delete;
    GatewayConnection& operator=(const GatewayConnection&) = delete;

    // Closes any earlier connection first.
    [[nodiscard]] GatewayStatus connect(const GatewayOptions& options);
    // Sends one text frame; waits until it is written (at most the handshake limit).
    [[nodiscard]] GatewayStatus send(std::string_view text);
    // The next frame, waiting at most timeout_sec. Frames that arrived before a failure
    // are handed out first.
    [[nodiscard]] Received receive(double timeout_sec);
    // Closing handshake (bounded to a few seconds), then the socket. Safe to call twice.
    void close();
    bool is_open() const;
    // The code of the server's close frame once the server has closed the link; 0 while it
    // is open, after a drop without a close frame, or when not connected.
    int close_code() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The next frame for a reader that runs until `time_limit` seconds after `start` (epoch
// seconds), or without end when no limit is given. Got::timeout means the limit passed.
[[nodiscard]] Received next_frame(GatewayConnection& gw, double start,
                                  std::optional<double> time_limit);

}  // namespace belnox::broker
