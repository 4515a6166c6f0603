#pragma once
#include <string>

#include "decision/settings.hpp"

namespace belnox::testing {

// A text setting value: a bare string literal would convert to the bool alternative.
inline decision::Value txt(const char* s) { return decision::Value{std::string(s)}; }

}  // namespace belnox::testing
