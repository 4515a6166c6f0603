/*
 * Posts one text to a Telegram chat through the Bot API sendMessage method. The text is cut to
 * 4000 code points, and the outcome is returned as a SendResult.
 */
#include "notify/telegram.hpp"

#include "common/endpoints.hpp"
#include "common/format.hpp"
#include "common/http.hpp"

#include <nlohmann/json.hpp>

namespace belnox::notify {

SendResult send_telegram(const std::string& token, const std::string& chat_id,
                         const std::string& text, double timeout) {
    if (token.empty() || chat_id.empty()) return {false, "トークンか相手IDが空です"};
    auto ep = endpoints();
    // chat_id is sent as a JSON string, even when it holds only digits.
    nlohmann::json body = {{"chat_id", chat_id}, {"text", cut(text, 4000)}};
    HttpRequest req;
    req.method = "POST";
    req.url = ep.telegram_api + "/bot" + token + "/sendMessage";
    req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    req.headers = {"Content-Type: application/json"};
    req.timeout = timeout;
    req.ca_file = ep.ca_file;
    req.max_bytes = 1 << 20;
    HttpReply r = http_request(req);
    // Success is whatever HttpReply::ok() decides. The status field of the result is left at 0.
    if (r.ok()) return {true, format("HTTP %d", r.status)};
    // The address holds the bot token, so only the status or the transport error is told.
    return {false, format("★送れません: %s", r.status ? format("HTTP %d", r.status) : r.error)};
}

}  // namespace belnox::notify
