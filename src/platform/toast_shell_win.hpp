#pragma once
// Windows only: the PowerShell behind show_toast, split so that the test program can run
// the same steps against a stand-in.

#include "platform/toast_shell.hpp"

#include <filesystem>

namespace belnox::platform::win {

// Windows PowerShell in the system folder. Always a full path: a bare "powershell.exe" would
// be looked for in the current folder too, where any program of that name would be started.
std::filesystem::path powershell_path();

// Runs `powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand …`
// without a console window, its output captured, ended after `timeout` seconds.
ToastResult run_powershell(const std::filesystem::path& powershell,
                           const std::string& encoded_script, double timeout);

}  // namespace belnox::platform::win
