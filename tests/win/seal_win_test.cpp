/*
 * Checks that seal turns bytes into a DPAPI blob that unseal turns back into the same bytes. It
 * also checks that the description stored in the blob survives as Unicode, and that unseal refuses
 * damaged or unrelated input. Both calls return optionals, which are empty on failure.
 */
#include "platform/seal.hpp"

#include "win_support.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

namespace belnox::platform {

TEST(seal_win, dpapi_round_trips_any_bytes) {
    // The cases are empty text, ASCII, UTF-8 Japanese, bytes with an embedded zero and 0xff, and
    // 20000 bytes. The explicit length 10 keeps the zero byte inside the string.
    const std::string cases[] = {
        "",
        "eyJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJEZW1vIn0.c2ln",
        "日本語のテキスト（全角）",
        std::string("bin\0ary\xff\x01", 10),
        std::string(20000, 'x'),
    };
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain.substr(0, 40));
        auto blob = seal(plain, "KAVO theoption API key");
        ASSERT_TRUE(blob);
        // Shorter texts are skipped: the empty string is found in every blob, and a few bytes
        // could occur in it by chance.
        if (plain.size() >= 8) {
            EXPECT_EQ(blob->find(plain), std::string::npos);
        }
        auto back = unseal(*blob);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
    // With no description argument, seal still produces a blob.
    auto a = seal("same text");
    auto b = seal("same text");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // DPAPI salts every blob
}

// The description is stored in the blob as UTF-16: a Japanese one must read back as written.
TEST(seal_win, description_is_kept_as_unicode) {
    auto blob = seal("key", "KAVO 鍵（お試し）");
    ASSERT_TRUE(blob);
    DATA_BLOB in{static_cast<DWORD>(blob->size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob->data()))};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    // The description is read with the system call directly, not through unseal. Both it and
    // out.pbData are allocated by the system and freed with LocalFree.
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(wintest::narrow(description), "KAVO 鍵（お試し）");
    LocalFree(description);
    LocalFree(out.pbData);
}

TEST(seal_win, corrupted_blobs_are_refused) {
    auto blob = seal("a secret worth keeping", "KAVO theoption API key");
    ASSERT_TRUE(blob);
    // Each flip works on a copy and XORs one byte with 0x5A, so that byte always changes while the
    // blob itself stays intact.
    auto flip = [&](std::size_t at) {
        std::string b = *blob;
        b[at] = static_cast<char>(b[at] ^ 0x5A);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut in half", blob->substr(0, blob->size() / 2)},
        {"last byte missing", blob->substr(0, blob->size() - 1)},
        {"header changed", flip(2)},
        {"middle changed", flip(blob->size() / 2)},
        {"signature changed", flip(blob->size() - 1)},
        {"plain text", "https://discord.com/api/webhooks/1/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(unseal(c.bytes));
    }
    EXPECT_EQ(unseal(*blob), "a secret worth keeping");  // the original still opens
}

}  // namespace belnox::platform
