#pragma once
// Perl-compatible regular expressions (PCRE2) on UTF-8 text, with Unicode classes, and
// with match limits so that a pattern from a hand-edited rules file can never hang the
// intake. Python-style named groups `(?P<sym>…)` work as they are.
//
//   Regex re(R"((?P<sym>[A-Z]{6})\s+(?P<side>BUY|SELL))", Regex::caseless);
//   auto m = re.search("EURUSD BUY now");   // m.matched, re.group(m, "sym") == "EURUSD"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::intake {

class Regex {
public:
    enum Options : std::uint32_t { none = 0, caseless = 1, literal = 2 };

    explicit Regex(std::string_view pattern, std::uint32_t options = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // False when the pattern does not compile; error() then says why (PCRE2's words).
    bool ok() const { return code_ != nullptr; }
    const std::string& error() const { return error_; }

    struct Found {
        bool matched = false;
        bool failed = false;             // the match limits were hit (or another matching error)
        std::size_t begin = 0, end = 0;  // byte offsets of the whole match
        std::vector<std::size_t> spans;  // begin/end byte offsets per group, npos when unset
    };

    // The first match at or after byte offset `from`. The subject must be valid UTF-8.
    Found search(std::string_view subject, std::size_t from = 0) const;
    // The text of a named group: absent when the pattern has no such group, empty when
    // the group took no part in the match.
    std::optional<std::string> group(const Found& found, std::string_view subject,
                                     std::string_view name) const;
    // Every non-overlapping match replaced by `with` (taken literally). A failed match
    // (limits) leaves the rest of the text as it is.
    std::string replace_all(std::string_view subject, std::string_view with) const;

private:
    struct Code;
    std::unique_ptr<Code> code_;
    std::string error_;
};

}  // namespace belnox::intake
