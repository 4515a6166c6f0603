/*
 * Name helpers shared by both process readers: the part after the last slash or backslash, and the
 * lower-case ASCII form that names are compared in.
 */
#include "platform/processes.hpp"

#include "common/text.hpp"

namespace belnox::platform {

std::string image_name(std::string_view path) {
    auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string wanted_image(std::string_view image) {
    std::string ascii;
    for (char c : image)
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    return lower_ascii(ascii);
}

}  // namespace belnox::platform
