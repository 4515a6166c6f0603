#include "sim/options.hpp"

#include <CLI/CLI.hpp>

#include <sstream>

#include "common/files.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"

namespace belnox::sim {

bool parse_hours(const std::string& text, std::vector<int>& hours, std::string& why) {
    hours.clear();
    if (trim(text) == "table") {
        hours.assign(decision::market::CLOSED_HOURS.begin(), decision::market::CLOSED_HOURS.end());
        return true;
    }
    for (const auto& item : comma_items(text)) {
        const auto h = parse_int(item);
        if (!h || *h < 0 || *h > 23) {
            why = "--closed-hours は 0〜23 の時をカンマで並べてください: " + item;
            return false;
        }
        hours.push_back(static_cast<int>(*h));
    }
    return true;
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions p;
    Options& opt = p.options;
    CLI::App app{
        "模擬ブローカー: theoption の REST（HTTPS）と配信（TLS WebSocket）を 127.0.0.1 だけで"
        "動かします。起動するとアドレス・CA ファイル・キーを表示します。",
        args.empty() ? "belnox sim" : args.front()};
    std::string closed, faults;
    int rest_port = 0, gateway_port = 0, control_port = 0;
    app.add_option("--rest-port", rest_port, "REST のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--gateway-port", gateway_port, "配信のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--control-port", control_port,
                   "操作口（障害の注入、平文 HTTP）のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--speed", opt.speed,
                   "時間の速さ。30 なら 15秒の取引が 0.5秒で決着します（既定 1）")
        ->check(CLI::Range(0.001, 100000.0));
    app.add_option("--seed", opt.seed, "値動きの乱数の種（既定 1）");
    app.add_option("--folder", opt.folder,
                   "CA ファイルと要求ログを置くフォルダ（既定: 一時フォルダ、終了時に消します）");
    app.add_option("--cert", opt.cert_file, "作らずに使う証明書チェーン（PEM）");
    app.add_option("--key", opt.key_file, "--cert の秘密鍵（PEM）");
    app.add_option("--ca", opt.ca_file,
                   "--cert を使うとき客側が信頼する CA ファイル（既定 --cert）");
    app.add_option("--request-log", opt.request_log,
                   "受けた要求を1行1件の JSON（単調時計の mono_ns 付き）で書くファイル"
                   "（既定: フォルダの requests.jsonl）");
    app.add_option(
        "--info", opt.info_file,
        "rest・gateway・ca_file・control・practice_key・live_key を JSON で書くファイル");
    app.add_option("--balance", opt.balance, "口座ごとの最初の残高（円、既定 1000000）")
        ->check(CLI::Range(0LL, 1'000'000'000'000LL));
    app.add_option(
        "--closed-hours", closed,
        "契約を出さない時（日本時間）。\"5,6,7\" のように並べるか table で市場表の休止時間"
        "（既定: なし）");
    app.add_option("--accept", opt.accept, "受け付けるキー: practice・live・both（既定 both）")
        ->check(CLI::IsMember({"practice", "live", "both"}));
    app.add_option(
        "--faults", faults,
        "起動時の障害設定（JSON か @ファイル）。例 '{\"buy_errors\":[213],\"latency_ms\":50}'");
    app.footer(
        "操作口（--info の control）: GET /state、POST /faults {latency_ms, call_latency_ms, "
        "buy_errors, sell_errors, reject_keys, accept_keys, health_active, reset}、POST /drop、"
        "POST /closing、POST /keys {iss}、POST /outcomes {outcomes: [win|loss|tie]}、"
        "POST /contracts {payout, close, open}");

    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    if (argv.empty()) argv.push_back("belnox sim");
    std::ostringstream out, err;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        p.exit_code = app.exit(e, out, err);
        p.out = out.str();
        p.err = err.str();
        return p;
    }
    opt.rest_port = static_cast<std::uint16_t>(rest_port);
    opt.gateway_port = static_cast<std::uint16_t>(gateway_port);
    opt.control_port = static_cast<std::uint16_t>(control_port);
    std::string why;
    if (!parse_hours(closed, opt.closed_hours, why)) {
        p.exit_code = 2;
        p.err = "★" + why + "\n";
        return p;
    }
    if (!faults.empty()) {
        std::string text = faults;
        if (faults.front() == '@') {
            const auto file = read_file(faults.substr(1));
            if (!file) {
                p.exit_code = 2;
                p.err = "★障害設定のファイルを読めません: " + faults.substr(1) + "\n";
                return p;
            }
            text = *file;
        }
        opt.faults = nlohmann::json::parse(text, nullptr, false);
        if (!opt.faults.is_object()) {
            p.exit_code = 2;
            p.err = "★障害設定は JSON のオブジェクトで書いてください\n";
            opt.faults = nullptr;
            return p;
        }
    }
    return p;
}

}  // namespace belnox::sim
