/*
 * Recognises Discord webhook addresses by the hosts in the endpoint settings, and posts one
 * message to such an address. send_discord trims and checks the address, then builds either one
 * embed or plain content, with each text cut to a code-point limit. It posts the JSON through the
 * shared HTTP helper to the address post_address picks, and turns the reply status into a
 * SendResult with a readable reason. The first host in the list counts as the current one.
 */
#include "notify/discord.hpp"

#include "common/endpoints.hpp"
#include "common/format.hpp"
#include "common/http.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

namespace belnox::notify {
namespace {

// The host is followed directly by the path, so an address with a port or a longer host name does
// not match.
bool has_prefix_for(std::string_view url, const std::string& host) {
    return starts_with(url, "https://" + host + "/api/webhooks/");
}

// Where to post: the webhook itself, or the same path below discord_base when the
// endpoint settings point Discord elsewhere (tests).
std::string post_address(const std::string& url, const Endpoints& ep) {
    if (ep.discord_base.empty()) return url;
    auto path = url.find("/api/webhooks/");
    return ep.discord_base + url.substr(path);
}

}  // namespace

std::string cut(std::string_view text, std::size_t n) {
    // Counting code points rather than bytes means a cut never splits a multi-byte character.
    auto u = to_u32(text);
    if (u.size() <= n) return std::string(text);
    return to_utf8(std::u32string_view(u).substr(0, n));
}

bool looks_like_discord(std::string_view url) {
    std::string t = trim(url);
    for (const auto& host : endpoints().discord_hosts)
        if (has_prefix_for(t, host)) return true;
    return false;
}

bool looks_like_current_discord(std::string_view url) {
    auto hosts = endpoints().discord_hosts;
    return !hosts.empty() && has_prefix_for(trim(url), hosts.front());
}

std::string discord_prefix() {
    auto hosts = endpoints().discord_hosts;
    return "https://" + (hosts.empty() ? std::string("discord.com") : hosts.front()) +
           "/api/webhooks/";
}

SendResult send_discord(const std::string& raw_url, const std::string& text,
                        const std::string& title, int color, double timeout,
                        const std::string& foot) {
    std::string url = trim(raw_url);
    if (url.empty()) return {false, "URLが空です"};
    if (!looks_like_discord(url))
        return {false, "★Discord の Webhook URL ではないようです（" + discord_prefix() + "…の形）"};

    nlohmann::json body;
    if (!title.empty()) {
        nlohmann::json embed = {{"title", cut(title, 250)},
                                {"description", cut(text, DISCORD_LIMIT)},
                                {"color", color ? color : COLOR_DEFAULT}};
        if (!foot.empty()) embed["footer"] = {{"text", cut(foot, 200)}};
        body["embeds"] = nlohmann::json::array({embed});
    } else {
        body["content"] = cut(text, DISCORD_LIMIT);
    }
    auto ep = endpoints();
    HttpRequest req;
    req.method = "POST";
    req.url = post_address(url, ep);
    // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
    req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    req.headers = {"Content-Type: application/json", "User-Agent: KAVO-AutoBridge/1.0"};
    req.timeout = timeout;
    req.ca_file = ep.ca_file;
    req.max_bytes = 1 << 20;
    HttpReply r = http_request(req);
    // A transport error is reported as such only when no status came back.
    if (!r.error.empty() && r.status == 0) return {false, format("★送れません: %s", r.error)};
    if (r.status >= 200 && r.status < 300) return {true, format("HTTP %d", r.status), r.status};
    if (r.status == 401 || r.status == 404)
        return {false,
                format("★このWebhookは使えません（HTTP %d）。消されたURLか、貼り間違いです %s",
                       r.status, cut(r.body, 200)),
                r.status};
    if (r.status == 429) return {false, "★送りすぎです（HTTP 429）。間隔をあけます", r.status};
    return {false, format("HTTP %d %s", r.status, cut(r.body, 200)), r.status};
}

}  // namespace belnox::notify
