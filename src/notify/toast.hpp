#pragma once
// Windows toast through PowerShell. The script is built here (pure, tested everywhere);
// starting PowerShell is the platform seam toast_shell.

#include "notify/discord.hpp"

#include <string>
#include <string_view>

namespace belnox::notify {

inline constexpr std::string_view TOAST_APP_ID = "KAVO 自動発注ブリッジ";

// A PowerShell single-quoted literal: every character PowerShell takes for a single quote
// (' and U+2018..U+201B) is doubled, so no text can end the literal early.
std::string ps_literal(std::string_view text);
std::string toast_script(std::string_view title, std::string_view body);
// Base64 of the script's UTF-16LE bytes, as -EncodedCommand wants it.
std::string encoded_command(std::string_view script);

SendResult send_toast(const std::string& title, const std::string& body, double timeout = 12.0);

}  // namespace belnox::notify
