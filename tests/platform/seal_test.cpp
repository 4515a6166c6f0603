/*
 * Tests seal and unseal, which encrypt text with a 32-byte key kept in a file and open it again.
 * The fixture points BELNOX_SEAL_KEY_FILE, XDG_CONFIG_HOME and HOME at a temporary folder, and a
 * key is created only by the first seal. A blob holds a magic and a nonce before the body and the
 * tag. Any change to the blob, or a different key, makes unseal return nothing.
 */
#include "platform/seal.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using belnox::platform::seal;
using belnox::platform::unseal;
using belnox::testing::ScopedEnv;
using belnox::testing::TempDir;

// Points the key file at a fresh temporary folder; the environment is restored afterwards.
// Outside the unnamed namespace, so that a unity build does not warn for every test.
class SealTest : public ::testing::Test {
protected:
    // Switches the key file with a raw setenv; the fixture's ScopedEnv still restores the variable
    // when the test ends.
    void use_key(const std::string& file) {
        ::setenv("BELNOX_SEAL_KEY_FILE", (tmp_ / file).c_str(), 1);
    }

    TempDir tmp_;
    // Members are initialised in declaration order, so tmp_ exists before the paths built from it.
    ScopedEnv key_{"BELNOX_SEAL_KEY_FILE", (tmp_ / "a.key").string()};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_ / "unused").string()};
    ScopedEnv home_{"HOME", (tmp_ / "unused").string()};
    const fs::path& dir_ = tmp_.path();
};

namespace {

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(SealTest, round_trips_any_bytes_without_showing_them) {
    const std::string cases[] = {
        "",
        "https://discord.com/api/webhooks/123/abcDEF",
        "123456:ABC-token:987654",
        "日本語のテキスト（全角）",
        std::string("bin\0ary\xff\x01", 10),
        std::string(20000, 'x'),
    };
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain.substr(0, 40));
        auto blob = seal(plain);
        ASSERT_TRUE(blob);
        EXPECT_GT(blob->size(), plain.size());
        // Short inputs could turn up in the blob by chance, so only texts of eight bytes or more
        // are checked to be absent.
        if (plain.size() >= 8) {
            EXPECT_EQ(blob->find(plain), std::string::npos);
        }
        auto back = unseal(*blob);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
}

// Two seals of the same text must give different blobs.
TEST_F(SealTest, same_text_seals_differently_each_time) {
    auto a = seal("secret-token-1234");
    auto b = seal("secret-token-1234");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST_F(SealTest, creates_a_private_key_file_on_first_seal_only) {
    const fs::path key = dir_ / "a.key";
    // Unsealing with no key file fails and must not create a key.
    EXPECT_FALSE(unseal(std::string(64, 'B')));
    EXPECT_FALSE(fs::exists(key)) << "opening must not create a key";

    ASSERT_TRUE(seal("x"));
    ASSERT_TRUE(fs::exists(key));
    // The key is 32 raw bytes with owner-only 0600 permissions.
    EXPECT_EQ(fs::file_size(key), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    const std::string first = file_bytes(key);
    ASSERT_TRUE(seal("y"));
    EXPECT_EQ(file_bytes(key), first) << "the key must never be replaced";
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SealTest, blob_of_another_key_does_not_open) {
    auto blob = seal("webhook-address-of-user-a");
    ASSERT_TRUE(blob);
    // Switching to b.key and sealing creates a second key, under which the first blob does not
    // open; back on a.key it opens again.
    use_key("b.key");
    ASSERT_TRUE(seal("make key b"));
    EXPECT_FALSE(unseal(*blob));
    use_key("a.key");
    EXPECT_TRUE(unseal(*blob));
}

TEST_F(SealTest, damaged_blobs_fail_cleanly) {
    auto blob = seal("a secret worth keeping");
    ASSERT_TRUE(blob);
    struct Case {
        const char* what;
        std::string bytes;
    };
    auto flip = [&](std::size_t at) {
        std::string b = *blob;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    // Flipping the low bit of one byte in the magic, nonce, body or tag, or cutting or extending
    // the blob, must each make unseal fail.
    const Case cases[] = {
        {"empty", ""},
        {"magic only", blob->substr(0, 4)},
        {"cut before the tag ends", blob->substr(0, blob->size() - 1)},
        {"header without body or tag", blob->substr(0, 16)},
        {"magic changed", flip(0)},
        {"nonce changed", flip(5)},
        {"body changed", flip(20)},
        {"tag changed", flip(blob->size() - 1)},
        {"extra byte", *blob + "x"},
        {"plain text", "https://discord.com/api/webhooks/1/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(unseal(c.bytes));
    }
}

// A key file of the wrong length makes seal fail, and the file is not rewritten.
TEST_F(SealTest, broken_key_file_is_refused_and_left_alone) {
    const fs::path key = dir_ / "a.key";
    {
        std::ofstream out(key, std::ios::binary);
        out << "short";
    }
    EXPECT_FALSE(seal("anything"));
    EXPECT_EQ(file_bytes(key), "short");
}

// With the variable unset, the key goes to XDG_CONFIG_HOME/belnox/seal.key, or to
// HOME/.config/belnox/seal.key when XDG_CONFIG_HOME is unset or not absolute.
TEST_F(SealTest, key_file_lives_in_the_users_config_folder) {
    ::unsetenv("BELNOX_SEAL_KEY_FILE");
    struct Case {
        std::optional<std::string> xdg;  // absent: unset
        fs::path expected;
    };
    const Case cases[] = {
        {(dir_ / "xdg").string(), dir_ / "xdg" / "belnox" / "seal.key"},
        {std::nullopt, dir_ / "home" / ".config" / "belnox" / "seal.key"},
        {"relative/ignored", dir_ / "home" / ".config" / "belnox" / "seal.key"},
    };
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        auto blob = seal("z");
        ASSERT_TRUE(blob);
        EXPECT_TRUE(fs::exists(c.expected));
        EXPECT_TRUE(unseal(*blob));
    }
    // The relative XDG value was never used as a path, so no relative folder appeared in the
    // working directory.
    EXPECT_FALSE(fs::exists("relative"));
}
