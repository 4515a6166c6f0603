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

    belnox::testing::CmdResult sign(const std::string& args, const std::string& env = {}) {
        return run_command(env + " " + quoted(scripts / "sign-release") + " " + args);
    }
};

TEST_F(ReleaseScripts, sign_release_prints_the_signature_the_program_accepts) {
    auto r = sign(quoted(zip) + " " + quoted(key));
    ASSERT_EQ(r.rc, 0);
    const std::string sig = first_line(r.out);
    const std::string bytes = body(zip);
    EXPECT_EQ(up::verify_signature(bytes, sig, {public_pem}),
              std::make_pair(true, std::string("署名が合いました（試験用の鍵）")));
    EXPECT_FALSE(up::verify_signature(bytes, sig, {std::string(up::RELEASE_KEY)}).first);
    // The key named by the environment signs the same (Ed25519 signatures are deterministic).
    EXPECT_EQ(first_line(sign(quoted(zip), "BELNOX_RELEASE_KEY=" + quoted(key)).out), sig);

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
        {"no key", quoted(zip), "BELNOX_RELEASE_KEY=", "no key file"},
        {"key inside the repository", quoted(zip) + " " + quoted(inside / "release.pem"), "",
         "inside the repository"},
        {"a public key", quoted(zip) + " " + quoted(dir / "release.pub.pem"), "",
         "not an Ed25519 private key"},
        {"no ZIP", quoted(dir / "missing.zip") + " " + quoted(key), "", "ZIP cannot be read"},
    };
    for (const auto& c : refused) {
        // Its one line of output is the refusal: nothing a feed could take for a signature.
        auto bad = sign(c.args + " 2>&1", c.env);
        EXPECT_EQ(bad.rc, 2) << c.name;
        EXPECT_TRUE(bad.out.starts_with("★ ") && has(bad.out, c.says)) << c.name << bad.out;
        EXPECT_EQ(bad.out.find('\n'), bad.out.size() - 1) << c.name << bad.out;
    }
    fs::remove_all(inside);
}

TEST_F(ReleaseScripts, belnox_update_installs_only_a_release_its_key_signed) {
    if (!belnox::testing::have_belnox()) GTEST_SKIP() << "BELNOX_BIN not set";
    belnox::testing::HttpsSink server(404);
    ASSERT_TRUE(server.started());
    const std::string url = server.base() + "/BELNOX-9.9.9-win64.zip";
    auto entry = run_command(quoted(scripts / "feed-entry") + " " + quoted(zip) + " 9.9.9 '" + url +
                             "' " + quoted(key));
    ASSERT_EQ(entry.rc, 0);
    auto feed = nlohmann::json::parse(entry.out);
    EXPECT_EQ(feed, (nlohmann::json{{"version", "9.9.9"},
                                    {"url", url},
                                    {"sha256", up::sha256_file(zip)},
                                    {"sig", feed.value("sig", "")}}));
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
        EXPECT_FALSE(fs::exists(home / "belnox_update.zip")) << name;
    };

    // The feed a server without the key would offer: the ZIP and its fingerprint only.
    auto unsigned_feed = feed;
    unsigned_feed.erase("sig");
    server.offer("/belnox_version.json", unsigned_feed.dump());
    auto r = run_belnox("update --install", env);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(has(r.out, "  配信の版 … 9.9.9\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  更新 … 更新ファイルに署名がありません。インストールしませんでした\n"))
        << r.out;
    unchanged("unsigned");

    // Signed properly, but by a key this program does not trust.
    server.offer("/belnox_version.json", entry.out);
    r = run_belnox("update --install", env);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(
        has(r.out, "  更新 … 更新ファイルの署名を確かめられません。インストールしませんでした\n"))
        << r.out;
    unchanged("untrusted key");

    // The test set-up trusts its key by putting it beside the program.
    put(home / std::string(up::TEST_KEY_FILE), public_pem);
    r = run_belnox("update --install", env);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  更新 … 2 ファイルを入れ替えました。")) << r.out;
    EXPECT_EQ(body(home / "belnox-app.exe"), "new program");
    EXPECT_EQ(body(home / "brand" / "icon.png"), "png");
    EXPECT_EQ(body(home / "kavo_signals.json"), "{\"ver\":1}");
    EXPECT_FALSE(fs::exists(home / "belnox_update.zip"));
}
