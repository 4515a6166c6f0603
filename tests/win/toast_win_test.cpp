/*
 * Checks the Windows side of toasts: which powershell.exe is chosen, and how run_powershell passes
 * it an encoded script and reports success, failure, a time limit or a missing program. run_fake
 * runs the powershell.exe built beside the test program and steers it through two environment
 * variables. It then reads back the file that program writes: its arguments one per line, then
 * "--- script" and the decoded script. system_encoded produces the expected Base64 with the system
 * encoder, so the project's own encoding can be compared against it.
 */
#include "platform/toast_shell_win.hpp"

#include "win_support.hpp"

#include <windows.h>

#include <wincrypt.h>

#ifdef BELNOX_WIN_HAVE_TOAST_SCRIPT
#include "notify/toast.hpp"
#endif

#include <gtest/gtest.h>

namespace belnox::platform {
namespace fs = std::filesystem;
using wintest::TempDir;

namespace {

// Runs the stand-in PowerShell in `mode`; what it was given lands in the returned text.
struct FakeRun {
    ToastResult result;
    std::string seen;
};

// The output is read before returning, because dir and the seen.txt inside it are removed when the
// function ends.
FakeRun run_fake(const std::string& encoded, const wchar_t* mode, double timeout = 20) {
    TempDir dir;
    fs::path out = dir / L"seen.txt";
    SetEnvironmentVariableW(L"BELNOX_FAKE_PS_OUT", out.c_str());
    SetEnvironmentVariableW(L"BELNOX_FAKE_PS_MODE", mode);
    FakeRun run;
    run.result = win::run_powershell(wintest::exe_dir() / L"powershell.exe", encoded, timeout);
    run.seen = wintest::file_text(out);
    return run;
}

// UTF-16LE Base64 made with the system's own encoder, to check ours against.
std::string system_encoded(const std::string& script) {
    std::wstring w = wintest::widen(script);
    DWORD size = 0;
    auto bytes = reinterpret_cast<const BYTE*>(w.data());
    auto len = static_cast<DWORD>(w.size() * 2);
    // The first call only asks for the size. The second call fills the buffer, and resize trims it
    // to the length that call reports, which leaves out the terminating zero.
    CryptBinaryToStringA(bytes, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size);
    std::string out(size, '\0');
    CryptBinaryToStringA(bytes, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &size);
    out.resize(size);
    return out;
}

}  // namespace

// The expected path is built from GetSystemDirectoryW, not looked up on the search path.
TEST(toast_win, powershell_is_the_one_in_the_system_folder) {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(win::powershell_path(), fs::path(std::wstring(system, n)) / L"WindowsPowerShell" /
                                          L"v1.0" / L"powershell.exe");
    EXPECT_TRUE(win::powershell_path().is_absolute());
}

TEST(toast_win, the_script_reaches_powershell_whole) {
    // The script mixes Japanese, a doubled ASCII quote and curly quotes, so any loss in the
    // encoding or decoding shows up.
    const std::string script = "Write-Output 'お知らせ: it''s ‘done’'\n";
    auto run = run_fake(system_encoded(script), L"ok");
    EXPECT_TRUE(run.result.ok) << run.result.why;
    EXPECT_EQ(run.result.why, "出しました");
    // The arguments are expected in exactly this order, each on its own line.
    EXPECT_EQ(run.seen, "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-EncodedCommand\n" +
                            system_encoded(script) + "\n--- script\n" + script);
}

TEST(toast_win, failure_and_time_limit_are_reported) {
    auto failed = run_fake(system_encoded("x"), L"fail");
    EXPECT_FALSE(failed.result.ok);
    EXPECT_EQ(failed.result.why, "Error: the toast failed (\u00e9)");  // OEM text read back

    // A limit of 1.0 instead of the default 20 keeps the hang case short.
    auto hung = run_fake(system_encoded("x"), L"hang", 1.0);
    EXPECT_FALSE(hung.result.ok);
    EXPECT_EQ(hung.result.why, "★出せません: 時間切れ");

    // No file by this name exists, so the process can't be started at all.
    auto missing = win::run_powershell(wintest::exe_dir() / L"no-powershell.exe", "eA==", 5);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.why, "★出せません: powershell を起動できません");
}

#ifdef BELNOX_WIN_HAVE_TOAST_SCRIPT
// The toast script as the notifier builds it: quotes doubled, Japanese kept, and the
// encoding the same as the system's.
TEST(toast_win, toast_script_quoting_survives_the_trip) {
    const std::string title = "KAVO 自動発注ブリッジ";
    const std::string body = "it's ‘買い’ ’売り‚ ‛x";
    std::string script = notify::toast_script(title, body);
    // Each of the four curly single quotes is doubled, like the ASCII one, because PowerShell
    // reads them as single quotes too.
    EXPECT_NE(script.find("'it''s ‘‘買い’’ ’’売り‚‚ ‛‛x'"), std::string::npos) << script;
    EXPECT_NE(script.find("'KAVO 自動発注ブリッジ'"), std::string::npos);
    EXPECT_EQ(notify::encoded_command(script), system_encoded(script));
    auto run = run_fake(notify::encoded_command(script), L"ok");
    EXPECT_TRUE(run.result.ok) << run.result.why;
    EXPECT_TRUE(run.seen.ends_with("--- script\n" + script));
}
#endif

}  // namespace belnox::platform
