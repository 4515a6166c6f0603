/*
 * Tests for translating alert text into the alert grammar "Name:ASSET High|Low duration". Word
 * rules use a mark word, high and low word lists and asset detection. Regex rules use the named
 * groups sym, side and dur. Rules are tried in order, and the first rule that applies decides. The
 * tests also cover the reason given when no alert results, and the helpers zen2han, dur_text,
 * asset_of and side_of. They check the JSON rules store as well: exact format, round trip, broken
 * files, refusing to overwrite an unreadable store, and the defaults filled in by from_dict.
 */
#include "intake/rules.hpp"
#include "intake/make_rule.hpp"

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "decision/alert.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace belnox::intake {

// The rule most cases share. It applies only to text containing シグナル, with the default direction
// words and a 15S duration.
AltRule my_indi() { return make_rule("MyIndi", "シグナル"); }

TEST(rules, translates_word_rules) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"買いシグナル発生 USDJPY M1", "MyIndi:USDJPY High 15sec"},
        {"売りシグナル発生 EURJPY M1", "MyIndi:EURJPY Low 15sec"},
        {"BUY SIGNAL GBPJPY シグナル", "MyIndi:GBPJPY High 15sec"},
        {"買いシグナル USDJPYm", "MyIndi:USDJPY High 15sec"},
        {"シグナル ↑ AUDJPY", "MyIndi:AUDJPY High 15sec"},
        {"  買いシグナル発生 ＵＳＤＪＰＹ  ", "MyIndi:USDJPY High 15sec"},
        {"買い USDJPY", std::nullopt},                 // no mark
        {"買いシグナル発生", std::nullopt},            // no asset
        {"買いシグナル USDJPY EURJPY", std::nullopt},  // two assets
        {"買いシグナル 売り USDJPY", std::nullopt},    // both directions
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // to_alert returns the alert text or a reason, together with the rule that decided.
        auto t = to_alert(c.text, {my_indi()});
        EXPECT_EQ(t.alert, c.want) << c.text << " / " << t.why;
        if (c.want) {
            // On success the deciding rule is returned and compared by value against a freshly
            // built copy.
            EXPECT_EQ(t.rule, my_indi());
        } else {
            // Every refusal must carry a nonempty reason, even for empty text.
            EXPECT_FALSE(t.why.empty()) << c.text;
        }
    }
}

TEST(rules, reasons_name_the_problem) {
    // With an empty match this rule would apply to any text; disabling it must make it count as
    // absent.
    AltRule disabled = make_rule("A");
    disabled.enabled = false;
    struct Case {
        std::string text;
        std::vector<AltRule> rules;
        std::string why;
    } cases[] = {
        {"  ", {my_indi()}, "空の行です"},
        {"シグナル発生 USDJPY", {my_indi()}, "向きが決まりません（シグナル発生 USDJPY）"},
        {"買いシグナル", {my_indi()}, "銘柄が1つに決まりません（買いシグナル）"},
        {"買いシグナル USDJPY", {}, "当てはまる規則がありません"},
        {"買いシグナル USDJPY", {disabled}, "当てはまる規則がありません"},
        {"買いシグナル USDJPY", {make_rule("")}, "当てはまる規則がありません"},
        {"買いシグナル USDJPY", {make_rule("A", "", "7M")}, "満期の決め方が正しくありません（7M）"},
        {"買いシグナル USDJPY", {make_rule("A", "", "1H")}, "満期の決め方が正しくありません（1H）"},
    };
    for (const auto& c : cases) {
        // A rule with an empty name and a disabled rule are both treated like no rule at all. A
        // bad duration code is quoted in the reason.
        auto t = to_alert(c.text, c.rules);
        EXPECT_FALSE(t.alert.has_value()) << c.text;
        EXPECT_EQ(t.why, c.why) << c.text;
    }
    // The reason quotes at most 50 characters of the text.
    std::string long_text = "シグナル USDJPY " + std::string(80, 'x');
    // シグナル (4), a space, USDJPY (6) and a space make 12 code points, so 38 of the 80 x characters
    // fill the quote up to 50.
    EXPECT_EQ(to_alert(long_text, {my_indi()}).why,
              "向きが決まりません（シグナル USDJPY " + std::string(38, 'x') + "）");
}

TEST(rules, first_applicable_rule_decides) {
    // a applies only when "alpha" is in the text; b has an empty match and applies to everything.
    AltRule a = make_rule("A", "alpha");
    AltRule b = make_rule("B");
    // a does not apply here, so the search falls through to b.
    EXPECT_EQ(to_alert("買い USDJPY", {a, b}).alert, "B:USDJPY High 15sec");
    // The mark is matched without regard to case, and a, listed first, wins over b.
    EXPECT_EQ(to_alert("ALPHA 買い USDJPY", {a, b}).alert, "A:USDJPY High 15sec");
    // A rule that applies but cannot decide stops the search: no later rule guesses.
    EXPECT_EQ(to_alert("alpha USDJPY", {a, b}).why, "向きが決まりません（alpha USDJPY）");
    // Duration codes ignore case: "5m" is read as five minutes.
    EXPECT_EQ(to_alert("買いシグナル USDJPY", {make_rule("A", "", "5m")}).alert,
              "A:USDJPY High 5min");
}

TEST(rules, regex_rules) {
    // Named groups in the (?P<name>) form carry the asset and the direction; the duration comes
    // from the rule, 1M.
    AltRule pro = make_rule("Pro", "", "1M", R"((?P<sym>[A-Z]{6})\s+(?P<side>BUY|SELL))");
    EXPECT_EQ(to_alert("EURUSD BUY now", {pro}).alert, "Pro:EURUSD High 1min");
    EXPECT_EQ(to_alert("EURUSD SELL now", {pro}).alert, "Pro:EURUSD Low 1min");
    // Matching ignores case, and the captured asset is upper-cased in the result.
    EXPECT_EQ(to_alert("eurusd sell now", {pro}).alert, "Pro:EURUSD Low 1min");  // any case
    // W has an empty match, so it applies once Pro fails to match, and W's reason is the one
    // reported.
    EXPECT_EQ(to_alert("nothing here", {pro, make_rule("W")}).why,
              "銘柄が1つに決まりません（nothing here）");  // no match: the next rule is tried

    // The optional dur group overrides the rule's own duration when it captures something.
    AltRule with_dur = make_rule("D", "", "15S", R"((?P<sym>\w+) (?P<side>\w+)(?: (?P<dur>\w+))?)");
    // \w+ also captures the broker suffix "m", which is then dropped; "call" counts as High.
    EXPECT_EQ(to_alert("USDJPYm call 5M", {with_dur}).alert, "D:USDJPY High 5min");
    // With no dur captured, the rule's 15S is used.
    EXPECT_EQ(to_alert("USDJPY put", {with_dur}).alert, "D:USDJPY Low 15sec");
    EXPECT_EQ(to_alert("USDJPY high 7M", {with_dur}).why, "満期の決め方が正しくありません（15S）");
    // An unknown side word gives the direction reason and quotes the whole text.
    EXPECT_EQ(to_alert("USDJPY sideways", {with_dur}).why, "向きが決まりません（USDJPY sideways）");

    AltRule no_side = make_rule("N", "", "15S", R"((?P<sym>[A-Z]{6}))");
    // A regex with no side group never decides a direction, even with BUY in the text.
    EXPECT_EQ(to_alert("USDJPY BUY", {no_side}).why, "向きが決まりません（USDJPY BUY）");
}

TEST(rules, bad_regex_is_refused_with_a_reason) {
    // The group is left unclosed, so the pattern cannot compile.
    AltRule broken = make_rule("Bad", "", "15S", "(?P<sym>[A-Z]{6}");
    ASSERT_TRUE(regex_problem(broken).has_value());
    EXPECT_NE(regex_problem(broken)->find("★規則「Bad」の正規表現が正しくありません"),
              std::string::npos);
    auto t = to_alert("USDJPY BUY", {broken, make_rule("Later")});
    EXPECT_FALSE(t.alert.has_value());  // never falls through to a later rule
    // The refusal reason is exactly the text that regex_problem reports for the same rule.
    EXPECT_EQ(t.why, *regex_problem(broken));
    EXPECT_FALSE(regex_problem(make_rule("ok", "", "15S", "x+")).has_value());

    // A pattern that backtracks without end gives up instead of hanging the intake.
    AltRule slow = make_rule("Slow", "", "15S", "^(a+)+$");
    // Forty a's followed by a b can never match, and the nested quantifier would try exponentially
    // many splits before failing. A fixed reason must come back instead.
    auto s = to_alert(std::string(40, 'a') + "b", {slow});
    EXPECT_FALSE(s.alert.has_value());
    EXPECT_EQ(s.why, "★規則「Slow」の正規表現が複雑すぎて判定できません");
}

TEST(rules, translated_text_reads_as_our_alert_grammar) {
    auto t = to_alert("買いシグナル発生 USDJPY M1", {my_indi()});
    ASSERT_TRUE(t.alert);
    // Reading the result back with the decision module's parser checks that both sides agree on
    // the grammar, including the upper-case HIGH and the 15S code.
    auto want = decision::parse_alert(*t.alert);
    EXPECT_EQ(want.signal, "MyIndi");
    EXPECT_EQ(want.asset, "USDJPY");
    EXPECT_EQ(want.selection, "HIGH");
    EXPECT_EQ(want.duration, "15S");
}

TEST(rules, helpers) {
    // Full-width letters and digits become ASCII, but the ideographic space is kept as it is.
    EXPECT_EQ(zen2han("ＵＳＤＪＰＹ　１５"), "USDJPY\u300015");  // U+3000 stays
    // Only 15S, 30S, 1M, 3M, 5M and 15M, in either case, are accepted. Hours, other minute counts,
    // a missing number and a leading space all give no value.
    for (auto [code, want] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"15S", "15sec"},
                                                                         {"30s", "30sec"},
                                                                         {"1M", "1min"},
                                                                         {"3M", "3min"},
                                                                         {"5M", "5min"},
                                                                         {"15M", "15min"},
                                                                         {"1H", std::nullopt},
                                                                         {"22H", std::nullopt},
                                                                         {"7M", std::nullopt},
                                                                         {"S", std::nullopt},
                                                                         {"", std::nullopt},
                                                                         {" 15S", std::nullopt}})
        EXPECT_EQ(dur_text(code), want) << code;
    // Full-width text is folded, the "m" or ".r" broker suffixes are dropped, and the same asset
    // named twice counts once.
    EXPECT_EQ(asset_of("ＵＳＤＪＰＹ 上昇"), "USDJPY");
    EXPECT_EQ(asset_of("ＵＳＤＪＰＹｍ"), "USDJPY");
    EXPECT_EQ(asset_of("EURUSD.r sell"), "EURUSD");
    EXPECT_EQ(asset_of("USDJPY USDJPYm"), "USDJPY");  // the same asset twice is one
    EXPECT_EQ(asset_of("USDJPY EURJPY"), std::nullopt);
    // The default lists include arrows, so ▼ reads as Low; text with neither kind of word gives an
    // empty side.
    EXPECT_EQ(side_of("BUY now", HIGH_WORDS, LOW_WORDS), "High");
    EXPECT_EQ(side_of("▼", HIGH_WORDS, LOW_WORDS), "Low");
    EXPECT_EQ(side_of("nothing", HIGH_WORDS, LOW_WORDS), "");
    EXPECT_EQ(side_of("x", {""}, {"x"}), "Low");  // an empty word never matches
}

TEST(rules, store_round_trip_and_broken_files) {
    testing::TempDir dir;
    // TempDir supports / directly, so it yields the store path inside the temporary folder.
    auto path = dir / "kavo_altrules.json";
    AltRule r = make_rule("MyIndi", "シグナル", "5M");
    r.high = {"買い"};
    r.low = {"売り"};
    ASSERT_TRUE(save({r}, path));
    // A saved rule loads back equal in every field.
    EXPECT_EQ(load(path), std::vector<AltRule>{r});
    // Pins the stored format: one-space indents, ver 1, the keys name, match, duration, high, low,
    // enabled and regex in that order, and no final newline.
    EXPECT_EQ(*read_file(path),
              "{\n \"ver\": 1,\n \"rules\": [\n  {\n   \"name\": \"MyIndi\",\n   \"match\": "
              "\"シグナル\",\n"
              "   \"duration\": \"5M\",\n   \"high\": [\n    \"買い\"\n   ],\n   \"low\": [\n    "
              "\"売り\"\n"
              "   ],\n   \"enabled\": true,\n   \"regex\": \"\"\n  }\n ]\n}");

    struct Case {
        std::string body;
        std::size_t rules;
    } cases[] = {
        {"{not json", 0},
        {"[]", 0},
        {R"({"ver": 1})", 0},
        {R"({"ver": 1, "rules": "x"})", 0},
        {R"({"ver": 1, "rules": [{"name": "A"}, 3]})", 0},  // one bad element spoils the list
        {R"({"ver": 1, "rules": [{"name": "A"}, {"name": "B"}]})", 2},
    };
    // Each body overwrites the store. Any structural fault, even a single bad element, yields no
    // rules rather than a partial list.
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomic(path, c.body));
        EXPECT_EQ(load(path).size(), c.rules) << c.body;
    }
    // A missing file loads as an empty list.
    EXPECT_TRUE(load(dir / "missing.json").empty());
    ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
    // The parent is a regular file, so the store cannot be created and save reports failure.
    EXPECT_FALSE(save({r}, dir / "file" / "kavo_altrules.json"));  // cannot be written
}

// A store that is there but cannot be used is told apart from a missing one, and a save
// never replaces it: the rules in it are the user's, to be repaired by hand.
TEST(rules, unreadable_store_is_reported_and_never_overwritten) {
    testing::TempDir dir;
    const auto path = dir / "kavo_altrules.json";
    // StoreRead tells a missing store apart from one that is present but unusable, and carries the
    // reason.
    StoreRead read;
    EXPECT_TRUE(load(path, read).empty());
    // Missing is not the same as unreadable; a missing store counts as a new, empty one.
    EXPECT_TRUE(read.missing);
    EXPECT_FALSE(read.unreadable());
    ASSERT_TRUE(save({make_rule("A")}, path));  // a missing store is simply created
    EXPECT_EQ(load(path, read).size(), 1u);
    EXPECT_FALSE(read.missing || read.unreadable());

    struct Case {
        const char* body;  // nullptr: a folder stands where the file should be
        const char* reason;
    } cases[] = {
        {"{\"ver\": 1, \"rules\": [{\"name\": \"A\"", "JSON として読めません"},
        {"", "JSON として読めません"},
        {nullptr, "ファイルの場所にフォルダがあります"},
        {"[]", "中身の形が違います"},
        {R"({"ver": 1, "rules": "x"})", "中身の形が違います"},
        {R"({"ver": 1, "rules": [{"name": "A"}, 3]})", "中身の形が違います"},
    };
    for (const auto& c : cases) {
        // put_store writes the body as given, or puts a folder at the path when the body is
        // nullptr.
        ASSERT_TRUE(belnox::testing::put_store(path, c.body));

        EXPECT_TRUE(load(path, read).empty()) << c.reason;
        EXPECT_FALSE(read.missing);
        // The reason begins with the same prefix the watcher logs when a reload fails.
        EXPECT_TRUE(read.why.starts_with("★読み方の規則のファイルが読めません: ")) << read.why;
        EXPECT_NE(read.why.find(c.reason), std::string::npos) << read.why;

        // save refuses and reports both the cause and that it will not save.
        auto saved = save({make_rule("B")}, path);
        EXPECT_FALSE(saved.ok) << c.reason;
        EXPECT_NE(saved.why.find(c.reason), std::string::npos) << saved.why;
        EXPECT_NE(saved.why.find("保存しません"), std::string::npos) << saved.why;
        if (c.body)
            EXPECT_EQ(read_file(path), std::string(c.body));  // byte for byte as it was
        else
            EXPECT_TRUE(std::filesystem::is_directory(path));
        // No ".part" file is left behind, so the refusal leaves nothing in the folder.
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    }
}

TEST(rules, stored_objects_fill_in_defaults) {
    // An empty high list and a missing low list fall back to the default word lists, a missing
    // duration becomes 15S, and 0 reads as false.
    auto r = from_dict(ordered_json::parse(R"({"name": "A", "high": [], "enabled": 0})"));
    EXPECT_EQ(r.high, HIGH_WORDS);
    EXPECT_EQ(r.low, LOW_WORDS);
    EXPECT_EQ(r.duration, "15S");
    EXPECT_FALSE(r.enabled);
    struct Case {
        const char* enabled;
        bool want;
    } flags[] = {{"true", true},     {"false", false},  {"1", true},    {"\"false\"", false},
                 {"\"off\"", false}, {"\"yes\"", true}, {"null", false}};
    // enabled accepts booleans, numbers and strings: "false" and "off" are false, "yes" is true,
    // and null is false.
    for (const auto& f : flags) {
        auto obj =
            ordered_json::parse(std::string(R"({"name": "A", "enabled": )") + f.enabled + "}");
        EXPECT_EQ(from_dict(obj).enabled, f.want) << f.enabled;
    }
    // A single string given for high becomes a one-element list.
    EXPECT_EQ(from_dict(ordered_json::parse(R"({"high": "BUY"})")).high,
              std::vector<std::string>{"BUY"});
}

}  // namespace belnox::intake
