/*
 * Exercises the alert parser and its helpers. parse_alert turns text shaped like name:SYMBOL
 * High|Low N sec|min into a Want holding family, asset, duration code, selection, product and an
 * optional sig. When it cannot, it throws SignalError, whose message names the failing part.
 * strip_suffix, duration_code and payout_floor are tested on their own. match_contract looks a
 * Want up in a JSON table of contract rows keyed by id. The last plain test pins the official
 * symbol list to the assets named in market::BUILTIN.
 */
#include "decision/alert.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "decision/market.hpp"

using namespace belnox::decision;
using nlohmann::ordered_json;

namespace {

// Returns the SignalError message, or the marker "(accepted)" when parsing succeeds, so a wrongly
// accepted text shows up as a plain string mismatch. Exceptions of other types still propagate.
std::string refusal(std::string_view text, std::string_view product = {}) {
    try {
        parse_alert(text, product);
    } catch (const SignalError& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(alert, parses_the_built_in_families) {
    // Durations are reduced to a code: 60 sec becomes 1M and 900 sec becomes 15M (900 / 60 = 15).
    // 015 sec keeps 15S because the leading zero does not change the number. Broker dressing such
    // as a leading m or a trailing .r or _i is dropped, and the symbol and the selection are
    // upper-cased, while the family name keeps its case.
    struct Case {
        const char* text;
        const char* signal;
        const char* asset;
        const char* duration;
        const char* selection;
    } cases[] = {
        {"Kestrel:EURJPY High 15sec", "Kestrel", "EURJPY", "15S", "HIGH"},
        {"Summit:USDJPY High 15sec", "Summit", "USDJPY", "15S", "HIGH"},
        {"Flint:USDJPY High 5min", "Flint", "USDJPY", "5M", "HIGH"},
        {"Marsh:AUDUSD High 5min", "Marsh", "AUDUSD", "5M", "HIGH"},
        {"Orbit:EURUSD Low 5min", "Orbit", "EURUSD", "5M", "LOW"},
        {"Kestrel:GBPJPY Low 15sec", "Kestrel", "GBPJPY", "15S", "LOW"},
        // Letter case, blanks around the colon and before the unit, seconds as minutes.
        {"kestrel:eurjpy HIGH 15SEC", "kestrel", "EURJPY", "15S", "HIGH"},
        {"  Kestrel : USDJPY low 60 sec  ", "Kestrel", "USDJPY", "1M", "LOW"},
        {"Kestrel:USDJPY High 60sec", "Kestrel", "USDJPY", "1M", "HIGH"},
        {"Kestrel:USDJPY High 900sec", "Kestrel", "USDJPY", "15M", "HIGH"},
        {"Kestrel:USDJPY High 015sec", "Kestrel", "USDJPY", "15S", "HIGH"},
        // Broker dressing of the symbol.
        {"Kestrel:USDJPY.r High 15sec", "Kestrel", "USDJPY", "15S", "HIGH"},
        {"Kestrel:mEURUSD_i Low 1min", "Kestrel", "EURUSD", "1M", "LOW"},
        // Full-width blanks and digits.
        {"Kestrel:EURJPY\u3000High\u3000１５sec", "Kestrel", "EURJPY", "15S", "HIGH"},
        // One line break at the end; a tag.
        {"Kestrel:EURJPY High 15sec\n", "Kestrel", "EURJPY", "15S", "HIGH"},
        {"Kestrel:EURJPY High 15sec \t\n", "Kestrel", "EURJPY", "15S", "HIGH"},
        {"Kestrel:EURJPY High 15sec ★ any tag\n", "Kestrel", "EURJPY", "15S", "HIGH"},
    };
    // An empty product argument leaves product at HIGHLOW. None of these texts carries a sig= tag,
    // so sig stays absent for every case.
    for (const auto& c : cases) {
        const Want w = parse_alert(c.text, "");
        EXPECT_EQ(w.signal, c.signal) << c.text;
        EXPECT_EQ(w.asset, c.asset) << c.text;
        EXPECT_EQ(w.duration, c.duration) << c.text;
        EXPECT_EQ(w.selection, c.selection) << c.text;
        EXPECT_EQ(w.product, "HIGHLOW") << c.text;
        EXPECT_FALSE(w.sig) << c.text;
    }
    // raw is the trimmed text: the leading blanks, the trailing full-width blank and the final
    // line break are all gone.
    EXPECT_EQ(parse_alert("  Kestrel:EURJPY High 15sec\u3000\n").raw, "Kestrel:EURJPY High 15sec");
}

TEST(alert, refusals_name_the_offending_part) {
    // This is the common prefix of every refusal for text that does not fit the expected shape.
    // The original text follows it in quotes.
    const std::string form = "★形が違います（期待: 名前:銘柄 High|Low N(sec|min)）: ";
    struct Case {
        const char* text;
        const char* product;
        std::string message;
    } cases[] = {
        {"Kestrel:USDSEK High 15sec", "",
         "★対応していない銘柄です: 'USDSEK'（公式の21銘柄に無い）"},
        {"Kestrel:EURJPY High 7sec", "",
         "★対応していない満期です: 7sec（公式: 15M 15S 1H 1M 22H 23H 30S 3M 5M）"},
        {"Kestrel:EURJPY High 120sec", "",
         "★対応していない満期です: 120sec（公式: 15M 15S 1H 1M 22H 23H 30S 3M 5M）"},
        {"Kestrel:EURJPY High 60min", "",
         "★対応していない満期です: 60min（公式: 15M 15S 1H 1M 22H 23H 30S 3M 5M）"},
        {"Kestrel:EURJPY High ７Sec", "",
         "★対応していない満期です: ７Sec（公式: 15M 15S 1H 1M 22H 23H 30S 3M 5M）"},
        {"Kestrel:EURJPY High 99999999999999999999999sec", "",
         "★対応していない満期です: 99999999999999999999999sec（公式: 15M 15S 1H 1M 22H 23H 30S "
         "3M 5M）"},
        // The symbol is checked before the duration.
        {"Kestrel:USDSEK High 7sec", "", "★対応していない銘柄です: 'USDSEK'（公式の21銘柄に無い）"},
        {"Kestrel:EURJPY High 15sec", "binary",
         "★対応していない商品種別です: 'binary'（使えるのは HIGHLOW SPREAD TOUCH）"},
        {"ただの文章", "", form + "'ただの文章'"},
        {"Kestrel:EURJPY High", "", form + "'Kestrel:EURJPY High'"},
        {"CAIRNタッチ USDJPY 上↑ 目標まで 1.20pips以内なら買う（30秒）", "",
         form + "'CAIRNタッチ USDJPY 上↑ 目標まで 1.20pips以内なら買う（30秒）'"},
        // Names outside ASCII letters, digits and underscores never match.
        {"ケストレル:EURJPY High 15sec", "", form + "'ケストレル:EURJPY High 15sec'"},
        {"Kes-trel:EURJPY High 15sec", "", form + "'Kes-trel:EURJPY High 15sec'"},
        {"Kes trel:EURJPY High 15sec", "", form + "'Kes trel:EURJPY High 15sec'"},
        {"\u212Aestrel:EURJPY High 15sec", "", form + "'\u212Aestrel:EURJPY High 15sec'"},
        // The tag holds no line break; only one break at the very end is tolerated.
        {"Kestrel:EURJPY High 15sec x\ny", "", form + "'Kestrel:EURJPY High 15sec x\ny'"},
        {"SummitT:USDJPY High 30sec\nsig=0.28", "", form + "'SummitT:USDJPY High 30sec\nsig=0.28'"},
        {"Kestrel:EURJPY High 15sec \n\n", "", form + "'Kestrel:EURJPY High 15sec \n\n'"},
        {"Kestrel:EURJPY Up 15sec", "", form + "'Kestrel:EURJPY Up 15sec'"},
        {"Kestrel:EURJPY High15sec", "", form + "'Kestrel:EURJPY High15sec'"},
        {"Kestrel:EURJPY High 15hour", "", form + "'Kestrel:EURJPY High 15hour'"},
    };
    // The cases show the order of checks. A text of the wrong shape is refused as a whole. A
    // well-formed text with an unknown symbol is refused for the symbol even when its duration is
    // also bad. Only then is the duration tested, and an overlong number of 23 nines is refused as
    // a duration, not as an overflow. A refused duration is quoted as written, full-width digit
    // included.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text, c.product), c.message) << c.text;
    // Undecodable bytes do not upset the matcher; the text is refused for its form.
    EXPECT_EQ(refusal("Kes\xFFtrel:EURJPY High 15sec"), form + "'Kes\uFFFDtrel:EURJPY High 15sec'");
}

// Product names ignore letter case and have aliases: FIXEDPAYOUTHL means SPREAD and onetouch means
// TOUCH. An empty product falls back to HIGHLOW.
TEST(alert, product_setting_and_aliases) {
    struct Case {
        const char* product;
        const char* want;
    } cases[] = {{"", "HIGHLOW"},    {"highlow", "HIGHLOW"},      {"SPREAD", "SPREAD"},
                 {"touch", "TOUCH"}, {"FIXEDPAYOUTHL", "SPREAD"}, {"onetouch", "TOUCH"}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_alert("Kestrel:EURJPY High 15sec", c.product).product, c.want) << c.product;
}

TEST(alert, volatility_tag) {
    struct Case {
        const char* text;
        std::optional<double> sig;
    } cases[] = {
        {"SummitT:USDJPY High 30sec sig=0.28", 0.28},
        {"SummitT:USDJPY High 30sec", std::nullopt},
        {"SummitT:USDJPY High 30sec SIG = .5", 0.5},
        {"SummitT:USDJPY High 30sec d=1 sig=12 sig=3", 12.0},
        {"SummitT:USDJPY High 30sec sig=１.５", 1.5},
        {"SummitT:USDJPY High 30sec sig=0.28\n", 0.28},
        {"SummitT:USDJPY High 30sec (sig=0.3)", 0.3},
        {"SummitT:USDJPY High 30sec xsig=0.28", std::nullopt},  // glued to a word
        {"SummitT:USDJPY High 30sec _sig=0.28", std::nullopt},
        {"SummitT:USDJPY High 30sec sig=", std::nullopt},
        {"SummitT:USDJPY High 30sec sig=abc sig=2", 2.0},
    };
    // sig is read from the tag after the duration. The key ignores case and may have blanks around
    // =, and .5 and full-width digits both parse. The first readable sig wins, so 12 beats 3. An
    // unreadable value is passed over in favour of a later one. A key glued to a letter or an
    // underscore does not count.
    for (const auto& c : cases) {
        const auto sig = parse_alert(c.text, "TOUCH").sig;
        ASSERT_EQ(sig.has_value(), c.sig.has_value()) << c.text;
        if (sig) {
            EXPECT_DOUBLE_EQ(*sig, *c.sig) << c.text;
        }
    }
}

TEST(alert, strip_suffix_and_duration_code) {
    struct Sym {
        const char* sym;
        std::optional<std::string> asset;
    } syms[] = {{"USDJPY", "USDJPY"},
                {"USDJPYm", "USDJPY"},
                {"USDJPY.r", "USDJPY"},
                {"mEURUSD", "EURUSD"},
                {"GBPJPY_i", "GBPJPY"},
                {"eur.usd", "EURUSD"},
                {"USDSEK", std::nullopt},
                {"", std::nullopt},
                // Two codes in one name: the leftmost one.
                {"EURUSDJPY", "EURUSD"},
                {"xAUDJPYEURUSD", "AUDJPY"}};
    // strip_suffix ignores letter case and the dot, then finds an official six-letter code
    // anywhere in the name. When two codes overlap it keeps the leftmost, so EURUSDJPY gives
    // EURUSD and not USDJPY. A name with no official code, the empty name included, gives nullopt.
    for (const auto& c : syms) EXPECT_EQ(strip_suffix(c.sym), c.asset) << c.sym;

    struct Dur {
        long long num;
        const char* unit;
        std::optional<std::string> code;
    } durs[] = {{15, "sec", "15S"},        {30, "SEC", "30S"},        {60, "sec", "1M"},
                {300, "sec", "5M"},        {900, "sec", "15M"},       {5, "min", "5M"},
                {15, "Min", "15M"},        {7, "sec", std::nullopt},  {120, "sec", std::nullopt},
                {60, "min", std::nullopt}, {1, "hour", std::nullopt}, {0, "sec", std::nullopt}};
    // Seconds become minutes only when the result is an official code: 300 sec is 5M, but 120 sec
    // would be 2M and gives nullopt. Minutes are not carried into hours, so 60 min gives nullopt
    // even though 1H is official. 0 sec and the unit hour also give nullopt.
    for (const auto& c : durs) EXPECT_EQ(duration_code(c.num, c.unit), c.code) << c.num << c.unit;
}

TEST(alert, payout_floor) {
    // payout_floor reads the code regardless of case, so 15m is 15M, and returns 0 for a code it
    // does not know. A positive second argument replaces the table value, while 0 or a negative
    // one falls back to the table.
    EXPECT_DOUBLE_EQ(payout_floor("15S"), 1.9);
    EXPECT_DOUBLE_EQ(payout_floor("15m"), 1.75);
    EXPECT_DOUBLE_EQ(payout_floor("7S"), 0.0);
    EXPECT_DOUBLE_EQ(payout_floor("15S", 1.7), 1.7);
    EXPECT_DOUBLE_EQ(payout_floor("15S", 0.0), 1.9);
    EXPECT_DOUBLE_EQ(payout_floor("15S", -1.0), 1.9);
}

TEST(alert, vocabulary_agrees_with_the_market_table) {
    // Collects every asset listed under any product and duration of market::BUILTIN, then sorts
    // and de-duplicates them. The result must equal ASSETS element for element, so ASSETS itself
    // must already be sorted and free of duplicates.
    std::vector<std::string> seen;
    for (const auto& [product, durs] : market::BUILTIN())
        for (const auto& [d, names] : durs) seen.insert(seen.end(), names.begin(), names.end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, std::vector<std::string>(ASSETS.begin(), ASSETS.end()));
    // Every duration in DUR_ORDER must have a floor above 1.0, that is, a real table entry rather
    // than the 0 returned for unknown codes.
    for (auto d : market::DUR_ORDER) EXPECT_GT(payout_floor(d), 1.0) << d;
}

class MatchContract : public ::testing::Test {
protected:
    // Each row is keyed by an id and carries a name of pipe-separated segments: asset, a second
    // segment, duration, product and selection, with an optional extra segment. Row k4 shows that
    // the key need not equal the name.
    ordered_json rows = {
        {"EURJPY|FD|15S|HIGHLOW|HIGH",
         {{"name", "EURJPY|FD|15S|HIGHLOW|HIGH"}, {"status", "Open"}}},
        {"EURJPY|FD|15S|HIGHLOW|LOW", {{"name", "EURJPY|FD|15S|HIGHLOW|LOW"}, {"status", "Open"}}},
        {"USDJPY|FD|15S|HIGHLOW|HIGH",
         {{"name", "USDJPY|FD|15S|HIGHLOW|HIGH"}, {"status", "Closed"}}},
        {"k4", {{"name", "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_00_00"}, {"status", "Opened"}}},
    };
    static std::optional<std::string> pick(const ordered_json& t, const char* text,
                                           const char* product = "", bool opened = true) {
        // Returns only the chosen contract name. opened=true asks match_contract to accept only
        // rows whose status counts as open.
        return match_contract(t, parse_alert(text, product), opened).name;
    }
};

TEST_F(MatchContract, picks_the_named_contract) {
    EXPECT_EQ(pick(rows, "Kestrel:EURJPY High 15sec"), "EURJPY|FD|15S|HIGHLOW|HIGH");
    EXPECT_EQ(pick(rows, "Kestrel:EURJPY Low 15sec"), "EURJPY|FD|15S|HIGHLOW|LOW");
    // Flint 15min matches the row that has a sixth segment, so extra segments after the selection
    // do not block a match. Its status Opened also counts as open.
    EXPECT_EQ(pick(rows, "Flint:EURJPY High 15min"),
              "EURJPY|FE|15M|HIGHLOW|HIGH|2026_10_19_12_00_00");
    const auto m = match_contract(rows, parse_alert("Kestrel:EURJPY High 15sec"));
    EXPECT_EQ(m.row.at("status"), "Open");
    // A match leaves reason empty and hands back the row itself, so callers can read its other
    // fields.
    EXPECT_EQ(m.reason, "");
}

TEST_F(MatchContract, closed_or_missing_contracts_give_the_reason) {
    const auto m = match_contract(rows, parse_alert("Kestrel:USDJPY High 15sec"));
    EXPECT_FALSE(m.name);
    EXPECT_EQ(m.reason, "★条件に合う契約が一覧にありません: USDJPY 15S HIGHLOW HIGH");
    // Without the status requirement the closed row is a candidate.
    EXPECT_EQ(pick(rows, "Kestrel:USDJPY High 15sec", "", false), "USDJPY|FD|15S|HIGHLOW|HIGH");
    // A null table, an empty object and an empty array all give the same not-found reason instead
    // of an error.
    for (const ordered_json& t : {ordered_json(), ordered_json::object(), ordered_json::array()})
        EXPECT_EQ(match_contract(t, parse_alert("Kestrel:EURJPY High 15sec")).reason,
                  "★条件に合う契約が一覧にありません: EURJPY 15S HIGHLOW HIGH");
    // With product SPREAD only SPREAD rows are candidates, so the HIGHLOW rows here do not match.
    EXPECT_FALSE(pick(rows, "Kestrel:EURJPY High 15sec", "SPREAD"));
}

TEST_F(MatchContract, fd_first_then_table_order) {
    ordered_json t = {
        {"a", {{"name", "EURJPY|FE|5M|SPREAD|HIGH|x"}, {"status", "open"}}},
        {"b", {{"name", "eurjpy|fe|5m|spread|high|y"}, {"status", "OPEN"}}},
    };
    // Names and status match without regard to letter case. With no fd row present, the first
    // matching row in table order wins, which is a. ordered_json keeps insertion order, and the
    // picks below rely on that.
    EXPECT_EQ(pick(t, "Orbit:EURJPY High 5min", "FIXEDPAYOUTHL"), "EURJPY|FE|5M|SPREAD|HIGH|x");
    t["c"] = {{"name", "EURJPY|fd|5M|SPREAD|HIGH"}, {"status", "open"}};
    // Row c comes last, but its second segment fd (in any case) puts it ahead of the earlier FE
    // rows.
    EXPECT_EQ(pick(t, "Orbit:EURJPY High 5min", "FIXEDPAYOUTHL"), "EURJPY|fd|5M|SPREAD|HIGH");
    // A replaced row keeps its place; a removed and re-delivered one goes to the end.
    t.erase("c");
    // Assigning to an existing key replaces its value in place, so a is still first.
    t["a"] = {{"name", "EURJPY|FE|5M|SPREAD|HIGH|x2"}, {"status", "open"}};
    EXPECT_EQ(pick(t, "Orbit:EURJPY High 5min", "SPREAD"), "EURJPY|FE|5M|SPREAD|HIGH|x2");
    t.erase("a");
    t["a"] = {{"name", "EURJPY|FE|5M|SPREAD|HIGH|x3"}, {"status", "open"}};
    // After the erase and the re-insert, a sits behind b, so b's name is picked.
    EXPECT_EQ(pick(t, "Orbit:EURJPY High 5min", "SPREAD"), "eurjpy|fe|5m|spread|high|y");
}

TEST_F(MatchContract, key_stands_in_for_a_missing_name) {
    const ordered_json t = {
        {"EURJPY|FD|15S", {{"status", "open"}}},  // too few segments
        {"GBPJPY|FD|15S|HIGHLOW|HIGH", "not a map"},
        {"EURJPY|FD|15S|HIGHLOW|HIGH", {{"status", "open"}}},
    };
    // A row with no name is matched by its key. The first key has only three segments, so no alert
    // can match it.
    EXPECT_EQ(pick(t, "Kestrel:EURJPY High 15sec"), "EURJPY|FD|15S|HIGHLOW|HIGH");
    // A row that is not a map has no status, so only without the requirement is it chosen.
    EXPECT_FALSE(pick(t, "Kestrel:GBPJPY High 15sec"));
    EXPECT_EQ(pick(t, "Kestrel:GBPJPY High 15sec", "", false), "GBPJPY|FD|15S|HIGHLOW|HIGH");
}
