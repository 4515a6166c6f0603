#include "local/updates.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "support/https_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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

// An Ed25519 key pair made for one test, never the release key.
class TestKey {
public:
    TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    std::string public_pem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    }

    std::string raw_signature(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        sig.resize(len);
        return sig;
    }
    std::string sign(std::string_view bytes) const { return base64_encode(raw_signature(bytes)); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

std::string sha256_of(const std::string& bytes) {
    TempDir dir;
    put(dir / "f", bytes);
    return sha256_file(dir / "f");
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
        // The key a test setup trusts may not come with an update.
        {{{"belnox-app.exe", "x"}, {"belnox_test_release_key.pem", "k"}},
         "belnox_test_release_key.pem"},
        {{{"belnox-app.exe", "x"}, {"BELNOX_TEST_RELEASE_KEY.PEM.", "k"}},
         "BELNOX_TEST_RELEASE_KEY.PEM."},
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

// The update as the window runs it, over real HTTPS: a release installs only when its
// bytes carry a signature by a trusted key, and a refusal leaves nothing behind.
class SignedInstall : public Install {
protected:
    testing::HttpsSink server;
    std::optional<ScopedEnv> ca;
    TestKey ours, theirs;
    std::string release, other;
    void SetUp() override {
        Install::SetUp();
        ASSERT_TRUE(server.started());
        ca.emplace("BELNOX_CA_FILE", server.ca_file());
        make_zip(dir / "release.zip", {{"belnox-app.exe", "new program"}});
        make_zip(dir / "other.zip", {{"belnox-app.exe", "someone else's program"}});
        release = body(dir / "release.zip");
        other = body(dir / "other.zip");
        server.offer("/release.zip", release);
    }
    nlohmann::json feed(std::optional<std::string> sig) const {
        nlohmann::json f{{"version", "9.9.9"},
                         {"url", server.base() + "/release.zip"},
                         {"sha256", sha256_of(release)}};
        if (sig) f["sig"] = *sig;
        return f;
    }
};

TEST_F(SignedInstall, installs_only_what_a_trusted_key_signed) {
    const std::string missing = "更新ファイルに署名がありません。インストールしませんでした";
    const std::string wrong = "更新ファイルの署名を確かめられません。インストールしませんでした";
    std::string flipped = ours.raw_signature(release);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        const char* name;
        nlohmann::json feed;
        std::string says;
    } cases[] = {
        {"no sig member", feed(std::nullopt), missing},
        {"empty sig", feed(""), missing},
        {"sig not text",
         [&] {
             auto f = feed(std::nullopt);
             f["sig"] = 64;
             return f;
         }(),
         missing},
        {"another key", feed(theirs.sign(release)), wrong},
        {"another ZIP", feed(ours.sign(other)), wrong},
        {"one bit changed", feed(base64_encode(flipped)), wrong},
        {"cut short", feed(base64_encode(ours.raw_signature(release).substr(0, 63))), wrong},
        {"not Base64", feed("署名"), wrong},
        {"the ZIP's fingerprint as signature", feed(sha256_of(release)), wrong},
        // A good signature does not stand in for the fingerprint check.
        {"fingerprint wrong",
         [&] {
             auto f = feed(ours.sign(release));
             f["sha256"] = sha256_of(other);
             return f;
         }(),
         "指紋が合いません（壊れているか、別の物です）"},
    };
    for (const auto& c : cases) {
        auto r = install(c.feed, root, std::vector<std::string>{ours.public_pem()});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.why, c.says) << c.name;
        EXPECT_TRUE(r.written.empty()) << c.name;
        EXPECT_EQ(body(root / "belnox-app.exe"), "old program") << c.name;
        EXPECT_FALSE(fs::exists(root / "belnox_update.zip")) << c.name;
    }

    auto r = install(feed(ours.sign(release)), root, std::vector<std::string>{ours.public_pem()});
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.why, "1 ファイルを入れ替えました。設定とAPIキー 3 件はそのままです。");
    EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
    EXPECT_FALSE(fs::exists(root / "belnox_update.zip"));
}

TEST_F(SignedInstall, the_program_trusts_its_release_key_and_a_test_key_beside_it_only) {
    // Without a key file the program trusts only the release key, which no test holds.
    EXPECT_EQ(trusted_keys(root), std::vector<std::string>{std::string(RELEASE_KEY)});
    auto refused = install(feed(ours.sign(release)), root);
    EXPECT_EQ(refused.why, "更新ファイルの署名を確かめられません。インストールしませんでした");
    EXPECT_EQ(body(root / "belnox-app.exe"), "old program");

    // A key file anywhere but in the folder the update writes into is not looked at.
    put(dir / std::string(TEST_KEY_FILE), ours.public_pem());
    EXPECT_FALSE(install(feed(ours.sign(release)), root).ok);

    put(root / std::string(TEST_KEY_FILE), ours.public_pem());
    EXPECT_EQ(trusted_keys(root).size(), 2u);
    auto r = install(feed(ours.sign(release)), root);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(body(root / "belnox-app.exe"), "new program");
}

TEST(updates, signature_reasons_name_the_key_that_signed) {
    TestKey ours;
    const std::string bytes = "release bytes";
    EXPECT_EQ(
        verify_signature(bytes, ours.sign(bytes), {std::string(RELEASE_KEY), ours.public_pem()}),
        std::make_pair(true, std::string("署名が合いました（試験用の鍵）")));
    // Keys that are not Ed25519 public keys trust nothing and break nothing.
    EXPECT_FALSE(
        verify_signature(bytes, ours.sign(bytes), {"", "garbage", "-----BEGIN PUBLIC KEY-----\n"})
            .first);
    TempDir dir;
    put(dir / "f", bytes);
    EXPECT_EQ(
        verify(dir / "f", sha256_of(bytes), " " + ours.sign(bytes) + "\n", {ours.public_pem()}),
        std::make_pair(true, std::string("指紋と署名が合いました（試験用の鍵）")));
}

TEST(updates, the_built_in_release_key_is_an_ed25519_public_key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(RELEASE_KEY.data(), static_cast<int>(RELEASE_KEY.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_ED25519);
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
