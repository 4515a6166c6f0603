#include "decision/alert.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "common/format.hpp"
#include "common/text.hpp"

namespace belnox::decision {

namespace {

// The whole alert, caseless, with Unicode white space and digits. Name and symbol are
// matched case-sensitively over explicit ASCII ranges, because caseless Unicode matching
// would let the Kelvin sign or the long s through as "k" and "s".
//   1 name, 2 symbol, 3 side, 4 number, 5 unit, 6 tag
// Only horizontal space comes before the tag, so the tag never starts on the next line.
constexpr const char* ALERT_PATTERN =
    R"(\A\s*((?-i:[A-Za-z0-9_]+))\s*:\s*((?-i:[A-Za-z0-9._]+))\s+(High|Low)\s+(\d+)\s*(sec|min))"
    R"(\h*(.*)\n?\z)";
// The volatility figure in the tag: the first "sig = number" not glued to a preceding word.
constexpr const char* SIG_PATTERN = R"((?<![\w])sig\s*=\s*(\d+(?:\.\d+)?|\.\d+))";

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, DataFree>;

Code compile(const char* pattern) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> ctx(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                            PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, ctx.get()));
    if (!code) throw std::logic_error("alert pattern does not compile");
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // optional speed-up
    return code;
}

const pcre2_code* alert_re() {
    static const Code code = compile(ALERT_PATTERN);
    return code.get();
}
const pcre2_code* sig_re() {
    static const Code code = compile(SIG_PATTERN);
    return code.get();
}

// Captured groups of one match (empty vector: no match). Group 0 is the whole match.
std::vector<std::string> match(const pcre2_code* re, const std::string& text) {
    MatchData md(pcre2_match_data_create_from_pattern(re, nullptr));
    const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               md.get(), nullptr);
    if (rc <= 0) return {};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const auto groups = pcre2_get_ovector_count(md.get());
    std::vector<std::string> out;
    for (uint32_t i = 0; i < groups; ++i) {
        if (ov[2 * i] == PCRE2_UNSET) {
            out.emplace_back();
        } else {
            out.push_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
        }
    }
    return out;
}

// Decimal digits of any script map to 0…9. Unicode keeps every set of decimal digits as a
// run of ten code points starting at zero, and adjacent runs (the mathematical digits) are
// whole runs too, so the value is the distance from the start of the run, modulo ten.
int digit_value(char32_t c) {
    auto is_nd = [](char32_t x) {
        return utf8proc_category(static_cast<utf8proc_int32_t>(x)) == UTF8PROC_CATEGORY_ND;
    };
    if (!is_nd(c)) return -1;
    char32_t start = c;
    while (start > 0 && is_nd(start - 1)) --start;
    return static_cast<int>((c - start) % 10);
}

// Digits (any script) and dots → ASCII, for number conversion.
std::string ascii_digits(std::string_view s) {
    std::string out;
    for (char32_t c : to_u32(s)) {
        if (c == U'.') {
            out += '.';
        } else {
            const int v = digit_value(c);
            out += v < 0 ? '?' : static_cast<char>('0' + v);
        }
    }
    return out;
}

std::optional<long long> whole_number(std::string_view digits) {
    const std::string a = ascii_digits(digits);
    long long v = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    if (ec != std::errc() || p != a.data() + a.size()) return std::nullopt;  // too large
    return v;
}

std::optional<double> sig_of(const std::string& tag) {
    const auto g = match(sig_re(), tag);
    if (g.size() < 2) return std::nullopt;
    const std::string a = ascii_digits(g[1]);
    double v = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    if (ec != std::errc() || p != a.data() + a.size()) return std::nullopt;
    return v;
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

template <std::size_t N>
std::string spaced(const std::array<std::string_view, N>& list, bool sorted) {
    std::vector<std::string> v(list.begin(), list.end());
    if (sorted) std::sort(v.begin(), v.end());
    return join(v, " ");
}

}  // namespace

std::optional<std::string> strip_suffix(std::string_view sym) {
    std::string s;
    for (char c : upper_ascii(sym))
        if (c != '.' && c != '_') s += c;
    if (in(ASSETS, s)) return s;
    // Terminals dress symbols with broker prefixes and suffixes; the broker's codes are six
    // letters. When several codes occur, the leftmost wins (the name most likely starts
    // with the real pair).
    std::optional<std::string> best;
    std::size_t best_at = std::string::npos;
    for (auto a : ASSETS) {
        const auto at = s.find(a);
        if (at < best_at) {
            best_at = at;
            best = std::string(a);
        }
    }
    return best;
}

std::optional<std::string> duration_code(long long num, std::string_view unit) {
    const std::string u = lower(unit);
    char suffix = 0;
    if (u == "sec") suffix = 'S';
    if (u == "min") suffix = 'M';
    if (!suffix || num < 0) return std::nullopt;
    std::string code = std::to_string(num) + suffix;
    if (in(DURATIONS, code)) return code;
    if (suffix == 'S' && num % 60 == 0) {
        code = std::to_string(num / 60) + 'M';
        if (in(DURATIONS, code)) return code;
    }
    return std::nullopt;
}

double payout_floor(std::string_view duration, std::optional<double> override_value) {
    if (override_value && *override_value > 0) return *override_value;
    const std::string d = upper_ascii(duration);
    for (const auto& [code, floor] : MIN_PAYOUT)
        if (code == d) return floor;
    return 0.0;
}

Want parse_alert(std::string_view text_in, std::string_view product) {
    // Invalid UTF-8 would stop the matcher; it becomes U+FFFD and the text is refused
    // by the grammar like any other foreign text.
    const std::string text = to_utf8(to_u32(text_in));
    const auto g = match(alert_re(), text);
    if (g.size() < 7) {
        throw SignalError(format("★形が違います（期待: 名前:銘柄 High|Low N(sec|min)）: %r", text));
    }
    const std::string &name = g[1], &symbol = g[2], &side = g[3], &number = g[4], &unit = g[5],
                      &tag = g[6];

    Want w;
    auto asset = strip_suffix(symbol);
    if (!asset)
        throw SignalError(format("★対応していない銘柄です: %r（公式の21銘柄に無い）", symbol));
    w.asset = *asset;

    std::optional<std::string> dur;
    if (auto n = whole_number(number)) dur = duration_code(*n, unit);
    if (!dur) {
        throw SignalError(format("★対応していない満期です: %s%s（公式: %s）", number, unit,
                                 spaced(DURATIONS, true)));
    }
    w.duration = *dur;

    std::string p = product.empty() ? std::string("HIGHLOW") : upper_ascii(product);
    for (const auto& [alias, real] : PRODUCT_ALIAS)
        if (p == alias) p = std::string(real);
    if (!in(PRODUCTS, p)) {
        throw SignalError(format("★対応していない商品種別です: %r（使えるのは %s）",
                                 std::string(product), spaced(PRODUCTS, false)));
    }
    w.product = p;

    w.sig = sig_of(tag);
    w.selection = upper_ascii(side);
    w.signal = name;
    w.raw = trim(text);
    return w;
}

namespace {

// `text` with its ASCII letters upper-cased equals `upper`.
bool equals_upper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// The first five `|`-separated segments of a contract name; absent when it has fewer.
std::optional<std::array<std::string_view, 5>> five_segments(std::string_view name) {
    std::array<std::string_view, 5> seg;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const auto bar = name.find('|', start);
        if (bar == std::string_view::npos) {
            if (i < 4) return std::nullopt;
            seg[i] = name.substr(start);
        } else {
            seg[i] = name.substr(start, bar - start);
            start = bar + 1;
        }
    }
    return seg;
}

// A row's `name` member when it is a non-empty text.
const std::string* row_name(const nlohmann::ordered_json& row) {
    if (!row.is_object()) return nullptr;
    using namespace std::string_view_literals;
    for (const auto& [key, value] : row.get_ref<const nlohmann::ordered_json::object_t&>()) {
        if (std::string_view(key) != "name"sv) continue;
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return nullptr;
        return &value.get_ref<const std::string&>();
    }
    return nullptr;
}

}  // namespace

// The table is walked on every signal: no row is copied and nothing is allocated until the
// chosen one.
Match match_contract(const nlohmann::ordered_json& rows, const Want& want, bool require_opened) {
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const nlohmann::ordered_json* first_row = nullptr;
    std::string_view first_name;
    const std::string_view asset = want.asset;
    if (rows.is_object()) {
        for (const auto& [key, value] : rows.get_ref<const nlohmann::ordered_json::object_t&>()) {
            const auto& row = value.is_object() ? value : empty;
            const std::string* named = row_name(row);
            const std::string_view name = named ? std::string_view(*named) : std::string_view(key);
            // Most rows are of another asset: those go on the first segment alone.
            if (name.size() <= asset.size() || name[asset.size()] != '|' ||
                !equals_upper(name.substr(0, asset.size()), asset))
                continue;
            const auto seg = five_segments(name);
            if (!seg || !equals_upper((*seg)[2], want.duration) ||
                !equals_upper((*seg)[3], want.product) || !equals_upper((*seg)[4], want.selection))
                continue;
            if (require_opened) {
                auto s = row.find("status");
                if (s == row.end() || !s->is_string() ||
                    !in(TRADABLE_STATUS, lower_ascii(s->get_ref<const std::string&>())))
                    continue;
            }
            // A length counted from purchase (FD) is preferred over a fixed closing time.
            if (equals_upper((*seg)[1], "FD")) return Match{std::string(name), row, {}};
            if (!first_row) {
                first_row = &row;
                first_name = name;
            }
        }
    }
    if (first_row) return Match{std::string(first_name), *first_row, {}};
    return Match{std::nullopt, nullptr,
                 format("★条件に合う契約が一覧にありません: %s %s %s %s", want.asset, want.duration,
                        want.product, want.selection)};
}

}  // namespace belnox::decision
