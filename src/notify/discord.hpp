#pragma once
// Discord webhooks: recognising an address and posting one message (embed or plain).

#include <string>
#include <string_view>
#include <utility>

namespace belnox::notify {

inline constexpr std::size_t DISCORD_LIMIT = 1900;
inline constexpr int COLOR_DEFAULT = 8557998;

// https:// + Discord's current or former host + /api/webhooks/
bool looks_like_discord(std::string_view url);
// The same test with the current host only (the connection check is stricter).
bool looks_like_current_discord(std::string_view url);
// "https://discord.com/api/webhooks/" — the beginning a pasted address must have.
std::string discord_prefix();

struct SendResult {
    bool ok = false;
    std::string why;
    long status = 0;  // the HTTP status of the reply; 0 when no reply came at all
};

// With a title: one embed (title ≤ 250, description ≤ 1900, colour, footer ≤ 200 when
// given). Without a title: plain content ≤ 1900. Never throws.
SendResult send_discord(const std::string& url, const std::string& text,
                        const std::string& title = {}, int color = COLOR_DEFAULT,
                        double timeout = 8.0, const std::string& foot = {});

// First n code points of a UTF-8 text.
std::string cut(std::string_view text, std::size_t n);

}  // namespace belnox::notify
