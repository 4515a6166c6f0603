// The order journal as a crash, a full disk or another program may have left it: taking it
// up never fails on its content, and what it keeps reads the same when taken up again.
#include "fuzz_target.hpp"

#include "bridge/journal.hpp"
#include "common/files.hpp"

BELNOX_FUZZ_TARGET(journal) {
    using namespace belnox;
    fuzz::quiet();
    const auto in = fuzz::parts(fuzz::text(data, size), 2);
    const auto journal = fuzz::put("belnox_journal.jsonl", in[0]);
    const auto records = fuzz::put("records2.csv", in.size() > 1 ? in[1] : std::string());
    // Taken up three times: the second and the third read the same, and rows are written
    // at most by the first.
    bridge::Taken taken[3];
    for (auto& t : taken) {
        bridge::Journal j("practice");
        t = j.open(journal, records);
        fuzz::require(t.error.empty(), "any content is taken up");
    }
    fuzz::require(taken[1].rows_written == 0 && taken[2].rows_written == 0,
                  "rows written once, not twice");
    fuzz::require(taken[1].orders.size() == taken[2].orders.size() &&
                      taken[1].trades.size() == taken[2].trades.size() &&
                      taken[1].known == taken[2].known && taken[1].files == taken[2].files,
                  "what the journal keeps reads the same again");
    fuzz::require(taken[0].orders.size() == taken[1].orders.size() &&
                      taken[0].trades.size() == taken[1].trades.size(),
                  "keeping what is open loses no open order or trade");
}
