#pragma once
// The stand-in MT4 alert dialog (alert_dialog.cpp) as a child process of the test.

#include "platform/alert_windows.hpp"
#include "win_support.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belnox::wintest {

// The dialog program the tests read: 32-bit when the check script built one and this
// machine can run it (BELNOX_DIALOG_EXE), else the 64-bit one beside the test program.
std::filesystem::path dialog_program();
// Its bitness: 32 for the one named by BELNOX_DIALOG_EXE, else that of the test program.
int dialog_bits();

class DialogProcess {
public:
    // rows[0] are the column headers. extra: further options of the dialog program.
    DialogProcess(const std::string& title, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<std::wstring>& extra = {});
    bool ready() const { return ready_; }
    DWORD pid() const { return child_->pid(); }
    // The dialog as find_alert_windows reports it, looked for until it shows up.
    std::optional<platform::AlertDialog> find() const;
    // Whether find_alert_windows lists it now (ask only once ready).
    bool listed() const;
    // Asks the dialog something (WM_APP + n); absent when it does not answer within ms.
    std::optional<LRESULT> ask(HWND dialog, int n, UINT ms) const;

private:
    TempDir dir_;
    std::string title_;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

}  // namespace belnox::wintest
