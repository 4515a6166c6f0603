/*
 * Checks that base64_encode and base64_decode agree with the standard vectors. These cover padding
 * for one and two leftover bytes, binary input with a zero byte, and a large round trip. Decode
 * must refuse any text without exact padding, or with white space, URL-safe letters or data after
 * padding.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

using belnox::base64_decode;
using belnox::base64_encode;

TEST(base64, round_trips_the_standard_vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
    };
    for (const auto& [plain, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_encode(plain), text);
        EXPECT_EQ(base64_decode(text), plain);
    }
    // 3 MiB plus 5 bytes leaves two bytes over a multiple of three, so the large case also ends in
    // padding.
    const std::string big(3 * (1 << 20) + 5, '\x7f');
    EXPECT_EQ(base64_decode(base64_encode(big)), big);
}

TEST(base64, refuses_anything_not_strict) {
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg==Zg==", "=Zm9", "Zm9v===="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}
