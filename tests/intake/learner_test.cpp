/*
 * Tests for the learner, which suggests rule words from example alert lines. pieces splits a line
 * into candidate words after dropping asset names, numbers, dates, punctuation and stop words.
 * learn compares lines marked "up" with lines marked "down". It keeps a word found only on one
 * side as a high or low word, and a piece shared by both sides as the match word. It also lists
 * problems when examples or distinguishing words are missing. The last test checks that learned
 * words plugged into make_rule give a rule that to_alert can use.
 */
#include "intake/learner.hpp"

#include "intake/make_rule.hpp"
#include "intake/rules.hpp"

#include <gtest/gtest.h>

namespace belnox::intake {

using Lines = std::vector<std::string>;

TEST(learner, strips_symbols_numbers_and_stop_words) {
    // The asset, date and time all vanish, and the trailing シグナル is cut away, so only 買い is left.
    EXPECT_EQ(pieces("買いシグナル USDJPY 2026.10.23 12:00"), Lines{"買い"});
    // A full-width asset with a broker suffix "m" is still recognised as an asset and dropped.
    EXPECT_EQ(pieces("ＵＳＤＪＰＹｍ 買い"), Lines{"買い"});
    EXPECT_EQ(pieces("EURUSD.r [BUY] Alert!"), Lines{"BUY"});
    // The colon separates MyIndi from the rest, and digits are stripped, so the timeframe M1
    // leaves a lone "M".
    EXPECT_EQ(pieces("MyIndi: BUY USDJPY M1"), (Lines{"MyIndi", "BUY", "M"}));
    // Full-width brackets, slash and equals sign act as separators, and ENTRY and サイン are dropped
    // as stop words.
    EXPECT_EQ(pieces("「上昇」／ENTRY＝サイン"), Lines{"上昇"});
    // Empty text gives an empty list rather than one empty piece.
    EXPECT_EQ(pieces(""), Lines{});
    // "signal" goes before "sign", so no cut-off "al" remains.
    EXPECT_EQ(strip_noise("BuySignal"), "Buy ");
}

TEST(learner, learns_words_from_marked_lines) {
    struct Case {
        Lines up, down;
        Lines high, low;
        std::string match;
    } cases[] = {
        {{"買いシグナル USDJPY 2026.10.23 12:00", "買いシグナル EURJPY 2026.10.23 13:10"},
         {"売りシグナル GBPJPY 2026.10.23 12:30"},
         {"買い"},
         {"売り"},
         ""},
        {{"MyIndi: BUY USDJPY M1", "MyIndi: BUY EURJPY M1"},
         {"MyIndi: SELL GBPJPY M1"},
         {"BUY"},
         {"SELL"},
         "MyIndi"},
        {{"USDJPY ↑ entry", "EURJPY ↑ entry"}, {"GBPJPY ↓ entry"}, {"↑"}, {"↓"}, ""},
        {{"サイン発生 上 USDJPY"}, {"サイン発生 下 GBPJPY"}, {"上"}, {"下"}, ""},
        {{"USDJPY 買い"}, {"EURJPY 売り"}, {"買い"}, {"売り"}, ""},
        {{"ＵＳＤＪＰＹｍ 買い"}, {"ＥＵＲＪＰＹｍ 売り"}, {"買い"}, {"売り"}, ""},
        {{"ＵＳＤＪＰＹ 上昇シグナル"}, {"ＵＳＤＪＰＹ 下降シグナル"}, {"上昇"}, {"下降"}, ""},
        {{"MyIndi BUY USDJPY"}, {"MyIndi SELL GBPJPY"}, {"BUY"}, {"SELL"}, "MyIndi"},
        {{"  ", "買い USDJPY"},
         {"売り USDJPY", ""},
         {"買い"},
         {"売り"},
         ""},  // blank lines dropped
    };
    for (const auto& c : cases) {
        // learn takes the up examples first and the down examples second; each case streams its
        // first up line so a failure names the case.
        auto l = learn(c.up, c.down);
        EXPECT_TRUE(l.problems.empty()) << c.up[0];
        EXPECT_EQ(l.high, c.high) << c.up[0];
        EXPECT_EQ(l.low, c.low) << c.up[0];
        // The match word is the piece common to both sides; it stays empty when the only shared
        // word is noise such as シグナル.
        EXPECT_EQ(l.match, c.match) << c.up[0];
    }
}

TEST(learner, reports_problems) {
    // With no up examples, learn reports the problem and fills none of high, low or match.
    auto none = learn({}, {"売り GBPJPY"});
    EXPECT_EQ(none.problems, Lines{"「上」の例が1つもありません"});
    EXPECT_TRUE(none.high.empty() && none.low.empty() && none.match.empty());
    // A whitespace-only line is not an example, so both sides report that they have none.
    EXPECT_EQ(learn({" "}, {}).problems,
              (Lines{"「上」の例が1つもありません", "「下」の例が1つもありません"}));

    // シグナル is stripped as noise and the assets are dropped, so neither side has a word of its own
    // and each reports it.
    auto same = learn({"シグナル USDJPY"}, {"シグナル GBPJPY"});
    EXPECT_EQ(same.problems, (Lines{"「上」の行だけに出てくる言葉が見つかりません",
                                    "「下」の行だけに出てくる言葉が見つかりません"}));
    EXPECT_TRUE(same.high.empty() && same.low.empty());
}

// Each check isolates one tie-break in how learn picks among candidate words.
TEST(learner, picks_by_score_then_code_order) {
    // The whole piece wins over its parts.
    EXPECT_EQ(learn({"強気 X"}, {"弱気 X"}).high, Lines{"強気"});
    // Equal scores: the first in code-point order (上 U+4E0A before 買 U+8CB7).
    EXPECT_EQ(learn({"買 上"}, {"売"}).high, Lines{"上"});
    // Lengths count code points, not bytes: 3 Japanese characters are a mark word.
    EXPECT_EQ(learn({"ABC印の 買い"}, {"ABC印の 売り"}).match, "ABC印の");
}

TEST(learner, learned_words_make_a_working_rule) {
    // Here the match comes back empty, so the rule built from it applies to any text and is
    // steered only by the learned 買い and 売り.
    auto l =
        learn({"買いシグナル USDJPY 2026.10.23 12:00"}, {"売りシグナル GBPJPY 2026.10.23 12:30"});
    AltRule r = make_rule("X", l.match);
    r.high = l.high;
    r.low = l.low;
    // AUDJPY never appeared in the examples; the asset is read from the text at translation time,
    // not learned.
    EXPECT_EQ(to_alert("買いシグナル AUDJPY 2026.10.23 15:00", {r}).alert, "X:AUDJPY High 15sec");
    EXPECT_EQ(to_alert("売りシグナル AUDJPY 2026.10.23 15:00", {r}).alert, "X:AUDJPY Low 15sec");
}

}  // namespace belnox::intake
