/*
 * Moves a staged release into the program folder under a switch record, so that a crash at any
 * point leaves enough on disk to finish or undo the switch. begin writes the record, each file's
 * had flag taken from the folder at that moment, before any file moves; move_in then takes each
 * file from the stage's new side to its place, setting the file it replaces aside on the old side;
 * end_switch deletes the record and then the stage. undo_switch and finish_interrupted read the
 * record back and act on each file by which of new, old and destination still exist, so every step
 * can be repeated after a cut.
 */
#include "local/update_switch.hpp"

#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace belnox::local::updates {
namespace fs = std::filesystem;
namespace {

// What the switch record holds: the release version, each file with its had flag, and whether an
// undo has begun.
struct Record {
    std::string version;
    std::vector<StagedFile> files;
    bool undo = false;
};

fs::path record_path(const fs::path& root) { return root / fs::u8path(SWITCH_FILE); }

// Empty segments are dropped, so "a//b" and "a/b/" name the same path as "a/b"; each segment is
// read as UTF-8.
fs::path joined(fs::path at, std::string_view name) {
    for (const auto& part : split(name, '/'))
        if (!part.empty()) at /= fs::u8path(part);
    return at;
}

// symlink_status does not follow links, so a dangling link still counts as present; an error other
// than not found also counts as present.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Parent folders are created first for files in new subfolders; only the rename decides the
// result, since a failed create shows up as a failed rename.
bool move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    return !ec;
}

// On the disk before the first file moves: a power cut after it leaves a switch the next
// start can finish or undo.
bool write_record(const fs::path& root, const Record& r) {
    // The record is replaced atomically, so a reader sees either the old record or the whole new
    // one.
    ordered_json files = ordered_json::array();
    for (const auto& f : r.files) files.push_back({{"name", f.name}, {"had", f.had}});
    ordered_json doc{{"version", r.version}, {"undo", r.undo}, {"files", files}};
    return write_file_atomic(record_path(root), json_text(doc), true);
}

// Any missing or mistyped member makes the whole record unreadable, which finish_interrupted
// treats apart from no record at all; a missing undo member reads as false.
std::optional<Record> read_record(const fs::path& root) {
    auto doc = read_json(record_path(root));
    if (!doc || !doc->is_object()) return std::nullopt;
    Record r;
    auto version = doc->find("version");
    auto undo = doc->find("undo");
    auto files = doc->find("files");
    if (version == doc->end() || !version->is_string() || files == doc->end() || !files->is_array())
        return std::nullopt;
    r.version = version->get<std::string>();
    r.undo = undo != doc->end() && undo->is_boolean() && undo->get<bool>();
    for (const auto& f : *files) {
        auto name = f.find("name");
        auto had = f.find("had");
        if (!f.is_object() || name == f.end() || !name->is_string() || had == f.end() ||
            !had->is_boolean())
            return std::nullopt;
        r.files.push_back({name->get<std::string>(), had->get<bool>()});
    }
    return r;
}

std::optional<std::vector<StagedFile>> begin(const fs::path& root,
                                             const std::vector<StagedFile>& files,
                                             const std::string& version) {
    Record r{version, files, false};
    // had is taken from the folder now, whatever the caller passed, because move_in and
    // undo_switch rely on it to tell replaced files from added ones.
    for (auto& f : r.files) f.had = present(in_root(root, f.name));
    if (!write_record(root, r)) return std::nullopt;
    return r.files;
}

}  // namespace

// side picks the subfolder under STAGE_DIR; the name is joined as it is in the root, so a file
// keeps its relative path on both sides.
fs::path staged_path(const fs::path& root, std::string_view side, std::string_view name) {
    return joined(root / fs::u8path(STAGE_DIR) / fs::u8path(side), name);
}

fs::path in_root(const fs::path& root, std::string_view name) { return joined(root, name); }

bool begin_switch(const fs::path& root, const std::vector<StagedFile>& files,
                  const std::string& version) {
    return begin(root, files, version).has_value();
}

bool move_in(const fs::path& root, const StagedFile& file) {
    const fs::path dest = in_root(root, file.name);
    const fs::path fresh = staged_path(root, "new", file.name);
    const fs::path old = staged_path(root, "old", file.name);
    // A second call for the same file therefore succeeds without moving anything.
    if (!present(fresh)) return present(dest);  // moved in before the switch was cut off
    if (present(dest)) {
        // Only the file the record saw there may be set aside, and only once.
        if (!file.had || present(old) || !move(dest, old)) return false;
    }
    return move(fresh, dest);
}

// Files are put back in the reverse of the order they were moved in.
bool undo_switch(const fs::path& root) {
    auto r = read_record(root);
    if (!r) return false;
    if (!r->undo) {
        r->undo = true;
        if (!write_record(root, *r)) return false;
    }
    bool ok = true;
    for (auto it = r->files.rbegin(); it != r->files.rend(); ++it) {
        const fs::path dest = in_root(root, it->name);
        const fs::path fresh = staged_path(root, "new", it->name);
        const fs::path old = staged_path(root, "old", it->name);
        std::error_code ec;
        // A replaced file is on the old side only if move_in set it aside; the staged new copy
        // stays where it is.
        if (it->had) {
            if (!present(old)) continue;  // never set aside: dest is still the old file
            if (present(dest)) fs::remove(dest, ec);
            ok = move(old, dest) && ok;
        } else if (!present(fresh) && present(dest)) {
            ok = fs::remove(dest, ec) && ok;  // added by the update
        }
    }
    // When anything failed, the record stays, still marked undo, so the next start tries the undo
    // again.
    if (ok) end_switch(root);
    return ok;
}

// The record goes first, so a stage left over from here is removed at the next start as one that
// never switched.
void end_switch(const fs::path& root) {
    std::error_code ec;
    fs::remove(record_path(root), ec);
    // A running program file set aside (Windows) stays until a later start.
    fs::remove_all(root / fs::u8path(STAGE_DIR), ec);
}

// When the record cannot be written, nothing has moved yet, so end_switch only clears the stage.
// The first file that cannot be moved in stops the loop and undoes every file, including those not
// yet reached.
Switched switch_over(const fs::path& root, const std::vector<StagedFile>& files,
                     const std::string& version) {
    auto recorded = begin(root, files, version);
    if (!recorded) {
        end_switch(root);
        return {false, "切り替えの記録を書けません（何も変えていません）"};
    }
    for (const auto& f : *recorded) {
        if (move_in(root, f)) continue;
        if (undo_switch(root))
            return {false, format("%s を入れ替えられないため、すべて元に戻しました", f.name)};
        return {false, format("%s を入れ替えられず、元に戻すこともできませんでした"
                              "（次の起動でもう一度戻します）",
                              f.name)};
    }
    end_switch(root);
    return {true, {}};
}

// Returns an empty result when there was neither a record nor anything else to do. A switch
// already marked undo is never finished, only undone again; a finish that fails part way falls
// through to an undo.
Resumed finish_interrupted(const fs::path& root) {
    auto r = read_record(root);
    if (!r) {
        // A record that exists but cannot be read leaves both it and the stage in place.
        if (present(record_path(root)))
            return {false, {}, "★更新の切り替えの記録が読めません。フォルダはそのままにしています"};
        std::error_code ec;
        fs::remove_all(root / fs::u8path(STAGE_DIR), ec);  // an install that never switched
        return {};
    }
    if (!r->undo) {
        bool all = true;
        for (const auto& f : r->files) all = all && move_in(root, f);
        if (all) {
            end_switch(root);
            return {true, r->version,
                    format("中断されていた更新を最後まで入れました（版 %s）", r->version)};
        }
    }
    if (undo_switch(root))
        return {false, r->version,
                format("中断されていた更新（版 %s）を取り消し、元の版に戻しました", r->version)};
    return {
        false, r->version,
        format("★中断されていた更新（版 %s）を戻せません。次の起動でもう一度試します", r->version)};
}

}  // namespace belnox::local::updates
