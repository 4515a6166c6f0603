// belnox sim: the broker simulator on loopback, for tests, benchmarks, the demo and
// practice runs without an account.
#include <iostream>

#include "cli/command.hpp"
#include "common/json_store.hpp"
#include "sim/options.hpp"
#include "sim/simulator.hpp"

namespace {

// parse_options reports whether it already decided the run's exit: a code of zero or more ends the
// command with whatever text it produced, and only a negative code goes on to start the simulator.
int run_sim(std::vector<std::string> args) {
    const auto parsed = belnox::sim::parse_options(args);
    std::cout << parsed.out;
    std::cerr << parsed.err;
    if (parsed.exit_code >= 0) return parsed.exit_code;

    belnox::sim::Simulator sim(parsed.options);
    const auto started = sim.start();
    if (!started.ok) {
        std::cerr << "★模擬ブローカーを起動できません: " << started.reason << "\n";
        return 1;
    }
    std::cout << belnox::json_text(sim.info().to_json()) << "\n"
              << "■ 模擬ブローカーを起動しました（速さ " << parsed.options.speed << " 倍・種 "
              << parsed.options.seed << "）\n"
              << "  要求ログ … " << sim.request_log().string() << "\n"
              << "  止めるには Ctrl+C" << std::endl;
    // The call blocks until a signal arrives, so stop runs only after the user interrupts, and the
    // final message prints after shutdown.
    belnox::sim::Simulator::wait_for_signal();
    sim.stop();
    std::cout << "■ 模擬ブローカーを止めました" << std::endl;
    return 0;
}

// The registrar puts run_sim under the name "sim".
const belnox::cli::Registrar register_sim{"sim", "模擬ブローカー（REST・配信）を動かす", run_sim};

}  // namespace
