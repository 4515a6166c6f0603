/*
 * Checks the LVITEM layouts for 32-bit and 64-bit owner processes, the item bytes written into the
 * other process to ask for a cell's text, and which window titles count as alerts.
 */
#include "platform/list_view.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace belnox::platform {

// Pointers and lParam take 4 bytes in the 32-bit layout but 8, with padding, in the 64-bit one, so
// pszText moves from 20 to 24 and the size grows from 60 to 88.
TEST(list_view, item_layouts_match_the_owner_process) {
    EXPECT_EQ(sizeof(LvItem32), 60u);
    EXPECT_EQ(offsetof(LvItem32, iSubItem), 8u);
    EXPECT_EQ(offsetof(LvItem32, pszText), 20u);
    EXPECT_EQ(offsetof(LvItem32, cchTextMax), 24u);
    EXPECT_EQ(offsetof(LvItem32, lParam), 32u);
    EXPECT_EQ(offsetof(LvItem32, puColumns), 48u);
    EXPECT_EQ(offsetof(LvItem32, iGroup), 56u);

    EXPECT_EQ(sizeof(LvItem64), 88u);
    EXPECT_EQ(offsetof(LvItem64, iSubItem), 8u);
    EXPECT_EQ(offsetof(LvItem64, pszText), 24u);
    EXPECT_EQ(offsetof(LvItem64, cchTextMax), 32u);
    EXPECT_EQ(offsetof(LvItem64, iImage), 36u);
    EXPECT_EQ(offsetof(LvItem64, lParam), 40u);
    EXPECT_EQ(offsetof(LvItem64, iIndent), 48u);
    EXPECT_EQ(offsetof(LvItem64, iGroupId), 52u);
    EXPECT_EQ(offsetof(LvItem64, cColumns), 56u);
    EXPECT_EQ(offsetof(LvItem64, puColumns), 64u);
    EXPECT_EQ(offsetof(LvItem64, piColFmt), 72u);
    EXPECT_EQ(offsetof(LvItem64, iGroup), 80u);
}

// Reads a little-endian field out of the written bytes.
std::uint64_t field(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    // Combines the bytes low first, shifting byte i by 8*i; at throws if the field runs past the
    // end of the bytes.
    for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t(b.at(at + i)) << (8 * i);
    return v;
}

// item_bytes(bits, subitem, address) may set only three fields: the subitem at 8, the text address
// and a cchTextMax of 1024. Every other byte, the mask at 0 included, must be zero.
TEST(list_view, item_bytes_are_zero_but_column_text_address_and_size) {
    struct Case {
        int bits;
        std::size_t size, text_at, text_size, max_at;
        std::uint64_t address;
    } cases[] = {
        {32, 60, 20, 4, 24, 0x7FFE1000u},
        {64, 88, 24, 8, 32, 0x000001F2'3A450000ull},
    };
    for (const auto& c : cases) {
        auto b = item_bytes(c.bits, 3, c.address);
        ASSERT_EQ(b.size(), c.size) << c.bits;
        EXPECT_EQ(field(b, 8, 4), 3u);
        EXPECT_EQ(field(b, c.text_at, c.text_size), c.address);
        EXPECT_EQ(field(b, c.max_at, 4), 1024u);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // named marks the bytes of the three set fields; in the 64-bit case the address fills
            // all eight bytes of pszText.
            bool named = (i >= 8 && i < 12) || (i >= c.text_at && i < c.text_at + c.text_size) ||
                         (i >= c.max_at && i < c.max_at + 4);
            if (!named) {
                EXPECT_EQ(b[i], 0) << c.bits << " byte " << i;
            }
        }
    }
}

TEST(list_view, alert_titles) {
    EXPECT_TRUE(is_alert_title("アラート"));
    EXPECT_TRUE(is_alert_title("Alert - USDJPY"));
    EXPECT_TRUE(is_alert_title("警報"));
    EXPECT_FALSE(is_alert_title("alert"));  // the words are matched as MT4 writes them
    EXPECT_FALSE(is_alert_title("ナビゲーター"));
}

}  // namespace belnox::platform
