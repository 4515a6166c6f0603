#include "local/updates.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "local/update_switch.hpp"
#include "platform/file_lock.hpp"
#include "support/https_sink.hpp"
#include "support/release_key.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace belnox::local::updates {
namespace fs = std::filesystem;
using belnox::testing::make_zip;
using belnox::testing::ScopedEnv;
using belnox::testing::sha256_of;
using belnox::testing::signed_feed;
using belnox::testing::TempDir;
using belnox::testing::TestKey;

namespace {

void put(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
}

std::string body(const fs::path& p) { return read_file(p).value_or("<missing>"); }

constexpr double NOW = 1790000000;  // 2026-09-21 23:13 in Japan

Statement statement_for(const std::string& bytes, const std::string& version) {
    return testing::statement_for(bytes, version, NOW);
}

// Sets Unix mode bits on one entry, as a ZIP packed on Linux carries them.
void set_mode(const fs::path& zip, const std::string& name, unsigned mode) {
    zip_t* z = zip_open(zip.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    zip_int64_t i = zip_name_locate(z, name.c_str(), 0);
    ASSERT_GE(i, 0);
    ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                               (0100000u | mode) << 16),
              0);
    ASSERT_EQ(zip_close(z), 0);
}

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
        // Every file the program keeps in its folder, not only the settings.
        {{{"belnox-app.exe", "x"}, {"records2_exclude.json", "{}"}}, "records2_exclude.json"},
        {{{"belnox-app.exe", "x"}, {"belnox_endpoints.json", "{}"}}, "belnox_endpoints.json"},
        {{{"belnox-app.exe", "x"}, {"belnox_ui.json", "{}"}}, "belnox_ui.json"},
        {{{"belnox-app.exe", "x"}, {"belnox_market.json", "{}"}}, "belnox_market.json"},
        {{{"belnox-app.exe", "x"}, {"barscan_20261023.csv", "x"}}, "barscan_20261023.csv"},
        {{{"belnox-app.exe", "x"}, {"records2.csv.lock", ""}}, "records2.csv.lock"},
        // A protected name as the first segment, whatever follows it.
        {{{"belnox-app.exe", "x"}, {"logs", "a file named logs"}}, "logs"},
        {{{"belnox-app.exe", "x"}, {"Done.", "a file named done"}}, "Done."},
        {{{"belnox-app.exe", "x"}, {"kavo_signals.json/readme.txt", "x"}}, "readme.txt"},
        // Windows' short (8.3) name of a protected file reaches the same file.
        {{{"belnox-app.exe", "x"}, {"KAVO_A~1.DAT", "x"}}, "KAVO_A~1.DAT"},
        {{{"belnox-app.exe", "x"}, {"RECORD~1.CSV", "x"}}, "RECORD~1.CSV"},
        // The updater's own working files.
        {{{"belnox-app.exe", "x"}, {"belnox_update.stage/new/belnox-app.exe", "x"}},
         "belnox-app.exe"},
        {{{"belnox-app.exe", "x"}, {"belnox_update.switch.json", "{}"}},
         "belnox_update.switch.json"},
        {{{"belnox-app.exe", "x"}, {"../evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"sub\\..\\..\\evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"/etc/evil", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"C:evil.exe", "x"}}, "外"},
        {{{"belnox-app.exe", "x"}, {"file.txt:stream", "x"}}, "外"},
    };
    for (const auto& c : cases) {
        auto zip = dir / "bad.zip";
        make_zip(zip, c.files);
        EXPECT_FALSE(entry_refusal(c.files.back().first).empty()) << c.says;
        auto r = apply_zip(zip, root);
        EXPECT_FALSE(r.ok) << c.says;
        EXPECT_NE(r.why.find(c.says), std::string::npos) << r.why;
        EXPECT_TRUE(r.written.empty());
        EXPECT_EQ(body(root / "belnox-app.exe"), "old program") << c.says;
    }
    EXPECT_FALSE(fs::exists(dir / "evil.exe"));
    EXPECT_FALSE(fs::exists(root / "kavo_altrules.json"));
    EXPECT_FALSE(fs::is_regular_file(root / "logs"));
    EXPECT_EQ(body(root / "logs" / "belnox_2026-10-23.log"), "log");
    // The key a test build trusts may not come with an update.
    if (trusts_test_key()) {
        EXPECT_EQ(entry_refusal("belnox_test_release_key.pem"), "設定ファイル");
        EXPECT_EQ(entry_refusal("BELNOX_TEST_RELEASE_KEY.PEM."), "設定ファイル");
    }
    // Names a release does carry.
    for (const char* fine : {"belnox-app.exe", "platforms/qwindows.dll", "logs_reader.txt",
                             "LICENSES/Qt.txt", "brand/icon.png", "mql4/BelnoxReader.mq4"})
        EXPECT_EQ(entry_refusal(fine), "") << fine;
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

TEST_F(Install, keeps_the_unix_mode_bits) {
    auto zip = dir / "modes.zip";
    make_zip(zip, {{"belnox", "#!/bin/sh\n"}, {"readme.txt", "text"}});
    set_mode(zip, "belnox", 0755);
    set_mode(zip, "readme.txt", 0644);
    auto r = apply_zip(zip, root);
    ASSERT_TRUE(r.ok) << r.why;
    auto perms = [&](const char* name) { return fs::status(root / name).permissions(); };
    EXPECT_EQ(perms("belnox"), static_cast<fs::perms>(0755));
    EXPECT_EQ(perms("readme.txt"), static_cast<fs::perms>(0644));
}

// The record file and the journal grow while the program runs: a row added during an
// install is not a changed setting.
TEST_F(Install, append_only_files_may_grow_during_an_install) {
    put(root / "belnox_journal.jsonl", "{\"a\":1}\n");
    auto zip = dir / "u.zip";
    make_zip(zip, {{"belnox-app.exe", std::string(4 << 20, 'p')}, {"Qt6Core.dll", "core"}});
    std::atomic<bool> done{false};
    std::thread rows([&] {
        for (int i = 0; !done; ++i) {
            std::ofstream(root / "records2.csv", std::ios::app) << "\nrow";
            std::ofstream(root / "belnox_journal.jsonl", std::ios::app) << "{}\n";
        }
    });
    auto r = apply_zip(zip, root);
    done = true;
    rows.join();
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(body(root / "belnox-app.exe").size(), 4u << 20);
}

// All or nothing: the whole release is staged beside the program first, then switched;
// any failure puts back every file it replaced.
TEST_F(Install, a_full_disk_changes_nothing) {
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (::getuid() != 0 ||
        std::system(
            ("mount -t tmpfs -o size=1m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "a small disk needs a tmpfs mount (root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{small};
    put(small / "belnox-app.exe", "old program");
    put(small / "Qt6Core.dll", "old core");
    put(small / "kavo_signals.json", "{}");
    // Random bytes do not shrink: the second file does not fit on the disk.
    std::string noise(1500 << 10, '\0');
    unsigned x = 1;
    for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    auto zip = dir / "big.zip";
    make_zip(zip, {{"belnox-app.exe", "new program"}, {"Qt6Core.dll", noise}});
    auto r = apply_zip(zip, small);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find("空き容量が足りません"), std::string::npos) << r.why;
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(body(small / "belnox-app.exe"), "old program");
    EXPECT_EQ(body(small / "Qt6Core.dll"), "old core");
    EXPECT_FALSE(fs::exists(small / std::string(STAGE_DIR)));
}

TEST_F(Install, a_file_that_cannot_be_replaced_puts_every_other_back) {
    put(root / "Qt6Core.dll", "old core");
    put(root / "platforms" / "qwindows.dll", "old plugin");
    // An immutable file: not even root may move it.
    if (std::system(
            ("chattr +i '" + (root / "platforms" / "qwindows.dll").string() + "' 2>/dev/null")
                .c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    auto zip = dir / "u.zip";
    make_zip(zip, {{"belnox-app.exe", "new program"},
                   {"Qt6Core.dll", "new core"},
                   {"added.dll", "new"},
                   {"platforms/qwindows.dll", "new plugin"}});
    auto r = apply_zip(zip, root);
    (void)std::system(
        ("chattr -i '" + (root / "platforms" / "qwindows.dll").string() + "'").c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find("すべて元に戻しました"), std::string::npos) << r.why;
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");
    EXPECT_EQ(body(root / "Qt6Core.dll"), "old core");
    EXPECT_EQ(body(root / "platforms" / "qwindows.dll"), "old plugin");
    EXPECT_FALSE(fs::exists(root / "added.dll"));
    EXPECT_FALSE(fs::exists(root / std::string(STAGE_DIR)));
    EXPECT_FALSE(fs::exists(root / std::string(SWITCH_FILE)));
}

// A crash or power cut between two files of the switch: the next start finishes it, or
// undoes it when the staged release is no longer whole.
TEST_F(Install, a_switch_cut_off_is_finished_or_undone_at_the_next_start) {
    const std::vector<std::pair<std::string, std::string>> release{
        {"belnox-app.exe", "new program"}, {"Qt6Core.dll", "new core"}, {"added.dll", "new"}};
    for (bool staged_whole : {true, false}) {
        for (std::size_t moved = 0; moved <= release.size(); ++moved) {
            SCOPED_TRACE(std::to_string(moved) +
                         " moved, staged whole: " + std::to_string(staged_whole));
            put(root / "belnox-app.exe", "old program");
            put(root / "Qt6Core.dll", "old core");
            fs::remove(root / "added.dll");
            std::vector<StagedFile> files;
            for (const auto& [name, bytes] : release) {
                put(staged_path(root, "new", name), bytes);
                files.push_back({name, fs::exists(root / name)});
            }
            ASSERT_TRUE(begin_switch(root, files, "9.9.9"));
            for (std::size_t i = 0; i < moved; ++i) ASSERT_TRUE(move_in(root, files[i]));
            // The power cut also lost a staged file that had not moved yet.
            const bool lost = !staged_whole && moved < release.size();
            if (lost) fs::remove(staged_path(root, "new", release.back().first));

            ordered_json state{{"at", 1}};
            ASSERT_TRUE(write_json_atomic(state_path(root), state));
            const std::string said = at_start(root);
            if (lost) {
                EXPECT_NE(said.find("元の版に戻しました"), std::string::npos) << said;
                EXPECT_EQ(body(root / "belnox-app.exe"), "old program");
                EXPECT_EQ(body(root / "Qt6Core.dll"), "old core");
                EXPECT_FALSE(fs::exists(root / "added.dll"));
                EXPECT_EQ(highest_accepted(root), "");
            } else {
                EXPECT_NE(said.find("最後まで入れました"), std::string::npos) << said;
                for (const auto& [name, bytes] : release) EXPECT_EQ(body(root / name), bytes);
                EXPECT_EQ(highest_accepted(root), "9.9.9");
            }
            EXPECT_FALSE(fs::exists(root / std::string(STAGE_DIR)));
            EXPECT_FALSE(fs::exists(root / std::string(SWITCH_FILE)));
            EXPECT_EQ(body(root / "kavo_signals.json"), "{\"ver\":1}");
            EXPECT_EQ(at_start(root), "");  // nothing left to do
        }
    }
    // A stage without a switch record: an install that stopped before switching.
    put(root / "belnox-app.exe", "old program");
    put(staged_path(root, "new", "belnox-app.exe"), "new program");
    EXPECT_EQ(at_start(root), "");
    EXPECT_FALSE(fs::exists(root / std::string(STAGE_DIR)));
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

// The update as the window runs it, over real HTTPS: a release installs only when the feed
// carries a statement of it signed by a trusted key, current, for a version newer than the
// program's own and than any installed before; a refusal leaves nothing behind.
class SignedInstall : public Install {
protected:
    testing::HttpsSink server;
    std::optional<ScopedEnv> ca;
    TestKey ours, theirs;
    std::string release, old;
    std::vector<std::string> keys;
    void SetUp() override {
        Install::SetUp();
        ASSERT_TRUE(server.started());
        ca.emplace("BELNOX_CA_FILE", server.ca_file());
        make_zip(dir / "release.zip", {{"belnox-app.exe", "new program"}});
        make_zip(dir / "old.zip", {{"belnox-app.exe", "an old program"}});
        release = body(dir / "release.zip");
        old = body(dir / "old.zip");
        server.offer("/release.zip", release);
        server.offer("/old.zip", old);
        keys = {ours.public_pem()};
    }
    std::string url(const char* name = "/release.zip") const { return server.base() + name; }
    nlohmann::json good() const {
        return signed_feed(ours, statement_for(release, "9.9.9"), url());
    }
    ApplyResult run(const nlohmann::json& feed) { return install(feed, root, keys, NOW); }
};

TEST_F(SignedInstall, installs_only_a_current_newer_release_a_trusted_key_stated) {
    const std::string unsigned_ = "版の情報に署名がありません。入れられません";
    const std::string wrong = "版の情報の署名を確かめられません。入れられません";
    auto changed = [&](auto edit) {
        auto s = statement_for(release, "9.9.9");
        edit(s);
        return signed_feed(ours, s, url());
    };
    auto old_statement = statement_for(old, "0.8.0");
    struct Case {
        const char* name;
        nlohmann::json feed;
        std::string says;
    } cases[] = {
        // Signed as before: the ZIP's bytes only. An old ZIP signed long ago, offered as
        // 9.9.9, installed an old program.
        {"the ZIP's signature only",
         {{"version", "9.9.9"},
          {"url", url("/old.zip")},
          {"sha256", sha256_of(old)},
          {"sig", ours.sign(old)}},
         unsigned_},
        {"no signature",
         [&] {
             auto f = good();
             f.erase("sig");
             return f;
         }(),
         unsigned_},
        {"another key", signed_feed(theirs, statement_for(release, "9.9.9"), url()), wrong},
        {"the statement changed after signing",
         [&] {
             auto f = good();
             f["statement"] = statement_text(statement_for(release, "9.9.10"));
             f["version"] = "9.9.10";
             return f;
         }(),
         wrong},
        {"an old release's statement offered as a new version",
         [&] {
             auto f = signed_feed(ours, old_statement, url("/old.zip"));
             f["version"] = "9.9.9";
             return f;
         }(),
         "配信の版（9.9.9）が署名された版（0.8.0）と違います。入れられません"},
        {"an old release", signed_feed(ours, old_statement, url("/old.zip")),
         "いまの版より古い版（0.8.0）です。入れません"},
        {"this version", changed([](Statement& s) { s.version = std::string(VERSION); }),
         "最新です"},
        {"expired (a feed held back)", changed([](Statement& s) { s.expires = NOW - 1; }),
         "版の情報の期限（2026-09-21）が切れています。配信が止まっているか、古い情報を"
         "見せられています"},
        {"another product", changed([](Statement& s) { s.product = "OTHER"; }),
         "別のソフト（OTHER）の版の情報です。入れられません"},
        {"a test key without the test mark", changed([](Statement& s) { s.test = false; }),
         "試験用の鍵で署名された版に試験用の印がありません。入れられません"},
        {"the ZIP is not the stated one", changed([&](Statement& s) { s.sha256 = sha256_of(old); }),
         "指紋が合いません（壊れているか、別の物です）"},
        {"the ZIP is longer than stated", changed([](Statement& s) { s.size -= 1; }),
         "指紋が合いません（壊れているか、別の物です）"},
    };
    for (const auto& c : cases) {
        auto r = run(c.feed);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.why, c.says) << c.name;
        EXPECT_TRUE(r.written.empty()) << c.name;
        EXPECT_EQ(body(root / "belnox-app.exe"), "old program") << c.name;
        EXPECT_EQ(highest_accepted(root), "") << c.name;
    }
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_FALSE(starts_with(path_text(e.path().filename()), "belnox_update_")) << e.path();

    auto r = run(good());
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.why,
              "1 ファイルを入れ替えました。設定とAPIキー 3 件はそのままです。"
              "（試験用の鍵で署名された版です）");
    EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
    EXPECT_EQ(highest_accepted(root), "9.9.9");
    EXPECT_EQ(body(root / "kavo_signals.json"), "{\"ver\":1}");

    // The highest version ever accepted stands, whatever the program's own version.
    make_zip(dir / "between.zip", {{"belnox-app.exe", "between"}});
    const std::string between = body(dir / "between.zip");
    server.offer("/between.zip", between);
    for (const char* v : {"9.9.9", "9.9.5"}) {
        auto back = run(signed_feed(ours, statement_for(between, v), url("/between.zip")));
        EXPECT_EQ(back.why,
                  format("前に入れた版（9.9.9）より新しくない版（%s）です。入れません", v));
        EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
    }
}

// No update while a run holds the program folder: the record file and the journal are
// being written, and a program swapped under a run is not the one that started it.
TEST_F(SignedInstall, waits_for_the_run_to_stop) {
    {
        platform::FileLock held(platform::lock_path_for(root / "belnox_journal.jsonl"));
        ASSERT_TRUE(held.locked());
        EXPECT_EQ(busy(root), "取引中は更新できません。停止してから更新してください");
        const auto asked = server.requests().size();
        auto r = run(good());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, "取引中は更新できません。停止してから更新してください");
        EXPECT_EQ(server.requests().size(), asked);  // nothing downloaded
        EXPECT_EQ(body(root / "belnox-app.exe"), "old program");
    }
    EXPECT_EQ(busy(root), "");
    EXPECT_TRUE(run(good()).ok);
}

// A slow line: a 60 s limit on the whole download meant no update below about 3.6 Mbit/s.
// The transfer is given up only when it stalls, and a cut line goes on where it stopped.
TEST_F(SignedInstall, a_slow_or_cut_line_still_brings_the_whole_release) {
    std::string big(256 << 10, '\0');
    unsigned x = 7;
    for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    make_zip(dir / "big.zip", {{"belnox-app.exe", big}});
    const std::string zip = body(dir / "big.zip");
    // Slow: an eighth every 300 ms, longer than the one second allowed for a stall.
    server.offer("/slow.zip", zip, {0, 0, zip.size() / 8 + 1, 300});
    auto [slow, slow_why] = download(url("/slow.zip"), dir / "slow.zip", 1.0);
    ASSERT_TRUE(slow.has_value()) << slow_why;
    EXPECT_EQ(body(dir / "slow.zip"), zip);

    // Cut twice: after a third of it, then after another third.
    server.offer("/cut.zip", zip, {zip.size() / 3, 2});
    const auto asked = server.requests().size();
    auto r = run(signed_feed(ours, statement_for(zip, "9.9.9"), url("/cut.zip")));
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(body(root / "belnox-app.exe"), big);
    auto got = server.requests();
    ASSERT_EQ(got.size(), asked + 3);
    EXPECT_EQ(got[asked].range, "");
    EXPECT_EQ(got[asked + 1].range, format("bytes=%d-", static_cast<int>(zip.size() / 3)));
    EXPECT_EQ(got[asked + 2].range, format("bytes=%d-", static_cast<int>(2 * (zip.size() / 3))));
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_FALSE(starts_with(path_text(e.path().filename()), "belnox_update_")) << e.path();
}

TEST_F(SignedInstall, the_program_trusts_its_release_keys_and_in_a_test_build_the_key_beside_it) {
    // Without a key file the program trusts only the release keys, which no test holds.
    EXPECT_EQ(trusted_keys(root), builtin_keys());
    auto refused = install(good(), root, std::nullopt, NOW);
    EXPECT_EQ(refused.why, "版の情報の署名を確かめられません。入れられません");
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");

    // A key file anywhere but in the folder the update writes into is not looked at.
    put(dir / std::string(TEST_KEY_FILE), ours.public_pem());
    EXPECT_FALSE(install(good(), root, std::nullopt, NOW).ok);

    put(root / std::string(TEST_KEY_FILE), ours.public_pem());
    auto r = install(good(), root, std::nullopt, NOW);
    if (trusts_test_key()) {
        EXPECT_EQ(trusted_keys(root).size(), 3u);
        EXPECT_TRUE(r.ok) << r.why;
        EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
    } else {
        // A shipped program never trusts a key beside it.
        EXPECT_EQ(trusted_keys(root), builtin_keys());
        EXPECT_FALSE(r.ok);
    }
}

// Keys change by a key statement signed with a key trusted before it; a statement from a
// key already replaced, or with a serial not above the last, changes nothing.
TEST(updates, key_statements_rotate_the_release_keys) {
    TestKey a, b, c;
    auto link = [](const TestKey& by, int serial, const std::vector<std::string>& keys) {
        const std::string text = nlohmann::json{
            {"product", std::string(PRODUCT)},
            {"serial", serial},
            {"keys", keys},
            {"signed", NOW}}.dump();
        return nlohmann::json{{"statement", text}, {"sig", by.sign(text)}};
    };
    const std::vector<std::string> start{a.public_pem()};
    struct Case {
        const char* name;
        std::vector<nlohmann::json> chain;
        std::vector<std::string> keys;
    } cases[] = {
        {"none", {}, start},
        {"a hands over to b", {link(a, 2, {b.public_pem()})}, {b.public_pem()}},
        {"then b to c, in any order",
         {link(b, 3, {c.public_pem()}), link(a, 2, {b.public_pem()})},
         {c.public_pem()}},
        {"a, once replaced, signs nothing more",
         {link(a, 2, {b.public_pem()}), link(a, 3, {c.public_pem()})},
         {b.public_pem()}},
        {"a serial not above the last", {link(a, 1, {b.public_pem()})}, start},
        {"signed by a key never trusted", {link(c, 2, {c.public_pem()})}, start},
    };
    for (const auto& k : cases) EXPECT_EQ(rotate_keys(start, 1, k.chain), k.keys) << k.name;
    EXPECT_EQ(release_keys(), builtin_keys());
}

TEST(updates, signature_reasons_name_the_key_that_signed) {
    TestKey ours;
    const std::string bytes = "release bytes";
    EXPECT_EQ(verify_signature(bytes, ours.sign(bytes), {builtin_keys()[0], ours.public_pem()}),
              std::make_pair(true, std::string("署名が合いました（試験用の鍵）")));
    // Keys that are not Ed25519 public keys trust nothing and break nothing.
    EXPECT_FALSE(
        verify_signature(bytes, ours.sign(bytes), {"", "garbage", "-----BEGIN PUBLIC KEY-----\n"})
            .first);
}

// The keys built in are the files in keys/ of the repository, both Ed25519 public keys.
TEST(updates, the_built_in_release_keys_are_the_repository_key_files) {
    const fs::path keys_dir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "keys";
    const auto built = builtin_keys();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0], body(keys_dir / "release-current.pub.pem"));
    EXPECT_EQ(built[1], body(keys_dir / "release-backup.pub.pem"));
    EXPECT_NE(built[0], built[1]);
    for (const auto& pem : built) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_ED25519);
    }
}

TEST(updates, check_offers_only_a_signed_current_release) {
    TempDir dir;
    ScopedEnv home("BELNOX_HOME", dir.path().string());
    TestKey ours;
    const std::vector<std::string> keys{ours.public_pem()};
    const auto stated = statement_for("zip", "9.9.9");
    const auto feed = signed_feed(ours, stated, "https://127.0.0.1:1/z.zip");
    const double now = NOW + 60;
    ASSERT_TRUE(write_json_atomic(state_path(), ordered_json{{"at", now - 60}, {"feed", feed}}));
    auto r = check(false, std::string("https://127.0.0.1:1/belnox_version.json"), now, keys);
    EXPECT_TRUE(r.newer);
    EXPECT_EQ(r.why, "前に調べた結果");
    // Unsigned, or signed but past its expiry: nothing is offered.
    ASSERT_TRUE(write_json_atomic(
        state_path(), ordered_json{{"at", now - 60}, {"feed", {{"version", "9.9.9"}}}}));
    EXPECT_FALSE(check(false, std::nullopt, now, keys).newer);
    ASSERT_TRUE(write_json_atomic(state_path(), ordered_json{{"at", now - 60}, {"feed", feed}}));
    EXPECT_FALSE(check(false, std::nullopt, stated.expires + 1, keys).newer);

    ASSERT_TRUE(write_json_atomic(
        state_path(), ordered_json{{"at", now - 2 * 86400}, {"feed", {{"version", "9.9.9"}}}}));
    auto stale = check(false, std::string("https://127.0.0.1:1/belnox_version.json"), now, keys);
    EXPECT_FALSE(stale.newer);
    EXPECT_EQ(stale.why, "版の情報を取得できませんでした");
    EXPECT_EQ(read_json(state_path()).value()["at"],
              now - 2 * 86400);  // a failed fetch changes nothing

    // Fetched over HTTPS: a feed past its expiry is told as such (a frozen feed).
    testing::HttpsSink server;
    ScopedEnv ca("BELNOX_CA_FILE", server.ca_file());
    server.offer("/belnox_version.json", feed.dump());
    auto fresh = check(true, server.base() + "/belnox_version.json", now, keys);
    EXPECT_TRUE(fresh.newer) << fresh.why;
    EXPECT_EQ(fresh.why, "新しい版があります");
    auto frozen = check(true, server.base() + "/belnox_version.json", stated.expires, keys);
    EXPECT_FALSE(frozen.newer);
    EXPECT_NE(frozen.why.find("期限"), std::string::npos) << frozen.why;

    skip("9.9.9");
    EXPECT_TRUE(skipped("9.9.9"));
    EXPECT_FALSE(skipped("9.9.8"));
    EXPECT_FALSE(fetch(std::string("http://127.0.0.1:1/plain-http")).has_value());
}

}  // namespace belnox::local::updates
