#pragma once
// Telegram Bot API sendMessage.

#include "notify/discord.hpp"

#include <string>

namespace belnox::notify {

SendResult send_telegram(const std::string& token, const std::string& chat_id,
                         const std::string& text, double timeout = 8.0);

}  // namespace belnox::notify
