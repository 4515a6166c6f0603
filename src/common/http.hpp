#pragma once
// One-shot HTTPS requests for the side channels (Discord, Telegram, the update feed).
// Certificate and host checks always on; ca_file only adds a trusted root. The broker's
// REST client keeps its own per-thread connection and does not use this.

#include <string>
#include <vector>

namespace belnox {

struct HttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    double timeout = 8.0;              // seconds, whole request
    std::string ca_file;
    long long max_bytes = 0;  // 0 = no limit on the response body
};

struct HttpReply {
    long status = 0;  // 0 when no HTTP answer arrived
    std::string body;
    std::string error;  // transport failure (connection, TLS, time-out), else empty
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

HttpReply http_request(const HttpRequest& req);

}  // namespace belnox
