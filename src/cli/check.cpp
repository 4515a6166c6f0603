// belnox check [--live] [--notify]: the connection check, item by item. It never orders
// and never creates a signal file.
#include "local/check.hpp"
#include "cli/args.hpp"
#include "cli/command.hpp"
#include "cli/status_rows.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/settings.hpp"
#include "intake/mt4.hpp"
#include "local/key_store.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

namespace {

namespace check = belnox::local::check;
namespace keys = belnox::local::keys;

// Maps the worst item state to the summary line; any state other than ok, warn or ng falls to the
// "could not try some items" line.
std::string verdict(const std::string& worst) {
    if (worst == "ok") return "○ すべて確かめられました";
    if (worst == "warn") return "▲ 確かめきれない所があります";
    if (worst == "ng") return "★NG つながらない所があります";
    return "－ 試せなかった項目があります";
}

// The first family of the settings store, in the file's order; absent when there is none.
std::optional<belnox::decision::Record> first_family() {
    // The family is the first key under "signals" in the raw document. Its record is then taken
    // from decision::load(), and the result is absent if the document is missing or not an object,
    // "signals" is missing or empty, or load() has no such entry.
    auto doc = belnox::read_json(belnox::decision::store_path());
    if (!doc || !doc->is_object()) return std::nullopt;
    auto sigs = doc->find("signals");
    if (sigs == doc->end() || !sigs->is_object() || sigs->empty()) return std::nullopt;
    auto all = belnox::decision::load();
    auto it = all.find(sigs->begin().key());
    if (it == all.end()) return std::nullopt;
    return it->second;
}

// The key is the stored one for the environment --live selects. The environment passed to the
// checks comes from key_kind of that key, not from the flag.
int run_check(std::vector<std::string> args) {
    CLI::App app{"接続テスト（発注はしません）", args.front()};
    bool live = false, notify = false;
    std::string spool;
    app.add_flag("--live", live, "本番口座のキーで調べる（省略時はデモ口座のキー）");
    app.add_flag("--notify", notify, "テスト通知を実際に1件送る");
    app.add_option("--spool", spool, "受け口のフォルダ（省略時は MT4 の共有フォルダ）");
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;

    // Keys saved by the key panel: one per environment.
    belnox::StoreRead read;
    auto stored = keys::load_keys(keys::store_path(), &read).first;
    std::string key = stored[live ? "live" : "practice"];
    // With no stored key for the chosen environment, key is "" and env is "unknown"; the checks
    // still run.
    std::string env = key.empty() ? "unknown" : keys::key_kind(key).kind;
    std::filesystem::path folder =
        spool.empty() ? belnox::intake::mt4::common_files_dir() : belnox::text_path(spool);

    auto t = belnox::local_time(belnox::now_epoch());
    std::cout << belnox::format("■ 接続テスト … %02d/%02d %02d:%02d:%02d", t.month, t.day, t.hour,
                                t.minute, t.second)
              << "\n";
    std::cout << "  ★発注はしません。合図ファイルも作りません。\n\n";
    // An unreadable key store is reported, but the check still runs, then with an empty key.
    if (read.unreadable()) std::cout << "  " << read.why << "\n\n";
    auto rows = check::run_all(key, env, folder, first_family(), notify);
    for (const auto& r : rows)
        belnox::cli::print_row(std::cout, belnox::cli::mark(r.state), r.name, r.line, r.detail);
    auto worst = check::worst(rows);
    std::cout << "\n  まとめ … " << verdict(worst) << "\n";
    // Exit 0 when the worst item is ok or warn, 1 for ng or any other state.
    return worst == "ok" || worst == "warn" ? 0 : 1;
}

const belnox::cli::Registrar register_check{
    "check", "接続テスト（キー・注文の通信・配信・受け口・MT4・通知）", run_check};

}  // namespace
