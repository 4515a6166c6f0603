#pragma once
// Sealing small secrets (API keys, webhook addresses, bot tokens) for the current user on
// this machine. A sealed blob opens only for the same user on the same machine; a copy taken
// elsewhere does not open. Windows: DPAPI (CryptProtectData). Linux: AES-256-GCM with a
// random per-user key kept in the user's config folder (mode 0600).
//
//   auto blob = seal("https://discord.com/api/webhooks/…");
//   auto back = unseal(*blob);   // the same text, or absent on another machine or user

#include <optional>
#include <string>
#include <string_view>

namespace belnox::platform {

// Plain bytes → sealed bytes; absent when sealing is not possible (no key, no DPAPI).
// `description` is stored in the clear beside the blob on Windows (DPAPI's data
// description) and ignored elsewhere; never put a secret in it.
[[nodiscard]] std::optional<std::string> seal(std::string_view plain,
                                              std::string_view description = {});

// Sealed bytes → plain bytes; absent when the blob is broken, truncated, altered or was
// sealed by another user or machine. Never throws.
[[nodiscard]] std::optional<std::string> unseal(std::string_view blob);

}  // namespace belnox::platform
