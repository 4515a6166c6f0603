/*
 * Rewrites each %r in a format into '%s', then formats through fmt's vsprintf, so every other
 * conversion keeps its printf meaning.
 */
#include "common/format.hpp"

namespace belnox {

std::string expand_r(std::string_view fmt) {
    std::string out;
    out.reserve(fmt.size() + 4);
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            // Copying %% as a pair keeps "%%r" a literal %r, not a quoted value.
            if (fmt[i + 1] == '%') {
                out += "%%";
                ++i;
                continue;
            }
            if (fmt[i + 1] == 'r') {
                out += "'%s'";
                ++i;
                continue;
            }
        }
        out += fmt[i];
    }
    return out;
}

std::string vformat(std::string_view fmt, fmt::printf_args args) {
    return fmt::vsprintf(expand_r(fmt), args);
}

}  // namespace belnox
