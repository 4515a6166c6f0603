// The settings, rules and key store loaders on whatever bytes the file holds.
#include "fuzz_target.hpp"

#include "common/json_store.hpp"
#include "decision/settings.hpp"
#include "intake/rules.hpp"
#include "local/key_store.hpp"

#include <cstdlib>

BELNOX_FUZZ_TARGET(stores) {
    using namespace belnox;
    static const bool sealed = [] {
        // The key store's seal key, in the scratch folder.
        ::setenv("BELNOX_SEAL_KEY_FILE", (fuzz::scratch() / "seal.key").c_str(), 1);
        return true;
    }();
    (void)sealed;
    const auto bytes = fuzz::text(data, size);
    StoreRead read;
    const auto signals = decision::load(fuzz::put("kavo_signals.json", bytes), read);
    for (const auto& [name, cfg] : signals)
        fuzz::require(cfg.size() >= 67, "a loaded family holds every setting");
    (void)intake::load(fuzz::put("kavo_altrules.json", bytes), read);
    StoreRead keys_read;
    (void)local::keys::load_keys(fuzz::put("kavo_api_setting.dat", bytes), &keys_read);
}
