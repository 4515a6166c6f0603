/*
 * Locates MetaTrader 4 data folders and decodes the text files and window titles they produce.
 * decode_text chooses a decoding from a byte order mark or from UTF-8 validity, and otherwise
 * replaces each non-ASCII byte. signal_lines builds on decode_text, splits the result into lines
 * and masks control characters through visible. list_terminals walks the terminal root, names each
 * folder from origin.txt via terminal_name, and orders the folders by the Indicators folder's
 * modification time. The remaining functions are stateless string checks on file names, window
 * classes and titles.
 */
#include "intake/mt4.hpp"

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "platform/appdata.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <system_error>

namespace belnox::intake::mt4 {
namespace fs = std::filesystem;
namespace {

// UTF-16 after its byte order mark; unpaired surrogates and an odd last byte become U+FFFD.
std::u32string utf16(std::string_view bytes, bool big_endian) {
    std::u32string out;
    // Reads the two bytes at i as one UTF-16 unit; the loop conditions keep i + 1 inside bytes.
    auto unit = [&](std::size_t i) {
        auto first = static_cast<unsigned char>(bytes[i]);
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(big_endian ? (first << 8) | second : first | (second << 8));
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t u = unit(i);
        i += 2;
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. If the next unit is not low, i is left on it, so it is read again as a
        // unit of its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            char16_t lo = unit(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate that reaches this line is unpaired: either a lone low surrogate or a high
        // one with no low after it.
        out.push_back(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : char32_t(u));
    }
    // An odd byte count leaves one byte unread, which is shown as one U+FFFD.
    if (i < bytes.size()) out.push_back(U'\uFFFD');
    return out;
}

bool valid_utf8(std::string_view bytes) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    auto left = static_cast<utf8proc_ssize_t>(bytes.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        // utf8proc_iterate returns a negative error code on a bad or cut sequence; empty input
        // counts as valid.
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// A control character as it may stand in a signal's line: a tab is a blank, the others are
// shown as U+FFFD (line ends were taken out before).
char32_t visible(char32_t c) {
    if (c == U'\t') return U' ';
    // Covers the C0 controls, DEL and the C1 range 0x80 to 0x9F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return U'\uFFFD';
    return c;
}

double mtime(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    // An unreadable time counts as 0.0, which sorts that terminal after every folder with a real
    // time. The value is only compared.
    if (ec) return 0.0;
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

fs::path terminal_root() { return platform::appdata() / "MetaQuotes" / "Terminal"; }

fs::path common_files_dir() { return terminal_root() / "Common" / "Files" / "KAVO_API"; }

fs::path done_dir(const fs::path& spool) { return spool / "done"; }

bool is_signal_name(std::string_view name) {
    // The minimum length of 8 is sig_ plus .txt, so sig_.txt itself counts. The match is
    // case-sensitive.
    return name.size() >= 8 && name.starts_with("sig_") && name.ends_with(".txt");
}

std::string decode_text(std::string_view bytes) {
    // Each byte order mark is cut off before the rest is decoded, and the marks are checked before
    // UTF-8 validity.
    if (bytes.starts_with("\xFF\xFE")) return to_utf8(utf16(bytes.substr(2), false));
    if (bytes.starts_with("\xFE\xFF")) return to_utf8(utf16(bytes.substr(2), true));
    if (bytes.starts_with("\xEF\xBB\xBF")) return to_utf8(to_u32(bytes.substr(3)));
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes)
        text += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
    return text;
}

std::vector<std::string> signal_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::u32string line;
    auto end_line = [&] {
        std::string kept = trim(to_utf8(line));
        if (!kept.empty()) lines.push_back(std::move(kept));
        line.clear();
    };
    const std::u32string text = to_u32(decode_text(bytes));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            end_line();
            // A CR directly followed by LF ends only one line, while a lone CR or LF each end a
            // line. For example, a CR LF CR LF b gives the lines a and b, since end_line drops the
            // empty line.
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            line.push_back(visible(text[i]));
        }
    }
    // The last line is kept even when the text does not end with a line end.
    end_line();
    return lines;
}

std::string terminal_name(std::string_view origin_bytes, std::string_view folder_name) {
    std::string text = trim(decode_text(origin_bytes));
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    auto cut = text.find_last_of("\\/");
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (!name.empty()) return name;
    auto u = to_u32(folder_name);
    // Cut by code points, not bytes, so a multibyte folder name is never split inside a character.
    return to_utf8(std::u32string_view(u).substr(0, 8));
}

std::vector<Terminal> list_terminals(const fs::path& root) {
    struct Found {
        Terminal t;
        double when;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    // increment(ec) stops the loop on a failing step instead of throwing, and a missing root sets
    // ec at once, giving an empty list.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_directory(ec2)) continue;
        fs::path indicators = it->path() / "MQL4" / "Indicators";
        if (!fs::is_directory(indicators, ec2)) continue;
        std::string folder = path_text(it->path().filename());
        // A missing origin.txt gives an empty text, and terminal_name then falls back to the
        // folder name.
        std::string origin = read_file(it->path() / "origin.txt").value_or("");
        found.push_back(
            {{terminal_name(origin, folder), it->path(), indicators}, mtime(indicators)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Newest first; equal times are ordered by folder path, so the result does not depend on
        // directory listing order.
        if (a.when != b.when) return a.when > b.when;
        return a.t.folder < b.t.folder;
    });
    std::vector<Terminal> out;
    for (auto& f : found) out.push_back(std::move(f.t));
    return out;
}

bool is_terminal_image(std::string_view file_name) {
    std::string name = lower_ascii(file_name);
    // Whole-name match after ASCII lowercasing, so a full path never matches.
    return std::find(TERMINAL_EXES.begin(), TERMINAL_EXES.end(), name) != TERMINAL_EXES.end();
}

bool is_main_window_class(std::string_view class_name) {
    return class_name.find(MAIN_CLASS_PART) != std::string_view::npos;
}

std::string display_name(std::string_view title) {
    // Everything from the first " - [", the chart part of the title, is dropped; a title without
    // it is kept whole.
    std::string cut(title.substr(0, title.find(" - [")));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = cut.find(" - ", start);
        std::string part = trim(cut.substr(start, pos == std::string::npos ? pos : pos - start));
        if (!part.empty()) parts.push_back(part);
        if (pos == std::string::npos) break;
        // Parts are split only at " - " with spaces, so the hyphen inside XMTrading-Demo does not
        // split a part.
        start = pos + 3;
    }
    std::string account, broker = cut;
    bool practice = false;
    if (!parts.empty()) {
        // The account is the first part up to its colon and the broker is the last part. Only the
        // parts between them are searched for デモ, so the header's sample title gives 12345678,
        // XMTrading and a practice account.
        account = trim(parts.front().substr(0, parts.front().find(':')));
        broker = parts.back();
        for (std::size_t i = 1; i + 1 < parts.size(); ++i)
            if (parts[i].find("デモ") != std::string::npos) practice = true;
    }
    std::vector<std::string> named;
    if (!account.empty()) named.push_back(account);
    if (!broker.empty()) named.push_back(broker);
    std::string name = named.empty() ? cut : join(named, " ");
    return practice ? name + "（デモ口座）" : name;
}

}  // namespace belnox::intake::mt4
