/*
 * Checks the key store: sealing a key with the key file named by BELNOX_SEAL_KEY_FILE, telling the
 * account kind from a token's issuer claim, and keeping one key per environment with settings in a
 * JSON file. It also covers checking settings against ranges, reading the earlier single-key
 * layout, and refusing to save over a store that exists but cannot be read. Tokens are built here
 * as three base64url parts joined by dots with a fixed last part, so only the issuer in the
 * payload changes between cases. The fixture gives each test its own directory and seal key file.
 */
#include "local/key_store.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace belnox::local::keys {
using belnox::testing::ScopedEnv;
using belnox::testing::TempDir;

namespace {

// Turns standard base64 into the base64url alphabet of RFC 4648, without padding, as JWT segments
// use.
std::string b64url(const std::string& s) {
    std::string b = base64_encode(s);
    std::replace(b.begin(), b.end(), '+', '-');
    std::replace(b.begin(), b.end(), '/', '_');
    b.erase(std::remove(b.begin(), b.end(), '='), b.end());
    return b;
}

// Builds header.payload.signature. The header and last part are fixed, so the first characters of
// every token are the same.
std::string token(const std::string& iss) {
    return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
           b64url(R"({"iss":")" + iss + R"(","sub":"4711"})") + ".c2ln";
}

}  // namespace

// Outside the unnamed namespace, so that a unity build does not warn for every test.
class KeyStore : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so it is built after dir exists. It points sealing at a file inside that
    // directory for this test only.
    ScopedEnv seal_key{"BELNOX_SEAL_KEY_FILE", (dir / "seal.key").string()};
    std::filesystem::path file = dir / "kavo_api_setting.dat";
};

TEST_F(KeyStore, sealing_round_trip_never_holds_the_key_in_clear) {
    std::string key = token("TheOptionDemo");
    std::string sealed = protect(key);
    EXPECT_EQ(unprotect(sealed), key);
    // Sealing adds bytes, and the sealed form never contains the clear key.
    EXPECT_GT(sealed.size(), key.size());
    EXPECT_EQ(sealed.find(key), std::string::npos);
    save_keys({{"practice", key}}, {}, file);
    auto text = read_file(file).value();
    EXPECT_EQ(text.find(key), std::string::npos);
    // The first 20 characters come from the shared header encoding, so none of the token may
    // appear in the saved file either.
    EXPECT_EQ(text.find(key.substr(0, 20)), std::string::npos);
    // Input that is not a sealed blob throws rather than returning garbage.
    EXPECT_THROW(unprotect("not a blob"), std::runtime_error);
}

TEST_F(KeyStore, kind_is_read_from_the_issuer) {
    struct Case {
        std::string key;
        const char* kind;
    } cases[] = {
        {token("TheOptionDemo"), "practice"},
        {token("theoption-demo"), "practice"},
        {token("TheOption"), "live"},
        {token(""), "unknown"},
        {"no-dots-at-all", "unknown"},
        {"a.!!!.c", "unknown"},
        {"a." + b64url("[1,2]") + ".c", "unknown"},
    };
    // A token with no dots, with a payload that does not decode, or whose payload is a JSON array
    // instead of an object gives "unknown", as does an empty issuer.
    for (const auto& c : cases) EXPECT_EQ(key_kind(c.key).kind, c.kind) << c.key;
    EXPECT_EQ(key_kind(token("TheOption")).label, "★本番口座（実際のお金）");
    EXPECT_EQ(key_kind(token("TheOptionDemo")).label, "お試し口座（仮想資金）");
}

TEST_F(KeyStore, keys_are_kept_per_environment) {
    // A missing file gives both environments as empty strings, and the default settings.
    auto [none, defaults] = load_keys(file);
    EXPECT_EQ(none, (std::map<std::string, std::string>{{"practice", ""}, {"live", ""}}));
    EXPECT_EQ(defaults, DEFAULTS);

    std::string demo = token("TheOptionDemo"), live = token("TheOption");
    // Surrounding spaces are trimmed before sealing.
    save_keys({{"practice", " " + demo + " "}}, {}, file);
    EXPECT_EQ(load_keys(file).first.at("practice"), demo);
    EXPECT_EQ(load_keys(file).first.at("live"), "");
    // Saving one environment keeps the key already stored for the other.
    save_keys({{"live", live}}, {}, file);
    EXPECT_EQ(load_keys(file).first,
              (std::map<std::string, std::string>{{"practice", demo}, {"live", live}}));
    // An empty string clears that environment's key.
    save_keys({{"practice", ""}}, {}, file);
    EXPECT_EQ(load_keys(file).first,
              (std::map<std::string, std::string>{{"practice", ""}, {"live", live}}));
    auto doc = read_json(file).value();
    // The store is written as version 3, and the member key_demo_dpapi is absent once practice is
    // cleared.
    EXPECT_EQ(doc["ver"], 3);
    EXPECT_FALSE(doc.contains("key_demo_dpapi"));
}

TEST_F(KeyStore, a_store_from_another_user_opens_empty) {
    save_keys({{"practice", token("TheOptionDemo")}}, {}, file);
    // A different seal key file cannot open the sealed key, so practice reads as empty rather than
    // throwing.
    ScopedEnv other{"BELNOX_SEAL_KEY_FILE", (dir / "other-user.key").string()};
    EXPECT_EQ(load_keys(file).first.at("practice"), "");
}

TEST_F(KeyStore, earlier_single_key_form_is_read) {
    std::string demo = token("TheOptionDemo");
    // The version 2 layout holds one sealed key as base64 under key_dpapi; it is read as the
    // practice key.
    ASSERT_TRUE(write_json_atomic(
        file, ordered_json{{"ver", 2}, {"key_dpapi", base64_encode(protect(demo))}, {"poll", 99}}));
    auto [keys, settings] = load_keys(file);
    EXPECT_EQ(keys.at("practice"), demo);
    EXPECT_EQ(keys.at("live"), "");
    EXPECT_EQ(load(file).first, demo);
    // Rewriting keeps the old member untouched, and an out-of-range value loads as its default.
    save_keys({{"live", token("TheOption")}}, settings, file);
    auto doc = read_json(file).value();
    EXPECT_TRUE(doc.contains("key_dpapi"));
    // The stored poll of 99 is out of range, so it is saved back as its default 0.05.
    EXPECT_EQ(doc["poll"], 0.05);
}

TEST_F(KeyStore, settings_are_clamped_never_corrected_silently) {
    struct Case {
        const char* name;
        Setting in;
        bool ok;
        Setting out;
        const char* reason;
    } cases[] = {
        {"poll", 99.0, false, 0.05, "0.01〜5.0 の範囲で入れてください"},
        {"poll", 0.05, true, 0.05, ""},
        {"max_age", 0.1, false, 3.0, "0.5〜600.0 の範囲で入れてください"},
        {"amount", 500LL, false, 1000LL, "1000〜1000000 の範囲で入れてください"},
        {"amount", 2500.7, true, 2500LL, ""},
        {"max_open", 51LL, false, 4LL, "1〜50 の範囲で入れてください"},
        {"autostart", true, true, true, ""},
    };
    for (const auto& c : cases) {
        // An out-of-range value gives ok false, the setting's default and a reason. An amount of
        // 2500.7 is accepted and truncated to 2500.
        auto r = clamp_check(c.name, c.in);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.value, c.out) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
    }
    // A non-numeric amount falls back to 1000, and autostart given as 1 reads as true.
    ASSERT_TRUE(write_json_atomic(
        file, ordered_json{{"amount", "abc"}, {"max_per_sec", 3}, {"autostart", 1}}));
    auto settings = load_keys(file).second;
    // Settings come back by position: index 0 is amount, 3 is max_per_sec and 5 is autostart.
    EXPECT_EQ(settings[0].second, Setting(1000LL));
    EXPECT_EQ(settings[3].second, Setting(3LL));
    EXPECT_EQ(settings[5].second, Setting(true));
}

// A missing store opens empty; one that is there but cannot be used says why, opens empty
// too, and is never replaced by a save: a sealed key in it may still be rescued by hand.
TEST_F(KeyStore, unreadable_store_is_reported_and_never_overwritten) {
    // StoreRead reports how the file was read; a missing file is not counted as unreadable.
    StoreRead read;
    EXPECT_EQ(load_keys(file, &read).first.at("practice"), "");
    EXPECT_TRUE(read.missing);
    EXPECT_FALSE(read.unreadable());

    const std::string demo = token("TheOptionDemo");
    struct Case {
        const char* body;  // nullptr: a folder stands where the file should be
        const char* reason;
    } cases[] = {
        {"{\"ver\": 3, \"key_demo_dpapi\": \"AAAA", "JSON として読めません"},
        {nullptr, "ファイルの場所にフォルダがあります"},
        {"[1, 2]", "中身の形が違います"},
    };
    for (const auto& c : cases) {
        // put_store writes the body, or makes a folder in the file's place when the body is
        // nullptr.
        ASSERT_TRUE(belnox::testing::put_store(file, c.body));

        auto [keys, settings] = load_keys(file, &read);
        EXPECT_EQ(keys.at("practice"), "");
        EXPECT_EQ(settings, DEFAULTS);
        EXPECT_FALSE(read.missing);
        EXPECT_TRUE(read.why.starts_with("★キーの保存ファイルが読めません: ")) << read.why;
        EXPECT_NE(read.why.find(c.reason), std::string::npos) << read.why;
        StoreRead single;
        // The single-key load reports the same reason as load_keys.
        EXPECT_FALSE(load(file, &single).first.has_value());
        EXPECT_EQ(single.why, read.why);

        // The save must throw, naming the reason and saying nothing is saved.
        try {
            save_keys({{"practice", demo}}, settings, file);
            ADD_FAILURE() << "saved over an unreadable store: " << c.reason;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("保存しません"), std::string::npos) << e.what();
        }
        // The unreadable store stays exactly as it was.
        if (c.body)
            EXPECT_EQ(read_file(file), std::string(c.body));
        else
            EXPECT_TRUE(std::filesystem::is_directory(file));
    }
}

}  // namespace belnox::local::keys
