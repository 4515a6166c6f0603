#pragma once
// Cross-process list-view reading: the message numbers and the item structure that is
// written into the other process's memory. MT4 is a 32-bit process while we run as a
// 64-bit one, so the structure must be built in the owner's layout; with the 64-bit one
// MT4 would take the wrong bytes for the text address. The layouts are plain data so
// that they are checked on every platform, not only where Windows headers exist.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace belnox::platform {

// commctrl.h spells these as macros; we do not include it (SMTO_ABORTIFHUNG, MEM_* and
// PAGE_READWRITE come from windows.h where they are used).
#ifdef LVM_GETITEMCOUNT
#error "include platform/list_view.hpp before <commctrl.h>"
#endif
inline constexpr unsigned LVM_GETITEMCOUNT = 0x1004;
inline constexpr unsigned LVM_GETHEADER = 0x101F;
inline constexpr unsigned HDM_GETITEMCOUNT = 0x1200;
inline constexpr unsigned LVM_GETITEMTEXTW = 0x1073;
inline constexpr int MESSAGE_TIMEOUT_MS = 2000;
// Query information, memory operation, memory read, memory write.
inline constexpr std::uint32_t PROC_ACCESS = 0x438;
inline constexpr std::uint32_t BITNESS_QUERY_ACCESS = 0x400;  // query information only
// UTF-16 code units in the text area; a cell's text is cut to one less.
inline constexpr int TEXT_CHARS = 1024;

// The alert dialog MT4 opens when an indicator raises an alert.
inline constexpr std::string_view ALERT_CLASS = "#32770";
inline constexpr std::string_view LIST_CLASS = "SysListView32";
inline constexpr std::array<std::string_view, 3> ALERT_TITLES = {"アラート", "Alert", "警報"};
bool is_alert_title(std::string_view title);

// LVITEMW as a 32-bit process sees it: packed, 60 bytes.
#pragma pack(push, 1)
struct LvItem32 {
    std::uint32_t mask = 0;
    std::int32_t iItem = 0;
    std::int32_t iSubItem = 0;
    std::uint32_t state = 0;
    std::uint32_t stateMask = 0;
    std::uint32_t pszText = 0;
    std::int32_t cchTextMax = 0;
    std::int32_t iImage = 0;
    std::uint32_t lParam = 0;
    std::int32_t iIndent = 0;
    std::int32_t iGroupId = 0;
    std::uint32_t cColumns = 0;
    std::uint32_t puColumns = 0;
    std::uint32_t piColFmt = 0;
    std::int32_t iGroup = 0;
};
#pragma pack(pop)

// LVITEMW as a 64-bit process sees it: natural alignment, 88 bytes. The padding is
// spelled out so that every byte written is a known zero.
struct alignas(8) LvItem64 {
    std::uint32_t mask = 0;
    std::int32_t iItem = 0;
    std::int32_t iSubItem = 0;
    std::uint32_t state = 0;
    std::uint32_t stateMask = 0;
    std::uint32_t pad20 = 0;
    std::uint64_t pszText = 0;
    std::int32_t cchTextMax = 0;
    std::int32_t iImage = 0;
    std::uint64_t lParam = 0;
    std::int32_t iIndent = 0;
    std::int32_t iGroupId = 0;
    std::uint32_t cColumns = 0;
    std::uint32_t pad60 = 0;
    std::uint64_t puColumns = 0;
    std::uint64_t piColFmt = 0;
    std::int32_t iGroup = 0;
    std::uint32_t pad84 = 0;
};

static_assert(sizeof(LvItem32) == 60 && offsetof(LvItem32, pszText) == 20);
static_assert(sizeof(LvItem64) == 88 && offsetof(LvItem64, pszText) == 24);
// The structures are copied byte for byte into the other process: little-endian only.
static_assert(std::endian::native == std::endian::little);

// The bytes written for one cell: everything zero but the column, the address of the
// text area in the owner's memory and its size. bits is 32 or 64.
std::vector<std::uint8_t> item_bytes(int bits, int column, std::uint64_t text_address);

}  // namespace belnox::platform
