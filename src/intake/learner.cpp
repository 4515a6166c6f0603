/*
 * Derives the up, down and mark words from sample lines. Each line is cleaned, split into pieces
 * and short substrings, and only what every line of a side shares is kept. strip_noise and
 * pieces_u32 feed candidates, and common intersects the candidate sets across lines. pick drops
 * any candidate that occurs in a line of the other side, then scores the rest. learn first
 * requires non-blank lines on both sides, picks each side's word, and then takes as the mark the
 * longest shared word of at least MIN_MARK characters that is neither picked word.
 */
#include "intake/learner.hpp"

#include "common/text.hpp"
#include "intake/regex.hpp"
#include "intake/rules.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace belnox::intake {
namespace {

using Word = std::u32string;
using Words = std::set<Word>;  // ordered by code point, which also breaks ties

// A piece that is not all ASCII letters also gives every substring of 1 to MAX_PART code points,
// so a word such as 買い is found inside a longer run with no separators, like 買いです.
constexpr std::size_t MAX_PART = 6;
// A mark shorter than this many code points is never chosen, so single characters or two-character
// fragments common to all lines do not become the mark.
constexpr std::size_t MIN_MARK = 3;

const Regex& symbol_pattern() {
    // Six to eight capitals with an optional tail that starts with a lowercase letter or one of .
    // _ # + -, e.g. USDJPY, USDJPYm, EURUSD.r.
    static const Regex re(R"([A-Z]{6,8}(?:[a-z._#+\-]\w*)?)");
    return re;
}

const Regex& number_pattern() {
    static const Regex re(R"(\d+(?:[.:]\d+)*)");
    return re;
}

bool is_separator(char32_t c) {
    static const std::u32string seps = U"|,、，/｜:：;；[]（）()<>「」『』\"'!！?？=＝*＊-";
    return is_space(c) || seps.find(c) != std::u32string::npos;
}

bool ascii_letters(const Word& w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    });
}

std::vector<Word> pieces_u32(std::string_view line) {
    std::vector<Word> out;
    Word cur;
    for (char32_t c : to_u32(strip_noise(line))) {
        if (is_separator(c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

Words candidates(std::string_view line) {
    Words out;
    for (const auto& p : pieces_u32(line)) {
        out.insert(p);
        // A piece made only of ASCII letters is kept whole and not cut into substrings, so such
        // words match only as complete pieces.
        if (ascii_letters(p)) continue;
        for (std::size_t i = 0; i < p.size(); ++i)
            for (std::size_t n = 1; n <= MAX_PART && i + n <= p.size(); ++n)
                out.insert(p.substr(i, n));
    }
    return out;
}

Words common(const std::vector<std::string>& lines) {
    // Precondition: lines is not empty. learn ensures this by returning early when either side has
    // no non-blank line.
    Words out = candidates(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        Words next = candidates(lines[i]), keep;
        std::set_intersection(out.begin(), out.end(), next.begin(), next.end(),
                              std::inserter(keep, keep.end()));
        out = std::move(keep);
    }
    return out;
}

std::u32string lower_u32(const Word& w) { return to_u32(lower(to_utf8(w))); }

std::optional<Word> pick(const std::vector<std::string>& own,
                         const std::vector<std::string>& other) {
    Words cands = common(own);
    for (const auto& line : other) {
        Word cleaned = to_u32(lower(strip_noise(line)));
        // Drops a candidate whose lowercase form occurs anywhere in the other side's cleaned,
        // lowercased line, even inside a longer piece there.
        std::erase_if(cands,
                      [&](const Word& c) { return cleaned.find(lower_u32(c)) != Word::npos; });
    }
    if (cands.empty()) return std::nullopt;
    std::set<Word> whole;
    for (const auto& line : own)
        for (auto& p : pieces_u32(line)) whole.insert(std::move(p));
    // Worked example: for the own line 買いシグナル USDJPY the only piece is 買い, so 買い scores 10*2+50=70
    // while 買 and い score 10 each. A whole ASCII piece such as buy scores 30+50+5=85.
    auto score = [&](const Word& c) {
        return 10 * c.size() + (whole.count(c) ? 50 : 0) + (ascii_letters(c) ? 5 : 0);
    };
    // Highest score; the set is in code-point order, so the first of equals stays.
    const Word* best = nullptr;
    for (const auto& c : cands)
        if (!best || score(c) > score(*best)) best = &c;
    // best is non-null here because cands was checked to be non-empty.
    return *best;
}

std::vector<std::string> non_blank(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (!trim(l).empty()) out.push_back(l);
    return out;
}

}  // namespace

// Full-width characters are folded first so the ASCII patterns and stop words can match them. Stop
// words are then removed without regard to case, as literal text.
std::string strip_noise(std::string_view line) {
    std::string s = zen2han(line);
    s = symbol_pattern().replace_all(s, " ");
    s = number_pattern().replace_all(s, " ");
    for (auto word : STOP) s = Regex(word, Regex::caseless | Regex::literal).replace_all(s, " ");
    return s;
}

std::vector<std::string> pieces(std::string_view line) {
    std::vector<std::string> out;
    for (const auto& p : pieces_u32(line)) out.push_back(to_utf8(p));
    return out;
}

Learned learn(const std::vector<std::string>& up_lines,
              const std::vector<std::string>& down_lines) {
    Learned out;
    auto up = non_blank(up_lines), down = non_blank(down_lines);
    if (up.empty()) out.problems.push_back("「上」の例が1つもありません");
    if (down.empty()) out.problems.push_back("「下」の例が1つもありません");
    // Both sides are checked before returning, so the caller sees every missing side at once.
    if (!out.problems.empty()) return out;

    auto up_word = pick(up, down);
    auto down_word = pick(down, up);
    if (!up_word) out.problems.push_back("「上」の行だけに出てくる言葉が見つかりません");
    if (!down_word) out.problems.push_back("「下」の行だけに出てくる言葉が見つかりません");

    std::vector<std::string> all = up;
    all.insert(all.end(), down.begin(), down.end());
    Word up_lower = up_word ? lower_u32(*up_word) : Word();
    Word down_lower = down_word ? lower_u32(*down_word) : Word();
    // The candidates shared by every up line and every down line alike.
    const Words shared = common(all);
    const Word* mark = nullptr;
    for (const auto& c : shared) {  // code-point order: the first of equally long stays
        if (c.size() < MIN_MARK) continue;
        auto l = lower_u32(c);
        if ((up_word && l == up_lower) || (down_word && l == down_lower)) continue;
        // Only a strictly longer word replaces the mark, so among words of equal length the
        // earliest in code-point order wins.
        if (!mark || c.size() > mark->size()) mark = &c;
    }
    if (up_word) out.high.push_back(to_utf8(*up_word));
    if (down_word) out.low.push_back(to_utf8(*down_word));
    if (mark) out.match = to_utf8(*mark);
    return out;
}

}  // namespace belnox::intake
