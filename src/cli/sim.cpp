// belnox sim: the broker simulator on loopback, for tests, benchmarks, the demo and
// practice runs without an account.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/command.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"
#include "sim/simulator.hpp"

namespace {

using belnox::sim::Options;

// "5,6,7" → {5, 6, 7}; "table" → the market table's closed hours; "" → none.
bool parse_hours(const std::string& text, std::vector<int>& hours, std::string& why);

int run_sim(std::vector<std::string> args) {
    CLI::App app{"模擬ブローカー: theoption の REST（HTTPS）と配信（TLS WebSocket）を 127.0.0.1 だけで動かします",
                 args.front()};
    Options opt;
    std::string closed, faults;
    int rest_port = 0, gateway_port = 0, control_port = 0;
    app.add_option("--rest-port", rest_port, "REST のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--gateway-port", gateway_port, "配信のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--control-port", control_port, "操作用（障害の注入）のポート（0 = 空きポート）")
        ->check(CLI::Range(0, 65535));
    app.add_option("--speed", opt.speed,
                   "時間の速さ（30 なら 15秒の取引が 0.5秒で決着）。既定 1")
        ->check(CLI::Range(0.001, 100000.0));
    app.add_option("--seed", opt.seed, "値動きの乱数の種。既定 1");
    app.add_option("--folder", opt.folder, "CA ファイルと要求ログを置くフォルダ（既定: 一時フォルダ）");
    app.add_option("--cert", opt.cert_file, "使う証明書チェーン（PEM）。省略時は起動時に作ります");
    app.add_option("--key", opt.key_file, "--cert の秘密鍵（PEM）");
    app.add_option("--ca", opt.ca_file, "--cert を使うときに客側が信頼する CA ファイル");
    app.add_option("--request-log", opt.request_log,
                   "受けた要求を1行1件の JSON で書くファイル（既定: フォルダの requests.jsonl）");
    app.add_option("--info", opt.info_file,
                   "アドレス・CA ファイル・キーを JSON で書くファイル（rest, gateway, ca_file, "
                   "control, practice_key, live_key）");
    app.add_option("--balance", opt.balance, "口座ごとの最初の残高（円）。既定 1000000")
        ->check(CLI::Range(0LL, 1'000'000'000'000LL));
    app.add_option("--closed-hours", closed,
                   "契約を出さない時間（日本時間）。\"5,6,7\" のように並べるか、table で市場表の休止時間");
    app.add_option("--accept", opt.accept, "受け付けるキー: practice・live・both（既定 both）")
        ->check(CLI::IsMember({"practice", "live", "both"}));
    app.add_option("--faults", faults,
                   "起動時の障害設定（JSON、または @ファイル）。例 '{\"buy_errors\":[213]}'");

    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    opt.rest_port = static_cast<std::uint16_t>(rest_port);
    opt.gateway_port = static_cast<std::uint16_t>(gateway_port);
    opt.control_port = static_cast<std::uint16_t>(control_port);
    std::string why;
    if (!parse_hours(closed, opt.closed_hours, why)) {
        std::cerr << "★" << why << "\n";
        return 2;
    }
    if (!faults.empty()) {
        std::string text = faults;
        if (faults.front() == '@') {
            const auto file = belnox::read_file(faults.substr(1));
            if (!file) {
                std::cerr << "★障害設定のファイルを読めません: " << faults.substr(1) << "\n";
                return 2;
            }
            text = *file;
        }
        opt.faults = nlohmann::json::parse(text, nullptr, false);
        if (opt.faults.is_discarded()) {
            std::cerr << "★障害設定が JSON ではありません\n";
            return 2;
        }
    }

    belnox::sim::Simulator sim(opt);
    const auto started = sim.start();
    if (!started.ok) {
        std::cerr << "★模擬ブローカーを起動できません: " << started.reason << "\n";
        return 1;
    }
    std::cout << belnox::json_text(sim.info().to_json()) << "\n"
              << "■ 模擬ブローカーを起動しました（速さ " << opt.speed << " 倍・種 " << opt.seed
              << "）\n"
              << "  要求ログ … " << sim.request_log().string() << "\n"
              << "  止めるには Ctrl+C" << std::endl;
    belnox::sim::Simulator::wait_for_signal();
    sim.stop();
    std::cout << "■ 模擬ブローカーを止めました" << std::endl;
    return 0;
}

bool parse_hours(const std::string& text, std::vector<int>& hours, std::string& why) {
    hours.clear();
    if (belnox::trim(text) == "table") {
        hours.assign(belnox::decision::market::CLOSED_HOURS.begin(),
                     belnox::decision::market::CLOSED_HOURS.end());
        return true;
    }
    for (const auto& item : belnox::comma_items(text)) {
        const auto h = belnox::parse_int(item);
        if (!h || *h < 0 || *h > 23) {
            why = "--closed-hours は 0〜23 の時をカンマで並べてください: " + item;
            return false;
        }
        hours.push_back(static_cast<int>(*h));
    }
    return true;
}

const belnox::cli::Registrar reg{"sim", "模擬ブローカー（REST・配信）を動かす", run_sim};

}  // namespace
