/*
 * Runs the connection check items and turns each outcome into a Row with a state of "ok", "warn",
 * "ng" or "skip", a one-line summary and detail lines. The items cover the key kind, a balance
 * request, a gateway subscription, a write probe in the spool folder, health's MT4 check and a
 * Discord message. run_all calls them in a fixed order. The API and stream items skip on their own
 * when the key is empty or the environment unknown. The spool test writes only through
 * write_probe, which refuses any name the bridge's pick-up rule accepts, and test_file_name builds
 * names with a fixed prefix and a ".tmp" ending.
 */
#include "local/check.hpp"

#include "broker/frame.hpp"
#include "broker/gateway.hpp"
#include "broker/to_api.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "intake/mt4.hpp"
#include "local/health.hpp"
#include "local/key_store.hpp"
#include "notify/discord.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace belnox::local::check {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view TEST_PREFIX = "_belnox_conntest_";
constexpr std::string_view TEST_TEXT = "belnox connection test";

// steady_clock keeps round-trip times unaffected by wall-clock changes.
double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

Row row(std::string name, std::string state, std::string line,
        const std::vector<std::string>& detail) {
    return {std::move(name), std::move(state), std::move(line), join(detail, "\n")};
}

// Only these two environment names are tried; any other makes the API and stream items skip via
// cannot_try.
bool valid_env(const std::string& env) { return env == "practice" || env == "live"; }

Row cannot_try(std::string name) {
    return row(std::move(name), "skip", "キーが無いので試せません",
               {"先に APIキーのテストを通してください。"});
}

}  // namespace

// Scans states in severity order and returns the first one present. For example, rows ok, skip,
// warn give "warn"; an empty list gives "ok".
std::string worst(const std::vector<Row>& rows) {
    for (const char* state : {"ng", "warn", "skip"})
        if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.state == state; }))
            return state;
    return "ok";
}

// Both separators are searched, so Windows and POSIX paths work; a path with no separator is
// tested whole.
bool is_picked_by_bridge(std::string_view path) {
    auto cut = path.find_last_of("\\/");
    return intake::mt4::is_signal_name(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The atomic counter gives concurrent callers distinct numbers. The clamp keeps micros at six
// digits. Example: 09:05:03.25 gives "_belnox_conntest_090503250000_1.tmp".
std::string test_file_name(double now) {
    static std::atomic<long long> sequence{0};
    auto t = local_time(now);
    auto micros = std::clamp(static_cast<long long>(std::floor(t.fraction * 1e6)), 0LL, 999999LL);
    return format("%s%02d%02d%02d%06d_%d.tmp", TEST_PREFIX, t.hour, t.minute, t.second, micros,
                  ++sequence);
}

Probe write_probe(const fs::path& folder, const std::string& name) {
    // The name is checked before the disk is touched.
    if (is_picked_by_bridge(name))
        return {false, false, true, format("★テスト用の名前がブリッジに拾われる形です: %s", name)};
    fs::path file = folder / text_path(name);
    // Exclusive: the check never overwrites a file it did not make.
    std::FILE* f = open_file(file, "wbx");
    // With exclusive mode, a leftover file of the same name makes the open fail, which is reported
    // as cannot create.
    if (!f) return {false, false, false, format("%s を作れません", name)};
    bool written = std::fwrite(TEST_TEXT.data(), 1, TEST_TEXT.size(), f) == TEST_TEXT.size();
    bool closed = std::fclose(f) == 0;
    std::error_code ec;
    // Checked after closing and before removal, so existed shows whether the written file was
    // actually visible.
    bool existed = fs::exists(file, ec);
    std::error_code rm;
    // Removal is tried even after a failed write so no partial file stays. Write or close failures
    // are reported ahead of a removal error.
    fs::remove(file, rm);
    if (!written || !closed) return {false, existed, false, format("%s に書けません", name)};
    if (rm) return {false, existed, false, format("%s を消せません: %s", name, rm.message())};
    return {true, existed, false, {}};
}

Row check_key(const std::string& key) {
    const std::string name = "APIキー";
    std::string k = trim(key);
    if (k.empty())
        return row(name, "skip", "キーが入っていません",
                   {"画面の「APIキー」に貼り付けて「確認して保存」を押してください。"});
    // The kind comes from keys::key_kind, with no network use; the length counts code points, not
    // bytes.
    auto kind = keys::key_kind(k);
    std::vector<std::string> detail = {"キーの中の発行元から判定しています（通信はしていません）。",
                                       format("読み取り … %s", kind.label),
                                       format("長さ … %d文字", static_cast<int>(code_points(k)))};
    if (kind.kind == "live") return row(name, "ok", "本番口座のキーです（実資金）", detail);
    if (kind.kind == "practice") return row(name, "ok", "デモ口座のキーです（仮想資金）", detail);
    // Any kind other than "live" or "practice" is ng.
    return row(name, "ng", "種類が読み取れません", detail);
}

Row check_api(const std::string& key, const std::string& env) {
    const std::string name = "theoption（注文）";
    std::string k = trim(key);
    if (k.empty() || !valid_env(env)) return cannot_try(name);
    std::string wallet = "?";
    try {
        // If construction throws, the catch reports ng with wallet still "?".
        broker::ToApi api(env, k);
        wallet = api.base() + "/v1/wallet";
        auto start = std::chrono::steady_clock::now();
        // The timing covers only the balance request.
        auto reply = api.balance();
        double ms = elapsed_ms(start);
        std::optional<double> balance;
        // The balance must sit in a "data" object. Otherwise the warning shows the first 200
        // characters of a compact dump with invalid UTF-8 replaced.
        if (auto data = reply.find("data"); data != reply.end() && data->is_object())
            balance = broker::num_member(*data, "balance");
        if (!balance)
            return row(name, "warn", "応答はあるが残高が読めません",
                       {format("応答 … %s",
                               broker::head(reply.dump(-1, ' ', false,
                                                       broker::Json::error_handler_t::replace),
                                            200))});
        // The balance is truncated to whole yen by the cast for display.
        return row(name, "ok",
                   format("つながっています（残高 %s円・%.0f ms）",
                          yen(static_cast<long long>(*balance)), ms),
                   {"注文と同じ経路（HTTPS）で残高を取得しました。", format("接続先 … %s", wallet),
                    format("往復 … %.0f ms", ms), "※ 残高の取得だけで、注文は出していません。"});
    } catch (const std::exception& e) {
        return row(name, "ng", "つながりません",
                   {format("接続先 … %s", wallet), format("エラー … %s", e.what()),
                    "キーが正しいか、口座の種類（デモ／本番）が合っているかを確かめてください。"});
    }
}

Row check_stream(const std::string& key, const std::string& env, double seconds) {
    const std::string name = "theoption（配信）";
    std::string k = trim(key);
    if (k.empty() || !valid_env(env)) return cannot_try(name);
    auto options = broker::gateway_options(env, k);
    // The handshake is bounded by the same seconds as the receive loop.
    options.handshake_sec = seconds;
    bool accepted = false;
    double accept_ms = 0;
    int contracts = 0;
    std::string error;
    broker::GatewayConnection gw;
    auto start = std::chrono::steady_clock::now();
    // Every wait ends by `seconds` after the start, so the whole item takes at most that
    // plus the bounded close.
    if (auto st = gw.connect(options); !st) {
        error = st.error;
    } else {
        for (;;) {
            // The time left is recomputed on each pass, so receive never waits past the overall
            // deadline.
            double left = seconds - elapsed_ms(start) / 1000.0;
            if (left <= 0) break;
            auto got = gw.receive(std::min(left, seconds));
            if (got.got == broker::Got::timeout) break;
            if (got.got == broker::Got::failed) {
                error = got.error;
                break;
            }
            // Frames that fail to parse or have other types are ignored.
            auto frame = broker::parse_frame(got.text);
            std::string type = frame ? broker::text_member(*frame, "type") : std::string();
            // The subscription is sent only on the first "ready". accept_ms counts from before
            // connect, so it includes the handshake.
            if (type == "ready" && !accepted) {
                accepted = true;
                accept_ms = elapsed_ms(start);
                if (auto sent = gw.send(broker::subscribe_frame(1, "contracts")); !sent) {
                    error = sent.error;
                    break;
                }
            } else if (type == "update") {
                // Five updates are enough proof, so the loop stops early instead of waiting out
                // the time.
                if (++contracts >= 5) break;
            } else if (type == "error") {
                error = broker::head(got.text, 200);
                break;
            }
        }
    }
    // Called on every path, including a failed connect.
    gw.close();
    std::vector<std::string> detail = {
        format("接続先 … %s", options.url),
        format("受け入れ … %s", accepted ? "されました" : "されていません"),
        format("契約の受信 … %d件", contracts)};
    if (!error.empty()) detail.push_back(format("エラー … %s", error));
    detail.push_back("※ 購読しただけで、注文は出していません。");
    // Example: accepted, three updates, then a timeout gives ok with "3件". Accepted but a failed
    // subscribe gives contracts 0, which is a warn.
    if (!error.empty() && !accepted) return row(name, "ng", "つながりません", detail);
    if (!accepted) return row(name, "ng", "接続を受け入れてもらえません", detail);
    if (contracts == 0) {
        detail.push_back("取引時間外（日本時間5〜7時）の可能性があります。");
        return row(name, "warn", "つながったが契約が届きません", detail);
    }
    return row(name, "ok", format("届いています（%d件・接続 %.0f ms）", contracts, accept_ms),
               detail);
}

Row check_spool(const fs::path& folder) {
    const std::string name = "シグナルの受け口";
    std::vector<std::string> detail = {format("見ている場所 … %s", path_text(folder))};
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        // Rechecked so that a path which exists but is not a folder is reported as ng.
        if (ec || !fs::is_directory(folder, ec)) {
            detail.push_back(
                format("エラー … %s", ec ? ec.message() : std::string("フォルダではありません")));
            return row(name, "ng", "フォルダを作れません", detail);
        }
        detail.push_back("フォルダが無かったので作りました。");
    }
    std::string test_name = test_file_name();
    auto probe = write_probe(folder, test_name);
    // A refused name outranks every other outcome and ends the item.
    if (probe.refused) {
        detail.push_back(probe.error);
        return row(name, "ng", "テストを中止しました", detail);
    }
    if (!probe.ok) {
        detail.push_back(format("エラー … %s", probe.error));
        detail.push_back(
            "別のソフトがフォルダを使っているか、書き込みが許可されていない可能性があります。");
        return row(name, "ng", "書き込めません", detail);
    }
    // Read after the probe file was removed, so the test file is not counted.
    auto newest = health::newest_file(folder);
    detail.push_back(
        format("書き込み … できました（テスト用の %s を作ってすぐ消しました）", test_name));
    detail.push_back(format("最後に受け取った合図 … %s（これまで %d件）", health::ago(newest.time),
                            newest.count));
    detail.push_back("※ テストで合図ファイルは作りません。作ると実際に発注されるためです。");
    // Write and close succeeded, but the file was not seen, so this is ng even though there is no
    // error text.
    if (!probe.existed) return row(name, "ng", "書き込めません", detail);
    if (newest.count == 0) return row(name, "warn", "書けるが、まだ合図が来ていません", detail);
    return row(name, "ok", format("正常（最後 %s）", health::ago(newest.time)), detail);
}

Row check_mt4(const fs::path& folder) {
    auto c = health::check_mt4(folder);
    return {"MT4", c.state, c.line, c.detail};
}

Row check_notify(const std::optional<decision::Record>& settings, bool send) {
    const std::string name = "通知";
    // Absent settings fall back to decision::DEFAULTS.
    const decision::Record& r = settings ? *settings : decision::DEFAULTS;
    if (!decision::get_bool(r, "notify"))
        return row(name, "skip", "通知を使わない設定です",
                   {"設定の「通知設定」で入にすると使えます。"});
    std::string url = trim(decision::get_text(r, "notify_discord"));
    if (url.empty())
        return row(name, "skip", "Discord の URL が入っていません",
                   {format("入れなくても、この端末の通知（%s）は使えます。",
                           decision::get_bool(r, "notify_toast") ? "入" : "切")});
    // The URL shape is checked before anything is sent; with send false, nothing goes out and the
    // result is skip.
    if (!notify::looks_like_current_discord(url))
        return row(name, "ng", "Discord の URL の形が違います",
                   {notify::discord_prefix() + "… で始まる URL を貼り付けてください。",
                    format("いま入っている先頭 … %s", notify::cut(url, 40))});
    if (!send)
        return row(name, "skip", "送らずに形だけ確かめました",
                   {"「テスト通知を送る」を押すと、実際に1件送って届くか確かめます。"});

    // The local send time goes into the message so repeated tests can be told apart in the
    // channel.
    auto t = local_time(now_epoch());
    std::string text = join(
        {"これは BELNOX の接続テストです。取引ではありません。",
         "この通知が見えていれば、Discord への通知は届いています。",
         format("送信時刻 … %02d/%02d %02d:%02d:%02d", t.month, t.day, t.hour, t.minute, t.second)},
        "\n");
    auto start = std::chrono::steady_clock::now();
    auto sent = notify::send_discord(url, text, "接続テスト（取引ではありません）", 5464442);
    double ms = elapsed_ms(start);
    // No reply at all (no connection, no TLS, time out): nothing reached Discord.
    if (!sent.ok && sent.status == 0)
        return row(name, "ng", "送れません", {format("エラー … %s", sent.why)});
    std::vector<std::string> detail = {
        format("送り先 … %s…", notify::cut(url, 50)), format("往復 … %.0f ms", ms),
        "※ "
        "本物の通知と見分けが付くよう、件名に「接続テスト（取引ではありません）」と入れています。"};
    // A failure with a non-zero status means Discord answered but did not accept the message.
    if (!sent.ok) {
        detail.push_back("URL が失効しているか、チャンネルが消えている可能性があります。");
        return row(name, "ng", "受け取ってもらえません", detail);
    }
    return row(name, "ok", format("送れました（%.0f ms）", ms), detail);
}

// Each item runs regardless of earlier results; check_stream uses its default of 12 seconds.
std::vector<Row> run_all(const std::string& key, const std::string& env, const fs::path& folder,
                         const std::optional<decision::Record>& settings, bool send, bool stream) {
    std::vector<Row> rows;
    rows.push_back(check_key(key));
    rows.push_back(check_api(key, env));
    if (stream) rows.push_back(check_stream(key, env));
    rows.push_back(check_spool(folder));
    rows.push_back(check_mt4(folder));
    rows.push_back(check_notify(settings, send));
    return rows;
}

}  // namespace belnox::local::check
