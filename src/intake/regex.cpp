/*
 * Wraps the 8-bit PCRE2 library for UTF-8 text behind a move-only Regex that keeps its compiled
 * pattern in a private Code holder. The constructor compiles the pattern. On success it also
 * builds a match context carrying match, depth and heap limits; on failure it keeps only an error
 * text, and code_ stays null, so search and group return empty results. search runs one match from
 * a byte offset and copies every offset pair into a Found. group reads a named group out of that
 * Found, and replace_all calls search repeatedly across the subject.
 */
#include "intake/regex.hpp"

// Must be defined before including pcre2.h so the unsuffixed names such as pcre2_compile and
// PCRE2_UCHAR resolve to the 8-bit, UTF-8 byte variant.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace belnox::intake {
namespace {

// Generous for alert lines of at most a thousand characters, small enough that a
// catastrophic pattern gives up within milliseconds.
constexpr std::uint32_t MATCH_LIMIT = 200000;
// The heap limit is counted in kibibytes, so 16384 allows 16 MiB of backtracking memory per match.
constexpr std::uint32_t DEPTH_LIMIT = 5000;
constexpr std::uint32_t HEAP_LIMIT_KIB = 16384;

// pcre2_get_error_message returns the text length or a negative code; in the negative case the
// fallback reads like "error -51".
std::string pcre_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n))
                 : "error " + std::to_string(code);
}

}  // namespace

// Kept behind a unique_ptr so the PCRE2 types stay out of the header and Regex can use defaulted
// moves.
struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern, std::uint32_t options) {
    // UCP is refused together with LITERAL; caseless UTF matching folds by Unicode anyway.
    std::uint32_t flags = PCRE2_UTF | ((options & literal) ? PCRE2_LITERAL : PCRE2_UCP);
    if (options & caseless) flags |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE at = 0;
    // On failure, `at` receives the byte offset in the pattern where compilation stopped, and
    // error_ reports it as "(at N)".
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, &err, &at, nullptr);
    if (!code) {
        error_ = pcre_message(err) + " (at " + std::to_string(at) + ")";
        return;
    }
    // Code is created only after a successful compile, so ok() being true means a usable pattern.
    code_ = std::make_unique<Code>();
    code_->code = code;
    code_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code_->context, MATCH_LIMIT);
    pcre2_set_depth_limit(code_->context, DEPTH_LIMIT);
    pcre2_set_heap_limit(code_->context, HEAP_LIMIT_KIB);
}

// Defaulted here, where Code is a complete type, because unique_ptr<Code> needs the full type to
// destroy it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

Regex::Found Regex::search(std::string_view subject, std::size_t from) const {
    Found out;
    // from == subject.size() is allowed, so an empty match at the very end can still be found.
    if (!code_ || from > subject.size()) return out;
    // Sized from the pattern, giving one offset pair for the whole match plus one per group. It is
    // created and freed on each call, so a const search keeps no mutable state.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!md) {
        out.failed = true;
        return out;
    }
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         from, 0, md, code_->context);
    // All ovector pairs are copied, with unset groups stored as npos. For example, `(a)|(b)` on
    // "b" gives spans {0,1,npos,npos,0,1}.
    if (rc >= 0) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        std::uint32_t pairs = pcre2_get_ovector_count(md);
        out.matched = true;
        out.begin = ov[0];
        out.end = ov[1];
        for (std::uint32_t i = 0; i < pairs * 2; ++i)
            out.spans.push_back(ov[i] == PCRE2_UNSET ? std::string_view::npos : ov[i]);
    } else if (rc != PCRE2_ERROR_NOMATCH) {
        out.failed = true;
    }
    pcre2_match_data_free(md);
    return out;
}

std::optional<std::string> Regex::group(const Found& found, std::string_view subject,
                                        std::string_view name) const {
    if (!code_) return std::nullopt;
    std::string key(name);
    // key is a copy so the C API receives a NUL-terminated name. A negative result means the
    // pattern has no such group, which gives nullopt.
    int n =
        pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    if (n < 0) return std::nullopt;
    // Group n sits at spans[2n] and spans[2n+1]; for example, group 2 reads spans[4] and spans[5].
    auto i = static_cast<std::size_t>(n) * 2;
    if (!found.matched || i + 1 >= found.spans.size() || found.spans[i] == std::string_view::npos)
        return std::string();
    return std::string(subject.substr(found.spans[i], found.spans[i + 1] - found.spans[i]));
}

std::string Regex::replace_all(std::string_view subject, std::string_view with) const {
    std::string out;
    std::size_t at = 0;
    // `<=` lets a search start at the end so an empty match there is also replaced. Example: "x*"
    // on "ab" with "-" gives "-a-b-".
    while (at <= subject.size()) {
        Found f = search(subject, at);
        if (!f.matched) break;
        out.append(subject.substr(at, f.begin - at));
        out.append(with);
        if (f.end > f.begin) {
            at = f.end;
        } else {  // an empty match: keep the next character and move past it
            // An empty match at the end leaves nothing to copy. Setting at past the size stops the
            // loop and skips the tail append.
            if (f.end >= subject.size()) {
                at = subject.size() + 1;
                break;
            }
            // Skips UTF-8 continuation bytes (top bits 10) so the kept character is whole; for "é"
            // (C3 A9) next moves from C3 to past A9.
            std::size_t next = f.end + 1;
            while (next < subject.size() &&
                   (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                ++next;
            out.append(subject.substr(f.end, next - f.end));
            at = next;
        }
    }
    // Appends the text after the last match, or all the remaining text when a search found nothing
    // or failed.
    if (at < subject.size()) out.append(subject.substr(at));
    return out;
}

}  // namespace belnox::intake
