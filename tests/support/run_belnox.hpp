#pragma once
// Runs the real `belnox` executable ($BELNOX_BIN) the way a user does, with the test's
// environment, and returns its exit status and everything it printed.
//
//   auto r = belnox::testing::run_belnox("check --live");
//   r.rc; r.out;

#include <string>

namespace belnox::testing {

struct CmdResult {
    int rc = -1;      // -1: not run, or ended by a signal
    std::string out;  // standard output and standard error together
};

// True when BELNOX_BIN names the executable (CTest sets it).
bool have_belnox();
// args is appended to the command line as written (quote what needs quoting); env, when
// given, is put before the command as shell assignments such as "BELNOX_HOME='/tmp/x'".
CmdResult run_belnox(const std::string& args, const std::string& env = {});

// Any command line through the shell; out is its standard output only (add 2>&1 for both).
CmdResult run_command(const std::string& cmd);

// True when `part` occurs in `text` (what a run printed).
inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace belnox::testing
