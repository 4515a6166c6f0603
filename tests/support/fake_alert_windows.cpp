#include "support/fake_alert_windows.hpp"

#include "common/files.hpp"
#include "common/json_store.hpp"

#include <stdexcept>

namespace belnox::testing {

// dir_ is declared before env_, so the folder exists before its path is read here.
FakeAlertWindows::FakeAlertWindows() : env_("BELNOX_ALERT_WINDOWS", dir_.path().string()) {}

void FakeAlertWindows::put(const std::string& name, const nlohmann::json& window) {
    if (!write_file_atomic(dir_ / (name + ".json"), window.dump()))
        throw std::runtime_error("cannot write fake alert window " + name);
}

void FakeAlertWindows::put_rows(const std::string& name,
                                const std::vector<std::vector<std::string>>& rows,
                                const std::string& title) {
    put(name, {{"title", title}, {"pid", 4242}, {"bits", 32}, {"rows", rows}});
}

void FakeAlertWindows::remove(const std::string& name) {
    std::error_code ec;
    // The error_code overload means removing a window that was never written is quietly ignored.
    std::filesystem::remove(dir_ / (name + ".json"), ec);
}

}  // namespace belnox::testing
