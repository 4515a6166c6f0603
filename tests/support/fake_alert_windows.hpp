#pragma once
// A folder of stand-in MT4 alert windows (see platform/alert_windows.hpp) for the scope
// of a test: BELNOX_ALERT_WINDOWS points at a fresh temporary folder.

#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The stand-in windows are Linux's only: on Windows the program reads MT4's real alert
// windows, so a test built on stand-ins is skipped there, saying so.
#ifdef _WIN32
#define SKIP_WITHOUT_ALERT_STAND_INS()                                                    \
    GTEST_SKIP() << "MT4's alert windows are stood in for only on Linux; on Windows the " \
                    "program reads the real windows (checked with a real MT4 only)"
#else
#define SKIP_WITHOUT_ALERT_STAND_INS() static_cast<void>(0)
#endif

namespace belnox::testing {

class FakeAlertWindows {
public:
    FakeAlertWindows();
    // Writes (or replaces, in one step) window `name` with the given description.
    void put(const std::string& name, const nlohmann::json& window);
    // An MT4 alert dialog with these rows (each row: time, symbol, message).
    void put_rows(const std::string& name, const std::vector<std::vector<std::string>>& rows,
                  const std::string& title = "アラート");
    void remove(const std::string& name);

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace belnox::testing
