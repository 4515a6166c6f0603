#pragma once
// Short rule construction for the intake tests.

#include "intake/rules.hpp"

#include <string>

namespace belnox::intake {

inline AltRule make_rule(std::string name, std::string match = {}, std::string duration = "15S",
                         std::string regex = {}) {
    AltRule r;
    r.name = std::move(name);
    r.match = std::move(match);
    r.duration = std::move(duration);
    r.regex = std::move(regex);
    return r;
}

}  // namespace belnox::intake
