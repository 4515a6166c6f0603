#pragma once
// One-shot HTTPS requests for the side channels (Discord, Telegram, the update feed and
// download). Certificate and host checks always on, against the system's own certificate
// store (trust_system_store, shared with the broker's clients); ca_file adds a trusted root.
// Plain http:// is sent only to a loopback address (the simulator, tests), never further.

#include <filesystem>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace belnox {

struct HttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    double timeout = 8.0;              // seconds, whole request; 0: no limit on the whole
    // Seconds below STALL_BYTES_PER_SEC after which a transfer is given up (0: off): the
    // limit for large downloads on slow lines, where a limit on the whole would never pass.
    double stall = 0;
    std::string ca_file;
    long long max_bytes = 0;  // 0 = no limit on the response body
    // The body goes to this file instead of the reply. With resume_from, only the bytes from
    // there on are asked for and appended; a server that sends the whole again starts the
    // file afresh.
    std::filesystem::path to_file;
    long long resume_from = 0;
};
inline constexpr long STALL_BYTES_PER_SEC = 1024;

struct HttpReply {
    long status = 0;  // 0 when no HTTP answer arrived
    std::string body;
    std::string error;  // transport failure (connection, TLS, time-out), else empty
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

HttpReply http_request(const HttpRequest& req);

// Every TLS client of the program trusts the same roots: the system's certificate store
// (on Windows its own store, not a bundle file), plus ca_file when one is given. The curl
// handle form is for curl easy handles (void* keeps curl out of this header).
void trust_system_store(void* curl_handle, const std::string& ca_file);
// The same for an OpenSSL context (the gateway's WebSocket); false when ca_file cannot be read.
bool trust_system_store(ssl_ctx_st* context, const std::string& ca_file);

}  // namespace belnox
