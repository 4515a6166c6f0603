#include "local/updates.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

namespace belnox::local::updates {
namespace fs = std::filesystem;
using belnox::testing::ScopedEnv;
using belnox::testing::TempDir;

namespace {

void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, body] : files) {
        zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(z), 0);
}

void put(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
}

std::string body(const fs::path& p) { return read_file(p).value_or("<missing>"); }

}  // namespace

// Outside the unnamed namespace: in a unity build a fixture there makes every test derived
// from it warn (-Wsubobject-linkage).
class Install : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "app";
    void SetUp() override {
        put(root / "kavo_api_setting.dat", "keys");
        put(root / "kavo_signals.json", "{\"ver\":1}");
        put(root / "records2.csv", "rows");
        put(root / "belnox-app.exe", "old program");
        put(root / "logs" / "belnox_2026-10-23.log", "log");
    }
};

TEST(updates, version_order) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.0.1", "1.0.0", true},  {"1.10.0", "1.9.0", true}, {"1.0.0", "1.0.0", false},
        {"0.9.9", "1.0.0", false}, {"", "1.0.0", false},      {"1.0", "0.9.9", true},
        {"v2.x", "1.9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(disp(), "0.9.0β");
}

TEST_F(Install, protect_list_names_what_exists) {
    EXPECT_EQ(protect_list(root),
              (std::vector<std::string>{"kavo_api_setting.dat", "kavo_signals.json", "logs",
                                        "records2.csv"}));
}

TEST_F(Install, installs_exactly_what_it_carries) {
    auto zip = dir / "u.zip";
    make_zip(zip, {{"belnox-app.exe", "new program"}, {"brand/icon.png", "png"}});
    auto dry = apply_zip(zip, root, true);
    EXPECT_TRUE(dry.ok);
    EXPECT_EQ(dry.why, "入れられます（2 ファイル）");
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");

    auto r = apply_zip(zip, root);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.written, (std::vector<std::string>{"belnox-app.exe", "brand/icon.png"}));
    EXPECT_EQ(r.why, "2 ファイルを入れ替えました。設定とAPIキー 3 件はそのままです。");
    EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
    EXPECT_EQ(body(root / "brand" / "icon.png"), "png");
    EXPECT_EQ(body(root / "kavo_api_setting.dat"), "keys");
    EXPECT_EQ(body(root / "logs" / "belnox_2026-10-23.log"), "log");
    EXPECT_FALSE(fs::exists(root / "belnox-app.exe.part"));
}

TEST_F(Install, refuses_before_writing_anything) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        const char* says;
    } cases[] = {
        {{{"belnox-app.exe", "x"}, {"sub/kavo_signals.json", "{}"}}, "kavo_signals.json"},
        // Protected names that do not exist yet may not be created either.
        {{{"belnox-app.exe", "x"}, {"kavo_altrules.json", "[]"}}, "kavo_altrules.json"},
        {{{"belnox-app.exe", "x"}, {"toapi_key.txt", "key"}}, "toapi_key.txt"},
        {{{"belnox-app.exe", "x"}, {"done/sig_1.txt", "x"}}, "sig_1.txt"},
        {{{"belnox-app.exe", "x"}, {"LOGS/belnox_2026-10-24.log", "x"}}, "belnox_2026-10-24.log"},
        // The same folders named another way.
        {{{"belnox-app.exe", "x"}, {"./logs/x.log", "x"}}, "x.log"},
        {{{"belnox-app.exe", "x"}, {"./done/sig_2.txt", "x"}}, "sig_2.txt"},
        {{{"belnox-app.exe", "x"}, {".//logs/./y.log", "x"}}, "y.log"},
        {{{"belnox-app.exe", "x"}, {"belnox_journal.jsonl", "{}"}}, "belnox_journal.jsonl"},
        {{{"belnox-app.exe", "x"}, {"../evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"sub\\..\\..\\evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"/etc/evil", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"C:evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"file.txt:stream", "x"}}, "外"},
    };
    for (const auto& c : cases) {
        auto zip = dir / "bad.zip";
        make_zip(zip, c.files);
        auto r = apply_zip(zip, root);
        EXPECT_FALSE(r.ok) << c.says;
        EXPECT_NE(r.why.find(c.says), std::string::npos) << r.why;
        EXPECT_TRUE(r.written.empty());
        EXPECT_EQ(body(root / "belnox-app.exe"), "old program") << c.says;
    }
    EXPECT_FALSE(fs::exists(dir / "evil.exe"));
    EXPECT_FALSE(fs::exists(root / "kavo_altrules.json"));
    auto empty = dir / "empty.zip";
    make_zip(empty, {});
    // libzip writes no file for an archive without entries; either way it is refused.
    EXPECT_FALSE(apply_zip(empty, root).ok);
    EXPECT_NE(apply_zip(dir / "missing.zip", root).why.find("更新ファイルを開けません"),
              std::string::npos);
}

TEST_F(Install, never_follows_a_linked_folder_out_of_the_program_folder) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, root / "plugins");
    auto zip = dir / "through.zip";
    make_zip(zip, {{"belnox-app.exe", "x"}, {"plugins/evil.dll", "x"}});
    auto r = apply_zip(zip, root);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find("外"), std::string::npos) << r.why;
    EXPECT_FALSE(fs::exists(outside / "evil.dll"));
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");
}

TEST_F(Install, refuses_links) {
    auto zip = dir / "link.zip";
    make_zip(zip, {{"belnox-app.exe", "x"}, {"link", "/etc/passwd"}});
    zip_t* z = zip_open(zip.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    zip_int64_t i = zip_name_locate(z, "link", 0);
    ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                               (0120777u) << 16),
              0);
    ASSERT_EQ(zip_close(z), 0);
    auto r = apply_zip(zip, root);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");
}

TEST(updates, verify_by_sha256) {
    TempDir dir;
    put(dir / "f", "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256_file(dir / "f"), abc);
    EXPECT_EQ(verify(dir / "f", abc), std::make_pair(true, std::string("指紋が合いました")));
    EXPECT_TRUE(
        verify(dir / "f", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")
            .first);
    EXPECT_EQ(verify(dir / "f", std::string(64, '0')).second,
              "指紋が合いません（壊れているか、別の物です）");
    EXPECT_EQ(verify(dir / "f", "").second, "指紋が示されていません");
}

TEST(updates, check_uses_the_stored_feed_within_a_day) {
    TempDir dir;
    ScopedEnv home("BELNOX_HOME", dir.path().string());
    double now = from_local(2026, 10, 25, 12, 0, 0);
    ASSERT_TRUE(write_json_atomic(
        state_path(), ordered_json{{"at", now - 60}, {"feed", {{"version", "9.9.9"}}}}));
    auto r = check(false, std::string("https://127.0.0.1:1/belnox_version.json"), now);
    EXPECT_TRUE(r.newer);
    EXPECT_EQ(r.why, "前に調べた結果");

    ASSERT_TRUE(write_json_atomic(
        state_path(), ordered_json{{"at", now - 2 * 86400}, {"feed", {{"version", "9.9.9"}}}}));
    auto stale = check(false, std::string("https://127.0.0.1:1/belnox_version.json"), now);
    EXPECT_FALSE(stale.newer);
    EXPECT_EQ(stale.why, "版の情報を取得できませんでした");
    EXPECT_EQ(read_json(state_path()).value()["at"],
              now - 2 * 86400);  // a failed fetch changes nothing

    skip("9.9.9");
    EXPECT_TRUE(skipped("9.9.9"));
    EXPECT_FALSE(skipped("9.9.8"));
    EXPECT_FALSE(fetch(std::string("http://127.0.0.1:1/plain-http")).has_value());
}

}  // namespace belnox::local::updates
