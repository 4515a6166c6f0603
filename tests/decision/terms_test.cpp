/*
 * Tests the terms checker. `check` turns one family's Record into warnings, each with a level, a
 * setting key and a message. `all_warnings` runs it over a Signals map and tags each warning with
 * its family. `common` and `listing` give the shared notes and their printed form. Each case
 * starts from `base()`, overwrites some values and compares the (level, key) pairs it gets back,
 * so it shows which settings raise which level.
 */
#include "decision/terms.hpp"

#include <gtest/gtest.h>

#include "decision/settings.hpp"

using namespace belnox::decision;
namespace terms = belnox::decision::terms;

namespace {

// A one-minute duration, so `max_open` of five raises nothing while twenty raises a NOTE, unless a
// case overrides the duration.
Record base() {
    Record r = new_signal("Heron");
    r["duration"] = Value{std::string("1M")};
    return r;
}

// `want` holds the expected (level, key) pairs in the order `check` returns them. `contains`, when
// non-empty, must appear in the last warning's message.
struct TermsCase {
    const char* what;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<std::pair<std::string_view, std::string>> want;  // (level, key)
    std::string contains = {};
};

}  // namespace

TEST(terms, warnings_per_setting) {
    using S = std::string;
    // Order matters here. For example, retry_n 6 with retry_wait 0.1 must give the NOTE on retry_n
    // before the WARN on retry_wait.
    const TermsCase cases[] = {
        {"defaults", {}, {}},
        {"parallel orders are fixed, never warned", {{"parallel_orders", 8LL}}, {}},
        {"many retries", {{"retry_n", 5LL}}, {{terms::NOTE, "retry_n"}}, "最大 5回"},
        {"fast retries",
         {{"retry_n", 3LL}, {"retry_wait", 0.05}},
         {{terms::WARN, "retry_wait"}},
         "0.05秒 おきに 3回"},
        {"many fast retries",
         {{"retry_n", 6LL}, {"retry_wait", 0.1}},
         {{terms::NOTE, "retry_n"}, {terms::WARN, "retry_wait"}}},
        {"short contracts held at once",
         {{"duration", S("15S")}, {"max_open", 5LL}},
         {{terms::WARN, "max_open"}},
         "定めています"},
        {"lower-case duration",
         {{"duration", S("30s")}, {"max_open", 20LL}},
         {{terms::WARN, "max_open"}},
         "同時に 20本"},
        // An empty duration follows the alert's, which may be 15 or 30 seconds.
        {"the alert's duration, five held",
         {{"duration", S("")}, {"max_open", 5LL}},
         {{terms::WARN, "max_open"}},
         "判定時間が短い（15秒・30秒）なら"},
        {"the alert's duration, four held", {{"duration", S("auto")}, {"max_open", 4LL}}, {}},
        {"one minute, five held", {{"max_open", 5LL}}, {}},
        {"one minute, twenty held",
         {{"max_open", 20LL}},
         {{terms::NOTE, "max_open"}},
         "同時に 20本"},
        {"favourable slip without limit",
         {{"slip_on", true}, {"slip_favor", true}, {"slip_favor_max", 0.0}},
         {{terms::WARN, "slip_favor_max"}},
         "約定処理速度の差"},
        {"favourable slip with a limit",
         {{"slip_on", true}, {"slip_favor", true}, {"slip_favor_max", 2.0}},
         {}},
        {"slip gate off", {{"slip_on", false}, {"slip_favor", true}, {"slip_favor_max", 0.0}}, {}},
        {"old signals", {{"max_age", 60.0}}, {{terms::NOTE, "max_age"}}, "60秒 前"},
        {"fresh signals", {{"max_age", 3.0}}, {}},
        // Values that do not read as numbers count as the rules' own assumptions.
        {"text numbers", {{"retry_n", S("5")}, {"max_age", S("abc")}}, {{terms::NOTE, "retry_n"}}},
    };
    for (const auto& c : cases) {
        Record r = base();
        // Case values are applied after `base()`, so a case's duration replaces the one-minute
        // default.
        for (const auto& [k, v] : c.values) r[k] = v;
        const auto got = terms::check(r);
        std::vector<std::pair<std::string_view, std::string>> keys;
        for (const auto& w : got) {
            keys.emplace_back(w.level, w.key);
            // Every key `check` reports must name a known setting spec, so a misspelt key fails
            // here.
            EXPECT_NE(spec_of(w.key), nullptr) << c.what << ": " << w.key;
        }
        // Whole-vector equality checks both the number of warnings and their order.
        EXPECT_EQ(keys, c.want) << c.what;
        if (!c.contains.empty()) {
            // Asserting first keeps `got.back()` from running on an empty result.
            ASSERT_FALSE(got.empty()) << c.what;
            EXPECT_NE(got.back().message.find(c.contains), std::string::npos)
                << c.what << ": " << got.back().message;
        }
    }
}

TEST(terms, absent_values_take_the_rules_assumptions) {
    // An empty record: retry_n 0, retry_wait 0.3, max_open 1, max_age 3.0, slip_favor_max 0,
    // and the switches at their settings defaults (slip_on off).
    EXPECT_TRUE(terms::check(Record{}).empty());
    Record r;
    // With only slip_on set, the test expects exactly one warning, on slip_favor_max.
    r["slip_on"] = Value{true};
    const auto got = terms::check(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, "slip_favor_max");
}

// Off is disabled and drops out, while Bare has no `enabled` and is kept. Families come out in
// name order (Alpha, Bare, Zeta), and within a family in `check`'s own order (retry_n before
// max_age).
TEST(terms, all_warnings_cover_enabled_families_in_name_order) {
    Signals sigs;
    for (const char* name : {"Zeta", "Alpha", "Off"}) {
        Record r = new_signal(name);
        r["max_age"] = Value{60.0};
        sigs.emplace(name, r);
    }
    // Disabled after `emplace`, so Off still carries the max_age of 60 that would otherwise warn.
    sigs["Off"]["enabled"] = Value{false};
    sigs["Alpha"]["retry_n"] = Value{5LL};
    Record bare;  // no `enabled` at all counts as enabled
    bare["max_age"] = Value{45.0};
    sigs.emplace("Bare", bare);

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& w : terms::all_warnings(sigs)) got.emplace_back(w.family, w.key);
    EXPECT_EQ(
        got,
        (std::vector<std::pair<std::string, std::string>>{
            {"Alpha", "retry_n"}, {"Alpha", "max_age"}, {"Bare", "max_age"}, {"Zeta", "max_age"}}));
}

TEST(terms, common_notes_and_listing) {
    const auto& notes = terms::common();
    // At least four shared notes are expected, the first a WARN. At least one of them must be
    // about trades that cannot be cancelled.
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[0].level, terms::WARN);
    EXPECT_NE(notes[0].message.find("複数アカウント"), std::string::npos);
    bool final_trades = false;
    for (const auto& n : notes) final_trades |= n.message.find("取り消し不可") != std::string::npos;
    EXPECT_TRUE(final_trades);

    const std::string text = terms::listing();
    // `rfind` at position 0 tests that the listing starts with its header line followed by the
    // indented source URL.
    EXPECT_EQ(
        text.rfind("■ theoption 利用規約（2026-10-21 取得）\n  " + terms::source_url() + "\n", 0),
        0u);
    // Each note is printed as an indented "[level] title" line, followed by its message indented
    // further.
    EXPECT_NE(text.find("\n  [warn] 口座は1つにしてください\n      theoption は「複数アカウント"),
              std::string::npos);
    EXPECT_NE(text.find("\n  [note] 約定は取り消せません\n"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("\n★リクエスト制限の具体的な数字は公開されていません（規約にも応答の見出しに"
                       "も無いことを実測で確認済み）。\n"));
}
