// Sealing on Windows: the Data Protection API for the current user. The blob opens only
// for the same Windows user on the same PC.

#include "platform/seal.hpp"
#include "platform/wide_win.hpp"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <wincrypt.h>

#include <cstring>
#include <limits>
#include <string>

namespace belnox::platform {

namespace {

// DPAPI hands back a buffer it allocated; it goes back with LocalFree, wiped first when
// it held plain text.
struct LocalBlob {
    DATA_BLOB blob{};
    bool secret = false;
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData) {
            if (secret) SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

bool fits_dword(std::string_view s) {
    return s.size() <= static_cast<std::size_t>(std::numeric_limits<DWORD>::max());
}

DATA_BLOB in_blob(std::string_view s) {
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(s.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
    return in;
}

}  // namespace

std::optional<std::string> seal(std::string_view plain, std::string_view description) {
    if (!fits_dword(plain)) return std::nullopt;
    DATA_BLOB in = in_blob(plain);
    const std::wstring desc = win::widen(description);
    LocalBlob out;
    // No extra entropy, no prompt, flags 0: the current user's master key seals it.
    if (!CryptProtectData(&in, desc.empty() ? nullptr : desc.c_str(), nullptr, nullptr, nullptr, 0,
                          &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::optional<std::string> unseal(std::string_view blob) {
    if (blob.empty() || !fits_dword(blob)) return std::nullopt;
    DATA_BLOB in = in_blob(blob);
    LocalBlob out;
    out.secret = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace belnox::platform
