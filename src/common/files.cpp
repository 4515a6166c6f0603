#include "common/files.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace belnox {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read straight into the text, made as large as the file at once (a record file is tens
    // of megabytes); the size is only a hint, as the file may grow meanwhile.
    std::string out;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) out.reserve(static_cast<std::size_t>(size));
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        out.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return out;
}

std::optional<double> file_mtime(const std::filesystem::path& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

namespace {

// Hands what the stream holds to the system and, with to_disk, waits until it is on the disk.
bool flush_stream(std::FILE* f, bool to_disk) {
    if (std::fflush(f) != 0) return false;
    if (!to_disk) return true;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return ::fsync(fileno(f)) == 0;
#endif
}

}  // namespace

bool write_whole(const std::filesystem::path& path, std::string_view bytes, bool to_disk) {
    std::FILE* f = open_file(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = flush_stream(f, to_disk) && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool to_disk) {
    namespace fs = std::filesystem;
    fs::path part = path;
    part += ".part";
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (!write_whole(part, bytes, to_disk)) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

std::optional<std::string> append_whole(const std::filesystem::path& path, std::string_view bytes,
                                        std::string_view line_end) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) size = 0;  // missing: appending creates it
    std::string whole;
    if (size > 0 && !line_end.empty()) {
        // Cut off (by a crash of its writer, or another program): the next line starts on
        // a line of its own.
        if (std::FILE* r = open_file(path, "rb")) {
            char last = '\n';
            if (std::fseek(r, -1, SEEK_END) == 0 && std::fread(&last, 1, 1, r) == 1 && last != '\n')
                whole = line_end;
            std::fclose(r);
        }
    }
    whole.append(bytes);
    std::FILE* f = open_file(path, "ab");
    if (!f) return std::string(std::strerror(errno));
    errno = 0;
    bool ok = std::fwrite(whole.data(), 1, whole.size(), f) == whole.size();
    ok = flush_stream(f, false) && ok;
    int err = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!err) err = errno;
    if (ok) return std::nullopt;
    // Nothing of it may stay.
    fs::resize_file(path, size, ec);
    return std::string(err ? std::strerror(err) : "書き込めませんでした");
}

bool flush_to_disk(const std::filesystem::path& path) {
    std::FILE* f = open_file(path, "ab");
    if (!f) return false;
    bool ok = flush_stream(f, true);
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::optional<std::string> move_into(const std::filesystem::path& file,
                                     const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::rename(file, folder / file.filename(), ec);
    if (!ec) return std::nullopt;
    const std::string why = ec.message();
    fs::remove(file, ec);
    if (!ec) return std::nullopt;  // gone: deleted, or already taken away
    return why;
}

}  // namespace belnox
