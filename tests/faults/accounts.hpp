#pragma once
// What must hold after any fault: every signal accounted for, nothing bought twice.
//
//   auto broken = unaccounted(records, spool, texts, sim.requests());
//   EXPECT_TRUE(broken.empty()) << join(broken, "\n");
//
// Each line of the answer names one thing that did not hold:
//   - a signal file still in the spool folder;
//   - a signal (by its alert text) without an outcome row, filled twice, skipped twice,
//     filled and skipped, timed out twice;
//   - a position the broker opened that no filled row (nor an order in doubt of its contract
//     and amount) explains, a filled row for a trade
//     the broker never opened, one trade filled twice;
//   - a filled trade without a result row (settled, sold or result_unknown), or with two;
//   - a record row that is not whole, or a record file without its header.

#include "common/csv.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace belnox::testing {

// The record file as the checks read it.
struct Tally {
    std::vector<CsvRow> table;                                  // header first
    std::map<std::string, std::map<std::string, int>> by_text;  // alert → result → rows
    std::map<std::string, int> filled, results;                 // trade → rows
};
Tally tally(const std::filesystem::path& records);

bool is_result(const std::string& result);  // settled, sold, result_unknown
// A signal file in the spool folder, or claimed by a run (claimed/<owner>/) and not handled.
bool signals_waiting(const std::filesystem::path& spool);
// One record file of the rows of several (the header once): the invariants over several
// program folders trading from one spool folder.
bool merge_records(const std::vector<std::filesystem::path>& files,
                   const std::filesystem::path& into);

// `requests`: the simulator's request log (its "trade" lines are the positions it opened).
// With `finished` false, fills still waiting for their result are not counted against it.
// A position without a fill is told of by an order in doubt of its contract and amount
// ("約定したか分かりません", no fill after it), one position each: counted in
// `told_in_doubt` when given.
std::vector<std::string> unaccounted(const std::filesystem::path& records,
                                     const std::filesystem::path& spool,
                                     const std::vector<std::string>& texts,
                                     const std::vector<nlohmann::json>& requests,
                                     bool finished = true, std::size_t* told_in_doubt = nullptr);

}  // namespace belnox::testing
