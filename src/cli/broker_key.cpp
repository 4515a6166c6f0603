#include "cli/broker_key.hpp"

#include <iostream>

#include "broker/to_api.hpp"

namespace belnox::cli {

std::optional<std::string> broker_key() {
    try {
        return broker::load_key();
    } catch (const broker::ToApiError& e) {
        std::cout << e.what() << std::endl;
        return std::nullopt;
    }
}

}  // namespace belnox::cli
