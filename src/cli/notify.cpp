// belnox notify [--toast] [--discord URL]: one test message on the chosen channels.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "notify/discord.hpp"
#include "notify/toast.hpp"

namespace {

namespace notify = belnox::notify;

// The same title heads both the toast and the bold first line of the Discord message.
const char* TITLE = "KAVO 自動発注ブリッジ";

// What came back, in words the user can act on; never the address itself.
std::string explain(const notify::SendResult& r) {
    // A reason text wins. Otherwise a nonzero status is shown as "HTTP n", and status 0 as "no
    // response".
    if (!r.why.empty()) return r.why;
    return r.status ? belnox::format("HTTP %d", static_cast<int>(r.status))
                    : std::string("応答なし");
}

int run_notify(std::vector<std::string> args) {
    CLI::App app{"通知の試験（取引はしません）", args.at(0)};
    bool toast = false;
    std::string discord;
    app.add_flag("--toast", toast, "この端末に試験の通知を出す");
    app.add_option("--discord", discord, "この Discord の Webhook URL に試験の通知を送る");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    // Parsing succeeded but there is nothing to send, so this exits 1 rather than the usage code
    // 2.
    if (!toast && discord.empty()) {
        std::cout << "★--toast か --discord URL を付けてください。\n";
        return 1;
    }
    // Both chosen channels are tried even if the first fails; the exit is 0 only if every chosen
    // channel reported ok.
    bool all_ok = true;
    if (toast) {
        auto r = notify::send_toast(TITLE, "通知の試験です");
        std::cout << belnox::format("■ Windowsの通知 … %s（%s）\n", r.ok ? "出ました" : "★出ません",
                                    explain(r));
        all_ok = all_ok && r.ok;
    }
    if (!discord.empty()) {
        auto r = notify::send_discord(discord, belnox::format("**%s**\n通知の試験です。", TITLE));
        std::cout << belnox::format("■ Discord … %s（%s）\n", r.ok ? "送れました" : "★送れません",
                                    explain(r));
        all_ok = all_ok && r.ok;
    }
    return all_ok ? 0 : 1;
}

const belnox::cli::Registrar register_notify{"notify", "通知の試験（--toast / --discord URL）",
                                             run_notify};

}  // namespace
