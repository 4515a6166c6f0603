#pragma once
// The API key of the broker tools (trades, barrier): TOAPI_KEY or toapi_key.txt. Prints
// why there is none and gives absent then.

#include <optional>
#include <string>

namespace belnox::cli {

std::optional<std::string> broker_key();

}  // namespace belnox::cli
