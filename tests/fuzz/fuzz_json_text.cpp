// The plain JSON reader against nlohmann's parser: whatever text the fast reader takes, it
// must read to exactly the document nlohmann's parser reads (member order and number types
// included), and a text nlohmann refuses it must never take.
#include "fuzz_target.hpp"

#include "broker/json_text.hpp"

BELNOX_FUZZ_TARGET(json_text) {
    using namespace belnox;
    const std::string_view text = fuzz::text(data, size);
    auto plain = broker::parse_plain_json(text);
    if (!plain) return;
    auto full = nlohmann::ordered_json::parse(text, nullptr, false);
    fuzz::require(!full.is_discarded(), "the plain reader took a text nlohmann refuses");
    fuzz::require(*plain == full && plain->dump() == full.dump(),
                  "the plain reader read a text differently from nlohmann");
}
