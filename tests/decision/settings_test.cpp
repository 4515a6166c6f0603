/*
 * Pins the behaviour of the signal settings module: the key tables and compile-time typed keys,
 * reading values by name or through typed accessors, check's validation, new_signal's family
 * premise over the general defaults, the force_hidden policy pass, and the JSON store's load and
 * save. The Store fixture gives each store test its own temporary folder through BELNOX_HOME and
 * its own seal key file through BELNOX_SEAL_KEY_FILE, so store_path lands inside the temporary
 * folder and sealing never touches a real key. Store tests plant exact bytes with write_text, call
 * load or save, and then compare the file bytes with file_text to show whether the store was
 * written.
 */
#include "decision/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/json_store.hpp"
#include "common/log.hpp"
#include "platform/seal.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace belnox::decision;
using belnox::testing::ScopedEnv;
using belnox::testing::TempDir;
using json = nlohmann::json;

namespace {

// Reads the file as raw bytes. A missing file yields an empty string because the failed stream
// reads nothing, which lets tests compare a store's bytes before and after a call.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates any earlier file and writes the text byte for byte, so a test can plant invalid JSON
// or an empty file exactly.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A program folder and a seal key of its own for every test.
class Store : public ::testing::Test {
protected:
    // tmp_ must stay declared first: members are initialised in declaration order, and home_, key_
    // and file_ all read its path.
    TempDir tmp_;
    ScopedEnv home_{"BELNOX_HOME", tmp_.path().string()};
    ScopedEnv key_{"BELNOX_SEAL_KEY_FILE", (tmp_ / "seal.key").string()};
    // The path where the store is expected under the temporary home. Tests compare it with
    // store_path() and read it directly.
    fs::path file_ = tmp_ / "kavo_signals.json";
};

}  // namespace

// Cross-checks the static tables. BASIC followed by ADV makes ALL, every key is unique, and only
// whole or decimal defaults carry a range. Every default must pass check unchanged, so a new key
// whose default lies outside its own range fails here.
TEST(settings, key_table_is_consistent) {
    ASSERT_EQ(BASIC.size(), 12u);
    ASSERT_EQ(ADV.size(), 55u);
    ASSERT_EQ(ALL.size(), 67u);
    EXPECT_EQ(BASIC.front().key, "enabled");
    EXPECT_EQ(BASIC.back().key, "hours");
    EXPECT_EQ(ADV.front().key, "stake_mode");
    EXPECT_EQ(ADV.back().key, "notify_mask");
    std::set<std::string> seen;
    for (const auto& s : ALL) {
        SCOPED_TRACE(s.key);
        EXPECT_TRUE(seen.insert(s.key).second) << "key declared twice";
        EXPECT_FALSE(s.label.empty());
        // Pointer equality, not value equality: spec_of must return the entry inside ALL itself.
        EXPECT_EQ(spec_of(s.key), &s);
        const bool numeric =
            std::holds_alternative<long long>(s.def) || std::holds_alternative<double>(s.def);
        EXPECT_EQ(numeric, s.range.has_value());
        if (s.range) {
            // index() compares variant alternatives, so a whole key with decimal bounds, or the
            // reverse, is caught even when the numbers agree.
            EXPECT_EQ(s.range->low.index(), s.def.index());
            EXPECT_EQ(s.range->high.index(), s.def.index());
        }
        // Every default passes its own check unchanged.
        Check c = check(s.key, s.def);
        EXPECT_TRUE(c.ok) << c.reason;
        EXPECT_EQ(c.value, s.def);
    }
    EXPECT_EQ(DEFAULTS.size(), 67u);
    EXPECT_EQ(RANGES.size(), 37u);
    EXPECT_EQ(LABELS.at("amount"), "1回の購入額（円）");
    EXPECT_EQ(LABELS.at("touch_c"), "タッチ：d ≤ c×σ のときだけ建てる");
    EXPECT_EQ(std::get<std::string>(DEFAULTS.at("notify_events")), "エントリー,エラー,停止");
    EXPECT_EQ(spec_of("nope"), nullptr);
    EXPECT_EQ(RETIRED.size(), 10u);
    // Each retired key must still be declared in ALL.
    for (const auto& [key, why] : RETIRED) EXPECT_NE(spec_of(key), nullptr) << key;
}

// Keys written in the code are checked while compiling. A literal that is not a key, or a key
// of another kind than the accessor reads, stops the build in Key's constructor:
//   get_bool(r, "enabeld")  → call to non-'constexpr' function 'void unknown_setting_key()'
//   get_bool(r, "product")  → call to non-'constexpr' function 'void setting_of_another_kind()'
//   get_int(r, "max_age")   → the same: a decimal key is read with get_num
// and a key held in a variable does not convert to a Key at all (use get_by_name).
static_assert(FlagKey("enabled").name() == "enabled");
// These run at compile time. A typed key resolves its name and the kind of its default as a
// constant expression, an unknown name makes key_index return KEYS.size(), and no string type
// converts implicitly into a key type, so names held at run time must go through get_by_name.
static_assert(NumberKey("amount").def().kind() == KeyKind::whole);
static_assert(NumberKey("touch_c").def().kind() == KeyKind::decimal);
static_assert(key_index("enabeld") == KEYS.size());
static_assert(!std::is_convertible_v<std::string_view, FlagKey>);
static_assert(!std::is_convertible_v<const std::string&, TextKey>);
static_assert(!std::is_convertible_v<const char*, WholeKey>);

// get_by_name and the typed accessors must agree on coercion. A decimal in a whole key is
// truncated (2500.9 reads as 2500), a whole number in a decimal key widens (3 reads as 3.0), and a
// wrong kind or a missing key reads as the key's default.
TEST(settings, get_by_name_reads_as_the_typed_accessors_do) {
    Record r = new_signal("Mine");
    r["enabled"] = Value{false};
    r["amount"] = Value{2500.9};  // a decimal in a whole key: the fraction is dropped
    r["max_age"] = Value{3LL};    // a whole number in a decimal key
    r["pairs"] = Value{true};     // a value of another kind: the default
    r.erase("touch_c");           // missing: the default
    struct Case {
        const char* key;
        Value want;
    };
    // Each want has the key's own kind, so the equality also checks the variant alternative:
    // 2500LL, not 2500.0.
    const Case cases[] = {
        {"enabled", Value{false}},
        {"amount", Value{2500LL}},
        {"max_age", Value{3.0}},
        {"pairs", Value{std::string()}},
        {"touch_c", Value{1.75}},
        {"product", Value{std::string("HIGHLOW")}},
        {"notify_events", Value{std::string("エントリー,エラー,停止")}},
    };
    for (const auto& c : cases) EXPECT_EQ(get_by_name(r, c.key), c.want) << c.key;
    EXPECT_FALSE(get_bool(r, "enabled"));
    EXPECT_EQ(get_int(r, "amount"), 2500);
    EXPECT_EQ(get_num(r, "max_age"), 3.0);
    EXPECT_EQ(get_text(r, "pairs"), "");
    EXPECT_EQ(get_num(r, "touch_c"), 1.75);

    // An empty record reads every key as its default, of the key's own kind.
    for (const auto& s : ALL) EXPECT_EQ(get_by_name(Record{}, s.key), s.def) << s.key;
}

// Near misses must throw std::logic_error rather than read a default: a typo, an empty name, the
// record's own name field, the wrong case, a trailing space and an underscored name.
TEST(settings, get_by_name_refuses_an_unknown_key_loudly) {
    const Record r = new_signal("Mine");
    for (const char* key : {"enabeld", "", "name", "ENABLED", "touch_c ", "_payout"})
        EXPECT_THROW((void)get_by_name(r, key), std::logic_error) << key;
}

// check converts input it can parse and refuses the rest with a reason. On refusal, value holds
// the key's default, never a clamped value: max_age 9999 gives 5.0, not 3600.0, and stake_base_fix
// 5 gives 100000, not 1000. The range is tested on the number as given, so 1000000.5 is refused
// for amount although its whole part 1000000 is the upper bound, while 0.9 for news_before passes
// and is stored as 0. Flags accept "0", "false", 1 and "true". Text keys turn 5 into "5" and null
// into an empty string. An unknown key has no value at all.
TEST(settings, check_refuses_and_never_corrects) {
    struct Case {
        const char* key;
        json value;
        bool ok;
        std::optional<Value> want;
        const char* reason;
    };
    const Case cases[] = {
        {"amount", 500, false, Value{1000LL}, "1000〜1000000 の範囲で入れてください"},
        {"amount", 1000, true, Value{1000LL}, ""},
        {"amount", "2500.9", true, Value{2500LL}, ""},
        {"amount", " 3000 ", true, Value{3000LL}, ""},
        {"amount", 1000000.5, false, Value{1000LL}, "1000〜1000000 の範囲で入れてください"},
        {"amount", "abc", false, Value{1000LL}, "数字で入れてください"},
        {"amount", "", false, Value{1000LL}, "数字で入れてください"},
        {"amount", true, false, Value{1000LL}, "数字で入れてください"},
        {"amount", nullptr, false, Value{1000LL}, "数字で入れてください"},
        {"max_age", 0, true, Value{0.0}, ""},
        {"max_age", 3, true, Value{3.0}, ""},
        {"max_age", 9999, false, Value{5.0}, "0.0〜3600.0 の範囲で入れてください"},
        {"retry_wait", 0.01, false, Value{0.3}, "0.05〜5.0 の範囲で入れてください"},
        {"mart_mult", 10, false, Value{2.0}, "1.1〜5.0 の範囲で入れてください"},
        {"stake_base_fix", 5, false, Value{100000LL}, "1000〜100000000 の範囲で入れてください"},
        {"news_before", 0.9, true, Value{0LL}, ""},
        {"news_before", -0.5, false, Value{15LL}, "0〜240 の範囲で入れてください"},
        {"nope", 1, false, std::nullopt, "知らない設定です"},
        {"enabled", false, true, Value{false}, ""},
        {"enabled", "false", true, Value{false}, ""},
        {"enabled", "0", true, Value{false}, ""},
        {"enabled", 1, true, Value{true}, ""},
        {"enabled", "true", true, Value{true}, ""},
        {"product", 5, true, Value{std::string("5")}, ""},
        {"pairs", "USDJPY,EURJPY", true, Value{std::string("USDJPY,EURJPY")}, ""},
        {"duration", nullptr, true, Value{std::string()}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        Check got = check(c.key, c.value);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.value, c.want);
        EXPECT_EQ(got.reason, c.reason);
    }
    // Typed values go through the same rule.
    EXPECT_EQ(check("amount", Value{std::string("3000")}).value, Value{3000LL});
    EXPECT_FALSE(check("amount", Value{500LL}).ok);
}

// Each new record holds 68 entries (the 67 keys plus name), and name comes first when iterated,
// which the saved file's layout depends on. The three Summit families share the five yen pairs,
// and MyIndi, which is not in KNOWN, shows the general defaults.
TEST(settings, new_signal_lays_premise_over_defaults) {
    struct Case {
        const char* family;
        std::vector<std::pair<const char*, Value>> expect;
    };
    const Value yen5{std::string("USDJPY,EURJPY,GBPJPY,AUDJPY,NZDJPY")};
    const Case cases[] = {
        {"Summit", {{"max_open", Value{1LL}}, {"pairs", yen5}, {"max_age", Value{5.0}}}},
        {"Kestrel", {{"max_age", Value{3.0}}, {"pairs", Value{std::string()}}}},
        {"SummitSP", {{"product", Value{std::string("SPREAD")}}, {"pairs", yen5}}},
        {"SummitT",
         {{"product", Value{std::string("TOUCH")}}, {"touch_c", Value{1.75}}, {"pairs", yen5}}},
        {"Flint", {{"max_age", Value{5.0}}, {"product", Value{std::string("HIGHLOW")}}}},
        {"MyIndi", {{"max_age", Value{5.0}}, {"amount", Value{1000LL}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        Record r = new_signal(c.family);
        ASSERT_EQ(r.size(), 68u);
        EXPECT_EQ(r.begin()->first, "name");
        EXPECT_EQ(r.at("name"), Value{std::string(c.family)});
        for (const auto& [key, want] : c.expect) EXPECT_EQ(r.at(key), want) << key;
    }
}

// premise_warnings returns one message per key that departs from the family premise. pairs is
// compared as a set of names, ignoring order, spaces and case, and numbers are compared by value
// across kinds, so a whole 3 equals Kestrel's 3.0. Flint with max_open 9 gives no warning, and
// SummitT with both product and touch_c changed gives two.
TEST(settings, premise_warnings_report_departures_only) {
    struct Case {
        const char* what;
        const char* family;
        std::vector<std::pair<const char*, Value>> set;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"conforming", "Summit", {}, 0},
        {"five open", "Summit", {{"max_open", Value{5LL}}}, 1},
        {"pairs reversed",
         "Summit",
         {{"pairs", Value{std::string("NZDJPY, AUDJPY,GBPJPY,EURJPY,USDJPY")}}},
         0},
        {"pairs lower case",
         "Summit",
         {{"pairs", Value{std::string("usdjpy,eurjpy,gbpjpy,audjpy,nzdjpy")}}},
         0},
        {"pairs fewer", "Summit", {{"pairs", Value{std::string("USDJPY,EURJPY")}}}, 1},
        {"pairs empty", "Summit", {{"pairs", Value{std::string()}}}, 1},
        {"whole 3 is 3.0", "Kestrel", {{"max_age", Value{3LL}}}, 0},
        {"age 5", "Kestrel", {{"max_age", Value{5.0}}}, 1},
        {"plain family", "Flint", {{"max_open", Value{9LL}}}, 0},
        {"touch",
         "SummitT",
         {{"product", Value{std::string("HIGHLOW")}}, {"touch_c", Value{2.0}}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // operator[] on Signals and on the record edits the stored record in place before the
        // warnings are computed.
        Signals sigs{{c.family, new_signal(c.family)}};
        for (const auto& [key, v] : c.set) sigs[c.family][key] = v;
        EXPECT_EQ(premise_warnings(sigs).size(), c.warnings);
    }
    // The message names the family, the key's label, the value set and the premise value, then the
    // premise's stated reason.
    Signals sigs{{"Summit", new_signal("Summit")}};
    sigs["Summit"]["max_open"] = Value{5LL};
    EXPECT_EQ(premise_warnings(sigs),
              std::vector<std::string>{"Summit の 同時に持てる本数 が 5（研究は 1）… "
                                       "モデルは円5本で学習。同時1本（冷却）でθを解いてある"});
}

// force_hidden resets settings to fixed policy values and returns the names of the families it
// changed. A second pass must return empty, so each rule has to leave a state that the same rule
// accepts. risk staking becomes fixed with amount set to stake_min, unless stake_min is 0.
// skip_days becomes its complement in days, in Mon to Sun order and matched without regard to case
// or spaces, and is then emptied. skip_days is left alone when days is already set, or when all
// seven days are skipped and the complement would be empty.
TEST(settings, force_hidden_applies_policy_once) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Value>> set;
        bool changed;
        std::vector<std::pair<const char*, Value>> expect;
    };
    const Value empty{std::string()};
    const Case cases[] = {
        {"already conforming", {}, false, {}},
        {"retired values",
         {{"parallel_orders", Value{1LL}}, {"close_early", Value{true}}},
         true,
         {{"parallel_orders", Value{8LL}}, {"close_early", Value{false}}}},
        {"risk becomes fixed at the minimum",
         {{"stake_mode", Value{std::string("risk")}},
          {"stake_min", Value{2000LL}},
          {"amount", Value{5000LL}}},
         true,
         {{"stake_mode", Value{std::string("fixed")}}, {"amount", Value{2000LL}}}},
        {"risk with a zero minimum keeps the amount",
         {{"stake_mode", Value{std::string("risk")}},
          {"stake_min", Value{0LL}},
          {"amount", Value{5000LL}}},
         true,
         {{"stake_mode", Value{std::string("fixed")}}, {"amount", Value{5000LL}}}},
        {"skip days become days",
         {{"skip_days", Value{std::string("Sat,Sun")}}},
         true,
         {{"days", Value{std::string("Mon,Tue,Wed,Thu,Fri")}}, {"skip_days", empty}}},
        {"skip days in any case",
         {{"skip_days", Value{std::string(" sat , MON ")}}},
         true,
         {{"days", Value{std::string("Tue,Wed,Thu,Fri,Sun")}}, {"skip_days", empty}}},
        {"days already chosen",
         {{"skip_days", Value{std::string("Sat")}}, {"days", Value{std::string("Mon")}}},
         false,
         {{"skip_days", Value{std::string("Sat")}}, {"days", Value{std::string("Mon")}}}},
        {"all seven skipped stays as it is",
         {{"skip_days", Value{std::string("Mon,Tue,Wed,Thu,Fri,Sat,Sun")}}},
         false,
         {{"skip_days", Value{std::string("Mon,Tue,Wed,Thu,Fri,Sat,Sun")}}, {"days", empty}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Signals cfgs{{"A", new_signal("A")}};
        // Sets parallel_orders to the value force_hidden enforces, so the base record conforms and
        // only each case's own settings can cause a change.
        cfgs["A"]["parallel_orders"] = Value{8LL};
        for (const auto& [key, v] : c.set) cfgs["A"][key] = v;
        // With false the pass only edits the map; the Store test at the end shows true also
        // saving.
        EXPECT_EQ(force_hidden(cfgs, false).empty(), !c.changed);
        for (const auto& [key, want] : c.expect) EXPECT_EQ(cfgs["A"].at(key), want) << key;
        EXPECT_TRUE(force_hidden(cfgs, false).empty()) << "a second pass changes nothing";
    }
    // A record from an old file that lacks the forced keys gains them.
    Signals bare{{"B", Record{{"name", Value{std::string("B")}}}}};
    EXPECT_EQ(force_hidden(bare, false), std::vector<std::string>{"B"});
    EXPECT_EQ(bare["B"].at("parallel_orders"), Value{8LL});
}

// paper_signals keeps records whose mode is exactly "paper" (late_paper does not match) and whose
// enabled is true or missing; Alpha, with no enabled key, is kept. The result is sorted by name,
// not by insertion order.
TEST(settings, paper_signals_lists_enabled_paper_families_sorted) {
    Signals cfgs;
    auto add = [&](const char* name, const char* mode, std::optional<bool> enabled) {
        Record r;
        for (const auto& [key, v] : new_signal(name))
            if (key != "enabled") r[key] = v;
        r["mode"] = Value{std::string(mode)};
        if (enabled) r["enabled"] = Value{*enabled};
        cfgs[name] = std::move(r);
    };
    add("Zed", "paper", true);
    add("Alpha", "paper", std::nullopt);
    add("Off", "paper", false);
    add("Late", "late_paper", true);
    add("Real", "real", true);
    EXPECT_EQ(paper_signals(cfgs), (std::vector<std::string>{"Alpha", "Zed"}));
}

// Loading with no store file gives no families and must not create the file. store_path follows
// BELNOX_HOME.
TEST_F(Store, missing_store_loads_empty_and_creates_nothing) {
    EXPECT_EQ(store_path(), file_);
    EXPECT_TRUE(load().empty());
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(Store, saves_and_loads_every_family) {
    Signals sigs;
    for (const auto& name : KNOWN) sigs[name] = new_signal(name);
    sigs["Kestrel"]["amount"] = Value{3000LL};
    sigs["MyIndi"] = new_signal("MyIndi");
    ASSERT_TRUE(save(sigs));

    Signals back = load();
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(back, sigs);
    EXPECT_EQ(back["Kestrel"].at("amount"), Value{3000LL});
    EXPECT_EQ(back["MyIndi"].at("max_age"), Value{5.0});

    // The file: ver 1, one-space indent, Japanese as itself, name first in each record.
    const std::string text = file_text(file_);
    // rfind with position 0 is a starts-with test: the match must begin at the first byte.
    EXPECT_EQ(text.rfind("{\n \"ver\": 1,\n \"signals\": {", 0), 0u) << text.substr(0, 60);
    EXPECT_NE(text.find("\"notify_events\": \"エントリー,エラー,停止\""), std::string::npos);
    EXPECT_NE(text.find("\"Kestrel\": {\n   \"name\": \"Kestrel\",\n   \"enabled\": true"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(tmp_ / "kavo_signals.json.part"));

    // Saving replaces: a family left out is gone.
    ASSERT_TRUE(save(Signals{{"MyIndi", back["MyIndi"]}}));
    EXPECT_EQ(load().size(), 1u);
}

// load checks each stored value with check's rules. A refused value becomes the general default,
// so Kestrel's max_age 9999 reads 5.0, not the premise's 3.0. Text that parses becomes its number,
// unknown keys are dropped, and missing keys take the family premise (Summit's max_open 1). ver 7
// is accepted, and a stored name wins over the family key ("Other" keeps 別名).
TEST_F(Store, load_checks_every_stored_value) {
    write_text(file_, R"({"ver": 7, "signals": {
        "Kestrel": {"name": "Kestrel", "max_age": 9999, "amount": "2000", "bogus": 1,
                    "enabled": false},
        "Summit": {"amount": 500, "mart_mult": "x"},
        "Other": {"name": "別名"}
    }})");
    const std::string before = file_text(file_);
    Signals sigs = load();
    ASSERT_EQ(sigs.size(), 3u);
    const Record& k = sigs["Kestrel"];
    EXPECT_EQ(k.at("max_age"), Value{5.0}) << "a refused value gets the general default";
    EXPECT_EQ(k.at("amount"), Value{2000LL});
    EXPECT_EQ(k.at("enabled"), Value{false});
    // Dropping bogus is why the record holds exactly 68 entries.
    EXPECT_EQ(k.find("bogus"), k.end());
    EXPECT_EQ(k.size(), 68u);
    const Record& s = sigs["Summit"];
    EXPECT_EQ(s.at("amount"), Value{1000LL});
    EXPECT_EQ(s.at("mart_mult"), Value{2.0});
    EXPECT_EQ(s.at("max_open"), Value{1LL}) << "missing keys keep the premise";
    EXPECT_EQ(s.at("name"), Value{std::string("Summit")});
    EXPECT_EQ(sigs["Other"].at("name"), Value{std::string("別名")});
    EXPECT_EQ(file_text(file_), before) << "load never writes";
}

// Every value load cannot use is said; a limit it cannot read is kept as stored (it would
// otherwise be "no limit") and no run starts on it until it is put right.
TEST_F(Store, unreadable_values_are_said_and_unreadable_limits_keep_runs_from_starting) {
    // Two kinds of bad value come out differently. amount 500 is replaced by 1000, and its log
    // line says so. The limits day_max_loss "2,000x", week_max_loss with full-width digits, and
    // balance_floor -1 keep their stored text, and their log lines say trading will not start. Off
    // is logged on load, but unreadable_limits lists only enabled families. streak_n 3 is readable
    // and kept.
    write_text(file_, R"({"signals": {
        "Kestrel": {"day_max_loss": "2,000x", "week_max_loss": "５０００", "balance_floor": -1,
                    "amount": 500, "streak_n": 3},
        "Off": {"enabled": false, "day_max_n": "x"}
    }})");
    std::vector<std::string> lines;
    belnox::ScopedLogSink sink([&](const std::string& line) { lines.push_back(line); });
    Signals sigs = load();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "★シグナル「Kestrel」の day_max_loss（1日の負けの上限）に保存された値 "
                         "'2,000x' は使えません（数字で入れてください）。直して保存するまで取引を"
                         "始めません",
                         "★シグナル「Kestrel」の week_max_loss（週次の負けの上限）に保存された値 "
                         "'５０００' は使えません（数字で入れてください）。直して保存するまで取引を"
                         "始めません",
                         "★シグナル「Kestrel」の balance_floor（残高の下限）に保存された値 '-1' は"
                         "使えません（0〜100000000 の範囲で入れてください）。直して保存するまで"
                         "取引を始めません",
                         "★シグナル「Kestrel」の amount（1回の購入額）に保存された値 '500' は"
                         "使えません（1000〜1000000 の範囲で入れてください）。代わりに 1000 を"
                         "使います",
                         "★シグナル「Off」の day_max_n（1日の回数の上限）に保存された値 'x' は"
                         "使えません（数字で入れてください）。直して保存するまで取引を始めません",
                     }));
    const Record& k = sigs.at("Kestrel");
    EXPECT_EQ(k.at("amount"), Value{1000LL});
    EXPECT_EQ(k.at("streak_n"), Value{3LL});
    EXPECT_EQ(k.at("day_max_loss"), Value{std::string("2,000x")});

    // The enabled family's three, by name; the disabled family trades nothing.
    EXPECT_EQ(unreadable_limits(sigs),
              (std::vector<std::string>{
                  "Kestrel の「1日の負けの上限」'2,000x'（数字で入れてください）",
                  "Kestrel の「週次の負けの上限」'５０００'（数字で入れてください）",
                  "Kestrel の「残高の下限」'-1'（0〜100000000 の範囲で入れてください）"}));

    // Saved back as stored until put right; a readable limit passes.
    ASSERT_TRUE(save(sigs));
    // After the save, amount is stored as 1000, so a reload logs four lines: Kestrel's three
    // limits plus Off's day_max_n.
    lines.clear();
    Signals again = load();
    EXPECT_EQ(again.at("Kestrel").at("week_max_loss"), Value{std::string("５０００")});
    EXPECT_EQ(lines.size(), 4u) << "the amount was saved as the value used";
    // Putting a number in each kept limit empties the list.
    for (const char* key : {"day_max_loss", "week_max_loss", "balance_floor"})
        again["Kestrel"][key] = Value{2000LL};
    EXPECT_TRUE(unreadable_limits(again).empty());
}

// Invalid JSON, a non-object, a missing or non-object signals, and a family that is not an object
// ("B": 5) all load as no families; even the valid family A is dropped. The bytes stay exactly as
// written.
TEST_F(Store, unusable_store_loads_no_families) {
    const char* cases[] = {
        "",
        "{not json",
        "[]",
        R"({"ver": 1})",
        R"({"ver": 1, "signals": {}})",
        R"({"ver": 1, "signals": []})",
        R"({"ver": 1, "signals": {"A": {"amount": 2000}, "B": 5}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        write_text(file_, text);
        EXPECT_TRUE(load().empty());
        EXPECT_EQ(file_text(file_), text);
    }
}

// A store that is there but cannot be used is told apart from a missing or empty one, and
// a save never replaces it: the families in it are the user's, to be repaired by hand.
TEST_F(Store, unreadable_store_is_reported_and_never_overwritten) {
    // The two-argument load reports through StoreRead: missing when there is no file, and
    // unreadable() with a why text when the file exists but cannot be used.
    belnox::StoreRead read;
    EXPECT_TRUE(load(file_, read).empty());
    EXPECT_TRUE(read.missing);
    EXPECT_FALSE(read.unreadable());

    struct Case {
        const char* text;  // nullptr: a folder stands where the file should be
        const char* reason;
    } cases[] = {
        {"{not json", "JSON として読めません"},
        {"", "JSON として読めません"},
        {"[]", "中身の形が違います"},
        {R"({"ver": 1, "signals": []})", "中身の形が違います"},
        {R"({"ver": 1, "signals": {"A": {"amount": 2000}, "B": 5}})", "中身の形が違います"},
        {nullptr, "ファイルの場所にフォルダがあります"},
    };
    const Signals mine{{"Kestrel", new_signal("Kestrel")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(folder)");
        // put_store with nullptr makes a folder at the file's path; otherwise it writes the text.
        ASSERT_TRUE(belnox::testing::put_store(file_, c.text));
        EXPECT_TRUE(load(file_, read).empty());
        EXPECT_FALSE(read.missing);
        // why starts with a fixed prefix and carries one reason per cause: unparsable JSON (an
        // empty file included), the wrong shape, or a folder in the file's place.
        EXPECT_TRUE(read.why.starts_with("★シグナル設定のファイルが読めません: ")) << read.why;
        EXPECT_NE(read.why.find(c.reason), std::string::npos) << read.why;
        EXPECT_FALSE(save(mine, file_));
        if (c.text)
            EXPECT_EQ(file_text(file_), c.text) << "left as it was";
        else
            EXPECT_TRUE(fs::is_directory(file_));
    }

    // Readable stores, empty or not, are not refused.
    for (const char* text : {R"({"ver": 1})", R"({"ver": 1, "signals": {}})"}) {
        ASSERT_TRUE(belnox::testing::put_store(file_, text));
        EXPECT_TRUE(load(file_, read).empty());
        EXPECT_FALSE(read.missing || read.unreadable()) << read.why;
        EXPECT_TRUE(save(mine, file_));
    }
}

// Each non-empty notify_discord or notify_telegram is stored as SEALED_PREFIX plus its sealed
// form, an empty one stays an empty string, and load unseals both values back to the exact input.
TEST_F(Store, credentials_are_never_stored_in_clear) {
    const std::string hook = "https://discord.com/api/webhooks/123456/SeCrEtToKeN";
    const std::string tg = "123456789:AAHsecretBotToken:987654";
    Signals sigs{{"Kestrel", new_signal("Kestrel")}, {"Flint", new_signal("Flint")}};
    sigs["Kestrel"]["notify_discord"] = Value{hook};
    sigs["Kestrel"]["notify_telegram"] = Value{tg};
    ASSERT_TRUE(save(sigs));

    const std::string text = file_text(file_);
    EXPECT_EQ(text.find("SeCrEtToKeN"), std::string::npos);
    EXPECT_EQ(text.find("AAHsecretBotToken"), std::string::npos);
    // Reads the raw JSON so the stored strings can be inspected without unsealing them.
    auto doc = belnox::read_json(file_);
    ASSERT_TRUE(doc);
    const auto& stored = (*doc)["signals"]["Kestrel"];
    for (const char* key : {"notify_discord", "notify_telegram"}) {
        const std::string v = stored[key].get<std::string>();
        EXPECT_EQ(v.rfind(SEALED_PREFIX, 0), 0u) << v;
    }
    EXPECT_EQ((*doc)["signals"]["Flint"]["notify_discord"], "") << "nothing to seal";

    Signals back = load();
    EXPECT_EQ(back["Kestrel"].at("notify_discord"), Value{hook});
    EXPECT_EQ(back["Kestrel"].at("notify_telegram"), Value{tg});
    EXPECT_EQ(back["Flint"].at("notify_discord"), Value{std::string()});
}

// A credential stored in clear loads as itself and is sealed on the next save.
TEST_F(Store, plain_credential_in_file_is_sealed_on_next_save) {
    const std::string hook = "https://discord.com/api/webhooks/1/plainvalue";
    write_text(file_,
               R"({"ver": 1, "signals": {"Kestrel": {"notify_discord": ")" + hook + R"("}}})");
    Signals sigs = load();
    EXPECT_EQ(sigs["Kestrel"].at("notify_discord"), Value{hook});
    ASSERT_TRUE(save(sigs));
    EXPECT_EQ(file_text(file_).find("plainvalue"), std::string::npos);
    EXPECT_EQ(load()["Kestrel"].at("notify_discord"), Value{hook});
}

// A sealed value that cannot be opened loads as an empty string, and the rest of the record still
// loads. This holds for broken Base64, bytes that are not a sealed blob, and the bare prefix.
TEST_F(Store, credential_sealed_elsewhere_loads_empty) {
    Signals sigs{{"Kestrel", new_signal("Kestrel")}};
    sigs["Kestrel"]["notify_discord"] = Value{std::string("https://discord.com/api/webhooks/9/x")};
    sigs["Kestrel"]["amount"] = Value{4000LL};
    ASSERT_TRUE(save(sigs));
    const std::string other_user_file = file_text(file_);

    struct Case {
        const char* what;
        std::string stored;
    };
    const Case cases[] = {
        {"broken Base64", std::string(SEALED_PREFIX) + "!!!not base64"},
        {"not a blob", std::string(SEALED_PREFIX) + belnox::base64_encode("garbage bytes here!")},
        {"prefix only", std::string(SEALED_PREFIX)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(file_, R"({"signals": {"Kestrel": {"notify_discord": ")" + c.stored + R"("}}})");
        Signals got = load();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got["Kestrel"].at("notify_discord"), Value{std::string()});
    }

    // The same store opened by a user with another key: the user is told, the secret is not.
    write_text(file_, other_user_file);
    // The seal call runs with the new key file in effect, so the store saved earlier cannot be
    // opened. One log line names the family and the field but not the secret, and amount 4000
    // still loads.
    ScopedEnv other{"BELNOX_SEAL_KEY_FILE", (tmp_ / "other.key").string()};
    ASSERT_TRUE(belnox::platform::seal("make the other key"));
    std::vector<std::string> lines;
    belnox::ScopedLogSink sink([&](const std::string& line) { lines.push_back(line); });
    Signals got = load();
    EXPECT_EQ(lines, std::vector<std::string>{
                         "★Kestrel の Discord の Webhook URL を復号できません"
                         "（別のPC／別のユーザーで保存された可能性）。入れ直してください"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got["Kestrel"].at("notify_discord"), Value{std::string()});
    EXPECT_EQ(got["Kestrel"].at("amount"), Value{4000LL}) << "the rest of the record survives";
}

// When sealing fails, save returns false and writes nothing: the store keeps its old bytes, and
// the broken key file is neither used nor replaced.
TEST_F(Store, save_without_sealing_writes_nothing) {
    Signals sigs{{"Kestrel", new_signal("Kestrel")}};
    ASSERT_TRUE(save(sigs));
    const std::string before = file_text(file_);
    write_text(tmp_ / "seal.key", "broken");  // a key file that must not be used or replaced
    sigs["Kestrel"]["notify_telegram"] = Value{std::string("123:token:456")};
    EXPECT_FALSE(save(sigs));
    EXPECT_EQ(file_text(file_), before);
    EXPECT_EQ(file_text(tmp_ / "seal.key"), "broken");
}

// With true, force_hidden saves only after a change. The conforming pass creates no file, and the
// pass that resets close_early writes a store whose reload shows false.
TEST_F(Store, force_hidden_saves_only_when_it_changed_something) {
    Signals cfgs{{"A", new_signal("A")}};
    cfgs["A"]["parallel_orders"] = Value{8LL};
    EXPECT_TRUE(force_hidden(cfgs, true).empty());
    EXPECT_FALSE(fs::exists(file_));
    cfgs["A"]["close_early"] = Value{true};
    EXPECT_EQ(force_hidden(cfgs, true), std::vector<std::string>{"A"});
    EXPECT_EQ(load()["A"].at("close_early"), Value{false});
}
