// The order workers' broker connections across a quiet spell longer than the client's idle
// limit: kept warm, the next order goes out on a connection already open; left alone, the
// idle connection is dropped and the order pays for a new one.
#include "e2e/bridge_run.hpp"

namespace belnox::bridge {
namespace {

struct QuietCase {
    const char* what;
    double keep_warm_sec;
    long long new_connections;  // opened while the orders after the spell went out
};

class QuietSpell : public BridgeRun, public ::testing::WithParamInterface<QuietCase> {
protected:
    long long rest_connections() const {
        return sim.state()["requests"].value("rest_connections", 0LL);
    }
    // Two signals at once; with each buy answered slowly, both workers take one.
    void two_orders(const char* a, const char* b, std::size_t filled) {
        ASSERT_TRUE(
            sim.control("/faults", {{"call_latency_ms", {{"buy", 200}}}}).value("ok", false));
        signal(std::string("Kestrel:") + a + " High 15sec");
        signal(std::string("Kestrel:") + b + " High 15sec");
        ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == filled; }));
        ASSERT_TRUE(sim.control("/faults", {{"reset", true}}).value("ok", false));
    }
};

TEST_P(QuietSpell, the_orders_after_it_open_no_connection_when_kept_warm) {
    const QuietCase& c = GetParam();
    auto& kestrel = family("Kestrel");
    kestrel["parallel_orders"] = 2LL;
    kestrel["max_open"] = 5LL;
    kestrel["no_dup_sec"] = 0.0;
    kestrel["cool_min"] = 0.0;
    before_run = [&](Bridge& b, broker::ToApi& api) {
        api.set_idle_limit(1);
        b.keep_warm_sec = c.keep_warm_sec;
    };
    start();
    two_orders("EURJPY", "USDJPY", 2);

    std::this_thread::sleep_for(std::chrono::seconds(3));  // well past the idle limit
    const long long before = rest_connections();
    two_orders("GBPJPY", "AUDJPY", 4);
    EXPECT_EQ(rest_connections() - before, c.new_connections) << c.what;
}

// Left idle, both workers' connections have aged out and each order opens a new one.
INSTANTIATE_TEST_SUITE_P(e2e, QuietSpell,
                         ::testing::Values(QuietCase{"kept warm", 0.1, 0},
                                           QuietCase{"left idle", 0, 2}));

}  // namespace
}  // namespace belnox::bridge
