// The release scripts and `belnox update --install` together, as the maker and a user run
// them: scripts/sign-release and scripts/feed-entry sign a release ZIP with a key pair made
// for the test, a web server serves the feed and the ZIP over real TLS, and the program
// installs the release only when the key that signed it is one it trusts.
#include <gtest/gtest.h>

#include "common/files.hpp"
#include "local/updates.hpp"
#include "support/https_sink.hpp"
#include "support/run_belnox.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace up = belnox::local::updates;
using belnox::testing::has;
using belnox::testing::run_belnox;
using belnox::testing::run_command;
using belnox::testing::TempDir;

fs::path repo_root() {
    if (const char* data = std::getenv("BELNOX_TEST_DATA"))
        return fs::path(data).parent_path().parent_path();
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void put(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
}

std::string body(const fs::path& p) { return belnox::read_file(p).value_or("<missing>"); }

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

class ReleaseScripts : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path scripts = repo_root() / "scripts";
    const fs::path key = dir / "release.pem", other_key = dir / "other.pem";
    const fs::path zip = dir / "BELNOX-9.9.9-win64.zip";
    std::string public_pem;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(scripts / "sign-release")) << scripts;
        for (const auto& k : {key, other_key})
            ASSERT_EQ(run_command("openssl genpkey -algorithm ed25519 -out " + quoted(k)).rc, 0);
        auto pub = run_command("openssl pkey -in " + quoted(key) + " -pubout");
        ASSERT_EQ(pub.rc, 0);
        public_pem = pub.out;
        // The release ZIP as scripts/release makes it: entries named from the program folder.
        put(dir / "stage" / "belnox-app.exe", "new program");
        put(dir / "stage" / "brand" / "icon.png", "png");
        ASSERT_EQ(run_command("cd " + quoted(dir / "stage") + " && cmake -E tar cf " + quoted(zip) +
                              " --format=zip belnox-app.exe brand/icon.png")
                      .rc,
                  0);
    }

    belnox::testing::CmdResult sign(const std::string& args, const std::string& env = {}) const {
        return run_command(env + " " + quoted(scripts / "sign-release") + " " + args);
    }
};

TEST_F(ReleaseScripts, sign_release_signs_with_a_release_key_or_a_declared_test_key) {
    const fs::path file = dir / "statement";
    put(file, "{\"product\":\"BELNOX\"}");
    auto r = sign("--test-key " + quoted(file) + " " + quoted(key));
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string sig = first_line(r.out);
    EXPECT_EQ(up::verify_signature(body(file), sig, {public_pem}),
              std::make_pair(true, std::string("署名が合いました（試験用の鍵）")));
    EXPECT_FALSE(up::verify_signature(body(file), sig, up::builtin_keys()).first);
    // The key named by the environment signs the same (Ed25519 signatures are deterministic).
    EXPECT_EQ(
        first_line(sign("--test-key " + quoted(file), "BELNOX_RELEASE_KEY=" + quoted(key)).out),
        sig);

    // The repository's build folder (ignored by git, so a key there would not even show up).
    const fs::path inside = repo_root() / ("build-sign-test-" + std::to_string(::getpid()));
    fs::create_directories(inside);
    fs::copy_file(key, inside / "release.pem");
    put(dir / "release.pub.pem", public_pem);
    fs::permissions(dir / "release.pub.pem", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        std::string args, env, says;
    } refused[] = {
        {"no key", quoted(file), "BELNOX_RELEASE_KEY=", "no key file"},
        {"key inside the repository", quoted(file) + " " + quoted(inside / "release.pem"), "",
         "inside the repository"},
        {"a public key", quoted(file) + " " + quoted(dir / "release.pub.pem"), "",
         "not an Ed25519 private key"},
        {"nothing to sign", quoted(dir / "missing") + " " + quoted(key), "", "cannot be read"},
        // A key that is not built into the program signs nothing it would take, unless the
        // maker says it is a test.
        {"a key not built in", quoted(file) + " " + quoted(key), "", "not a release key"},
    };
    for (const auto& c : refused) {
        // Its one line of output is the refusal: nothing a feed could take for a signature.
        auto bad = sign(c.args + " 2>&1", c.env);
        EXPECT_EQ(bad.rc, 2) << c.name;
        EXPECT_TRUE(bad.out.starts_with("★ ") && has(bad.out, c.says)) << c.name << bad.out;
        EXPECT_EQ(bad.out.find('\n'), bad.out.size() - 1) << c.name << bad.out;
    }
    fs::remove_all(inside);
    auto plain = run_command(quoted(scripts / "feed-entry") + " " + quoted(zip) +
                             " 9.9.9 https://127.0.0.1/z.zip " + quoted(key) + " 2>&1");
    EXPECT_EQ(plain.rc, 2) << plain.out;
    EXPECT_TRUE(has(plain.out, "not a release key")) << plain.out;

    // A statement dated back (for the check that a stale feed is refused): a test key only.
    auto backdated = [&](const std::string& flags) {
        return run_command(quoted(scripts / "feed-entry") + " " + flags +
                           " --signed-at 1700000000 " + quoted(zip) +
                           " 9.9.9 https://127.0.0.1/z.zip " + quoted(key) + " 2>&1");
    };
    auto release = backdated("");
    EXPECT_EQ(release.rc, 2) << release.out;
    EXPECT_TRUE(has(release.out, "for a test key only")) << release.out;
    auto test = backdated("--test-key");
    ASSERT_EQ(test.rc, 0) << test.out;
    auto stated = up::parse_statement(nlohmann::json::parse(test.out).value("statement", ""));
    ASSERT_TRUE(stated.has_value()) << test.out;
    EXPECT_EQ(stated->signed_at, 1700000000);
    EXPECT_EQ(stated->expires, 1700000000 + 30 * 86400);
}

// The whole path as the maker and a trader take it: scripts/feed-entry states and signs the
// release, a web server serves it over TLS, and `belnox update --install` (a test build,
// which trusts the test key file beside it) installs it only when all holds; a release
// older than the one installed, and a feed past its expiry, are refused.
TEST_F(ReleaseScripts,
       belnox_update_installs_a_stated_release_and_refuses_rollback_and_stale_feeds) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    if (!up::trusts_test_key()) GTEST_SKIP() << "not a test build (-DBELNOX_TEST_KEY=ON)";
    belnox::testing::HttpsSink server(404);
    ASSERT_TRUE(server.started());
    const std::string url = server.base() + "/BELNOX-9.9.9-win64.zip";
    auto entry = run_command(quoted(scripts / "feed-entry") + " --test-key " + quoted(zip) +
                             " 9.9.9 '" + url + "' " + quoted(key));
    ASSERT_EQ(entry.rc, 0) << entry.out;
    auto feed = nlohmann::json::parse(entry.out);
    auto stated = up::parse_statement(feed.value("statement", ""));
    ASSERT_TRUE(stated.has_value()) << entry.out;
    EXPECT_EQ(stated->version, "9.9.9");
    EXPECT_EQ(stated->sha256, up::sha256_file(zip));
    EXPECT_EQ(stated->size, static_cast<long long>(fs::file_size(zip)));
    EXPECT_TRUE(stated->test);
    EXPECT_EQ(stated->expires - stated->signed_at, 30 * 86400);
    EXPECT_EQ(feed["version"], "9.9.9");
    EXPECT_EQ(feed["url"], url);
    server.offer("/BELNOX-9.9.9-win64.zip", body(zip));

    TempDir home;
    put(home / "belnox_endpoints.json",
        nlohmann::json{{"update_feed", server.base() + "/belnox_version.json"},
                       {"ca_file", server.ca_file()}}
            .dump());
    put(home / "belnox-app.exe", "old program");
    put(home / "kavo_signals.json", "{\"ver\":1}");
    const std::string env = "BELNOX_CA_FILE= BELNOX_HOME=" + quoted(home.path());
    auto unchanged = [&](const char* name) {
        EXPECT_EQ(body(home / "belnox-app.exe"), "old program") << name;
    };

    // The feed as it was: the ZIP's own signature, nothing that says which version it is.
    auto old_style = nlohmann::json{
        {"version", "9.9.9"},
        {"url", url},
        {"sha256", up::sha256_file(zip)},
        {"sig", first_line(sign("--test-key " + quoted(zip) + " " + quoted(key)).out)}};
    server.offer("/belnox_version.json", old_style.dump());
    put(home / std::string(up::TEST_KEY_FILE), public_pem);
    auto r = run_belnox("update --install", env);
    EXPECT_EQ(r.rc, 0) << r.out;  // nothing to install is not a failure
    EXPECT_TRUE(has(r.out, "  配信の版 … 9.9.9\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  調べた結果 … 版の情報に署名がありません。入れられません\n")) << r.out;
    unchanged("unsigned statement");

    // Signed properly, but by a key this program does not trust.
    fs::remove(home / std::string(up::TEST_KEY_FILE));
    server.offer("/belnox_version.json", entry.out);
    r = run_belnox("update --install", env);
    EXPECT_TRUE(has(r.out, "  調べた結果 … 版の情報の署名を確かめられません。入れられません\n"))
        << r.out;
    unchanged("untrusted key");

    put(home / std::string(up::TEST_KEY_FILE), public_pem);
    r = run_belnox("update --install", env);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  更新 … 2 ファイルを入れ替えました。")) << r.out;
    EXPECT_TRUE(has(r.out, "（試験用の鍵で署名された版です）")) << r.out;
    EXPECT_EQ(body(home / "belnox-app.exe"), "new program");
    EXPECT_EQ(body(home / "brand" / "icon.png"), "png");
    EXPECT_EQ(body(home / "kavo_signals.json"), "{\"ver\":1}");
    EXPECT_EQ(up::highest_accepted(home.path()), "9.9.9");

    // Back from 9.9.9 to 9.9.8 (N+1 → N): refused, though newer than the program itself.
    put(dir / "stage" / "belnox-app.exe", "older program");
    const fs::path older = dir / "BELNOX-9.9.8-win64.zip";
    ASSERT_EQ(run_command("cd " + quoted(dir / "stage") + " && cmake -E tar cf " + quoted(older) +
                          " --format=zip belnox-app.exe")
                  .rc,
              0);
    server.offer("/older.zip", body(older));
    auto back = run_command(quoted(scripts / "feed-entry") + " --test-key " + quoted(older) +
                            " 9.9.8 '" + server.base() + "/older.zip' " + quoted(key));
    ASSERT_EQ(back.rc, 0) << back.out;
    server.offer("/belnox_version.json", back.out);
    r = run_belnox("update --install", env);
    EXPECT_TRUE(has(r.out,
                    "  調べた結果 … 前に入れた版（9.9.9）より新しくない版（9.9.8）です。"
                    "入れません\n"))
        << r.out;
    EXPECT_EQ(body(home / "belnox-app.exe"), "new program");

    // A statement past its expiry (a feed frozen at an old state) is refused.
    up::Statement stale = *stated;
    stale.version = "9.9.10";
    stale.signed_at = 1700000000;
    stale.expires = 1700000000 + 86400;
    put(dir / "stale", up::statement_text(stale));
    auto stale_sig = sign("--test-key " + quoted(dir / "stale") + " " + quoted(key));
    ASSERT_EQ(stale_sig.rc, 0);
    auto frozen = feed;
    frozen["version"] = "9.9.10";
    frozen["statement"] = up::statement_text(stale);
    frozen["sig"] = first_line(stale_sig.out);
    server.offer("/belnox_version.json", frozen.dump());
    r = run_belnox("update --install", env);
    EXPECT_TRUE(has(r.out, "  調べた結果 … 版の情報の期限（2023-11-16）が切れています。")) << r.out;
    EXPECT_EQ(body(home / "belnox-app.exe"), "new program");
}

// scripts/release refuses to ship programs that hold the test key file's name: it is in a
// test build (BELNOX_TEST_KEY) only.
TEST(release_check, the_test_key_name_is_in_a_test_build_only) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    auto found = run_command("grep -c -a -F belnox_test_release_key \"$BELNOX_BIN\"");
    EXPECT_EQ(found.rc == 0, up::trusts_test_key()) << found.out;
}
