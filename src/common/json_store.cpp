/*
 * Saves and loads the program's JSON stores: json_text fixes the layout, write_json_atomic saves
 * through the .part-and-rename writer, and read_json tells an absent file from one present but
 * unusable, through StoreRead.
 */
#include "common/json_store.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

#include "common/files.hpp"

namespace belnox {

std::string json_text(const ordered_json& doc) {
    // Replace keeps a store writable even when a text slipped in with broken UTF-8.
    return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool write_json_atomic(const std::filesystem::path& path, const ordered_json& doc) {
    return write_file_atomic(path, json_text(doc));
}

std::optional<ordered_json> read_json(const std::filesystem::path& path, StoreRead& read) {
    namespace fs = std::filesystem;
    read = {};
    std::error_code ec;
    // With an error code, status never throws: an absent path yields not_found, and other failures
    // yield none.
    const auto type = fs::status(path, ec).type();
    if (type == fs::file_type::not_found) {
        read.missing = true;
        return std::nullopt;
    }
    if (type == fs::file_type::directory) {
        read.why = "ファイルの場所にフォルダがあります";
        return std::nullopt;
    }
    if (type == fs::file_type::none || type == fs::file_type::unknown) {
        read.why = "ファイルを調べられません";
        return std::nullopt;
    }
    auto text = read_file(path);
    if (!text) {
        read.why = "ファイルを開けません（権限がないか、ほかのプログラムが使っています）";
        return std::nullopt;
    }
    std::string_view body = *text;
    // A leading UTF-8 byte order mark is skipped so that a store saved by an editor still parses.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing.
    auto doc = ordered_json::parse(body, nullptr, false);
    if (doc.is_discarded()) {
        read.why = "JSON として読めません（書きかけか、手で直したときの誤りかもしれません）";
        return std::nullopt;
    }
    return doc;
}

std::optional<ordered_json> read_json(const std::filesystem::path& path) {
    StoreRead ignored;
    return read_json(path, ignored);
}

}  // namespace belnox
