/*
 * Names, for the user, what kind of entry a path is when it is not a plain file, looking at the
 * entry itself and never at a link's target.
 */
#include "platform/regular_file.hpp"

#include <system_error>

namespace belnox::platform {

std::string odd_kind(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    // An entry that cannot be asked about is reported as nothing odd, an empty text.
    if (ec) return {};
    switch (st.type()) {
        case fs::file_type::regular:
        case fs::file_type::not_found:
        case fs::file_type::none:
            return {};
        case fs::file_type::directory:
            return "フォルダ";
        case fs::file_type::symlink:
            return "リンク";
        case fs::file_type::fifo:
            return "FIFO";
        case fs::file_type::socket:
            return "ソケット";
        case fs::file_type::block:
        case fs::file_type::character:
            return "デバイス";
        default:
            return "普通のファイルではない物";
    }
}

}  // namespace belnox::platform
