#pragma once
// Small, plain clients of the simulator for its tests and benchmarks: REST over libcurl
// with one kept-open connection, and the gateway over a Beast TLS WebSocket. Both check
// the certificate fully (chain against the CA file, address or host name), as the real
// broker clients do. Not the product's broker client; nothing in the bridge uses these.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belnox::sim {

class RestClient {
public:
    struct Response {
        long status = 0;  // HTTP status; 0 when no answer arrived
        std::string body;
        nlohmann::json json;       // parsed body (discarded value when not JSON)
        std::string error;         // transport failure, else empty
        long new_connections = 0;  // connections opened for this call (0: the kept one reused)
    };

    RestClient(std::string base, std::string ca_file, double timeout = 10.0);
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    // POST base + path with the broker's headers (Bearer key, JSON, keep-alive). An empty
    // key sends no Authorization header.
    Response post(const std::string& path, const std::string& key, const std::string& body = {});
    Response get(const std::string& path, const std::string& key = {});

private:
    Response perform(const std::string& method, const std::string& path, const std::string& key,
                     const std::string& body);
    std::string base_, ca_file_;
    double timeout_;
    void* curl_ = nullptr;
};

class GatewayClient {
public:
    GatewayClient();
    ~GatewayClient();
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;

    // Opens wss://host:port/path with "Authorization: Bearer <key>" (no header for an empty
    // key). Empty on success, else the failure.
    std::string connect(const std::string& url, const std::string& key, const std::string& ca_file,
                        double timeout = 10.0);
    std::string send(const nlohmann::json& frame);
    std::string send_text(const std::string& text);

    // The next frame, waiting at most `timeout` seconds; absent on time-out or when closed.
    std::optional<nlohmann::json> read(double timeout = 10.0);
    // Frames until one satisfies `pred` (that one is returned); every frame read, the match
    // included, is appended to `seen` when given. Absent when time runs out or it closes.
    std::optional<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& pred,
                                             double timeout = 10.0,
                                             std::vector<nlohmann::json>* seen = nullptr);
    // Sends a ping and waits for the pong; false when none came in time.
    bool ping(double timeout = 10.0);
    // Waits until the server closes or drops the connection.
    bool wait_closed(double timeout = 10.0);

    bool closed() const;
    int close_code() const;     // the server's close code; 0 when none was received
    std::string error() const;  // why reading ended
    long long frames_received() const;
    void close();  // normal close from our side

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace belnox::sim
