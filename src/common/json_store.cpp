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

std::optional<ordered_json> read_json(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    std::string_view body = *text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto doc = ordered_json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

}  // namespace belnox
