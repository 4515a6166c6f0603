// The CSV reader and the history reader on whatever the record file holds; cells made safe
// for a spreadsheet read back as written.
#include "fuzz_target.hpp"

#include "common/csv.hpp"
#include "local/history.hpp"

BELNOX_FUZZ_TARGET(csv) {
    using namespace belnox;
    const auto bytes = fuzz::text(data, size);
    const auto table = parse_csv(bytes);
    for (const auto& row : table)
        for (const auto& cell : row) {
            fuzz::require(plain_cell(safe_cell(cell)) == cell, "safe_cell reads back");
            fuzz::require(
                parse_csv(csv_line({cell})) == std::vector<CsvRow>{{cell}} || cell.empty(),
                "a cell written reads back");
        }
    const auto path = fuzz::put("records2.csv", bytes);
    const auto rows = local::history::rows(path);
    const auto trades = local::history::trades(rows);
    const auto summary = local::history::summary(rows, {});
    fuzz::require(summary.wins + summary.losses + summary.draws == summary.settled,
                  "every settled trade is a win, a loss or a draw");
    for (const auto& t : trades) (void)local::history::line(t, {});
    (void)local::history::rows(path, std::string("Kestrel"), 1.0, 1'800'000'000.0);
}
