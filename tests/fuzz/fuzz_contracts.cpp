// Contract rows from the contracts stream, and contract names.
#include "fuzz_target.hpp"

#include "broker/contracts.hpp"

BELNOX_FUZZ_TARGET(contracts) {
    using namespace belnox;
    const auto in = fuzz::parts(fuzz::text(data, size), 2);
    (void)broker::parse_contract(in.back());
    // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing,
    // so malformed input ends the run.
    auto values = nlohmann::ordered_json::parse(in[0], nullptr, false);
    if (values.is_discarded()) return;
    const auto row = broker::flatten_row(values);
    (void)broker::is_tradable(row);
    broker::ContractTable table;
    // A non-empty name from a tradable row must then be found by get; an empty name passes the
    // check either way.
    const std::string name = table.on_row(in.back(), row);
    fuzz::require(name.empty() || table.get(name) || !broker::is_tradable(row),
                  "a tradable row is kept under its name");
    table.retain({});
    fuzz::require(table.empty(), "retain of nothing empties the table");
}
