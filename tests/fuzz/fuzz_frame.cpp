// Gateway frames as the bridge's feed takes them: routing, contract table, strike book.
#include "fuzz_target.hpp"

#include "bridge/feed.hpp"
#include "broker/frame.hpp"

BELNOX_FUZZ_TARGET(frame) {
    using namespace belnox;
    fuzz::quiet();
    static bridge::Feed feed("practice", {});
    for (const auto& text : fuzz::parts(fuzz::text(data, size), 8)) {
        auto frame = broker::parse_frame(text);
        if (!frame) continue;
        (void)feed.on_frame(*frame);
    }
    if (size && data[0] == 'x') feed.on_disconnect();
}
