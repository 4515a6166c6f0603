// The bridge's one gateway connection: contracts, trades and contract data on a single
// link, subscriptions as the strike book asks for them, reconnection after failures.
#include "bridge/bridge.hpp"

#include "broker/frame.hpp"
#include "broker/gateway.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "local/history.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace belnox::bridge {

namespace {

// A list the user typed ("USD/JPY、EURJPY"): upper case, slashes dropped.
std::vector<std::string> items(const std::string& text) {
    std::vector<std::string> out;
    // Each item is upper-cased and its slashes removed, so "usd/jpy" becomes "USDJPY" and can be
    // compared with a contract's upper-cased duration or asset in presubscribe.
    for (auto& item : comma_items_ja(text)) {
        std::string u = upper_ascii(item);
        u.erase(std::remove(u.begin(), u.end(), '/'), u.end());
        out.push_back(u);
    }
    return out;
}

}  // namespace

// Contract names from the record file, in order of first use, the last `cap` of them.
std::vector<std::string> recent_contracts(const std::filesystem::path& records, double days = 2,
                                          std::size_t cap = 40) {
    std::vector<std::string> out;
    try {
        auto newest_first = local::history::rows(records, {}, days);
        std::set<std::string> have;
        // The rows come newest first, so walking them backwards keeps each contract at its first
        // use and skips its later repeats.
        for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
            std::string c = trim(it->contract);
            // Only names with exactly four '|' (five segments) are kept, the same shape
            // presubscribe asks of a contract name.
            if (std::count(c.begin(), c.end(), '|') != 4 || have.count(c)) continue;
            have.insert(c);
            out.push_back(c);
        }
    } catch (...) {
        // Any failure reading the records gives no recent contracts instead of stopping the
        // presubscription.
        return {};
    }
    // Keeps the last `cap` names. For example, with 50 names and a cap of 40, the first 10 are
    // erased.
    if (out.size() > cap) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(cap));
    return out;
}

// Picks the contracts whose strike data is wanted before any order needs it. These are the TOUCH
// contracts matching an enabled TOUCH config's presub_dur and pairs, plus recently recorded
// contracts still listed. Each is marked with strikes.need and returned in set order.
std::vector<std::string> Bridge::presubscribe() {
    std::set<std::string> chosen;
    std::vector<std::string> names = rows.names();
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>
        wants;  // (durations, pairs)
    {
        // Only the wanted durations and pairs are copied under the lock, so the contract names are
        // parsed without holding it.
        std::lock_guard guard(lock);
        for (const auto& [name, cfg] : cfgs) {
            if (!decision::get_bool(cfg, "enabled") ||
                upper_ascii(decision::get_text(cfg, "product")) != "TOUCH")
                continue;
            auto durs = items(decision::get_text(cfg, "presub_dur"));
            // A config with no presub_dur asks for nothing, whatever its pairs.
            if (durs.empty()) continue;
            wants.emplace_back(durs, items(decision::get_text(cfg, "pairs")));
        }
    }
    for (const auto& [durs, pairs] : wants) {
        for (const auto& name : names) {
            auto c = broker::parse_contract(name);
            if (c.segments.size() < 5 || upper_ascii(*c.product) != "TOUCH") continue;
            if (std::find(durs.begin(), durs.end(), upper_ascii(*c.duration)) == durs.end())
                continue;
            // An empty pairs list takes every asset of a wanted duration.
            if (!pairs.empty() &&
                std::find(pairs.begin(), pairs.end(), upper_ascii(*c.asset)) == pairs.end())
                continue;
            chosen.insert(name);
        }
    }
    std::filesystem::path records =
        records_file.empty() ? records_path() : std::filesystem::path(records_file);
    for (const auto& name : recent_contracts(records))
        if (rows.get(name)) chosen.insert(name);
    for (const auto& name : chosen) strikes.need(name);
    return {chosen.begin(), chosen.end()};
}

void Bridge::on_contracts_ready() {
    ready = true;
    log(format("契約一覧を受信しました（%d 件）", static_cast<int>(rows.size())));
}

// Returns the stream it handled, or nothing for a stream it does not know.
std::optional<std::string> Bridge::route(const Json& frame) {
    std::string stream = broker::text_member(frame, "stream");
    if (stream == "contracts") {
        const Json& values = frame.contains("values") ? frame["values"] : Json::object();
        rows.on_row(broker::text_member(frame, "key"), broker::flatten_row(values));
        return stream;
    }
    if (stream == "trades") {
        on_trade_frame(frame);
        return stream;
    }
    if (stream == "contract_data") {
        auto d = broker::parse_cdata(frame);
        // A row without a name or a strike changes nothing.
        if (!d.name.empty() && d.strike) strikes.put(d.name, *d.strike, d.strike_id, {}, d.rate);
        return stream;
    }
    return std::nullopt;
}

void Bridge::run_all() {
    while (!stop_all) {
        broker::GatewayConnection gw;
        // Every connection starts with no contract data subscribed, so each needed name is
        // subscribed again once the link is ready.
        strikes.clear_subbed();
        bool connection_ready = false;
        // Request ids count up from 11, past the fixed ids 1 and 2 used for contracts and trades.
        long long req = 10;
        auto status = gw.connect(broker::gateway_options(env, api ? api->key() : std::string()));
        if (!status) {
            log(format("配信が切断されました: %s", status.error));
        }
        while (status && !stop_all) {
            if (connection_ready) {
                // A name whose send fails stays unmarked and is tried again on a later pass.
                for (const auto& name : strikes.unsubscribed()) {
                    if (!gw.send(broker::subscribe_frame(++req, "contract_data", name))) break;
                    strikes.mark_subbed(name);
                }
            }
            // Runs at least once per receive, which waits at most 0.5 s.
            check_overdue(now_epoch());
            auto got = gw.receive(0.5);
            if (got.got == broker::Got::timeout) continue;
            if (got.got == broker::Got::failed) {
                log(format("配信が切断されました: %s", got.error));
                break;
            }
            auto frame = broker::parse_frame(got.text);
            if (!frame) continue;
            std::string type = broker::text_member(*frame, "type");
            try {
                if (type == "ready") {
                    connection_ready = true;
                    strikes.ready = true;
                    log("  [配信] 接続しました");
                    (void)gw.send(broker::subscribe_frame(1, "contracts"));
                    (void)gw.send(broker::subscribe_frame(2, "trades"));
                } else if (type == "update") {
                    route(*frame);
                } else if (type == "snapshot_complete") {
                    std::string stream = broker::text_member(*frame, "stream");
                    if (stream == "contracts")
                        on_contracts_ready();
                    else if (stream == "trades")
                        on_trades_ready();
                } else if (type == "error") {
                    std::string reason = broker::text_member(*frame, "reason");
                    log(format("  [配信] エラー reason=%s message=%s", reason,
                               broker::text_member(*frame, "message")));
                    // A refused key ends the whole run: stop_all also stops the reconnect loop
                    // below.
                    if (reason == "unauthorized") {
                        stop_all = true;
                        break;
                    }
                } else if (type == "closing") {
                    log("  [配信] 切断されました。再接続します");
                    break;
                }
            } catch (const std::exception& e) {
                log(format("配信の処理で例外が発生しました: %s", e.what()));
            }
        }
        gw.close();
        // Nothing counts as ready again until the next connection's snapshots complete.
        ready = false;
        trades_ready = false;
        strikes.ready = false;
        // Results can be overdue while the link is down too; say so without waiting for it.
        for (double waited = 0; !stop_all && waited < reconnect_sec; waited += 0.1) {
            check_overdue(now_epoch());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace belnox::bridge
