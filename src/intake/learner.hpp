#pragma once
// Learning the up and down words from sample alert lines the user marked. The learner
// finds a word that occurs in every up line and in no down line (and the same for down),
// plus a mark word that every line has, which tells this indicator's alerts from others.
// Throughout, a character is one Unicode code point.
//
//   auto l = learn({"買いシグナル USDJPY 12:00"}, {"売りシグナル GBPJPY 12:30"});
//   // l.high == {"買い"}, l.low == {"売り"}, l.problems empty

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace belnox::intake {

inline constexpr std::array<std::string_view, 11> STOP = {
    "シグナル", "signal",     "alert",  "アラート", "sign", "サイン",
    "entry",    "エントリー", "notice", "お知らせ", "info"};

// The line with symbols (USDJPY, USDJPYm, EURUSD.r), numbers (dates, times) and the stop
// words replaced by spaces, after full-width folding.
std::string strip_noise(std::string_view line);
// The words of the cleaned line, split at separators, case kept.
std::vector<std::string> pieces(std::string_view line);

struct Learned {
    std::vector<std::string> high;  // zero or one word
    std::vector<std::string> low;   // zero or one word
    std::string match;              // the mark word, possibly empty
    std::vector<std::string> problems;
};

Learned learn(const std::vector<std::string>& up_lines, const std::vector<std::string>& down_lines);

}  // namespace belnox::intake
