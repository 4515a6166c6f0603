/*
 * Chooses the contracts a barrier recorder watches and then watches them. pick_contracts runs
 * stream_contracts with its log silenced, fills a ContractTable from the rows and filters the open
 * names through recorder_contracts. watch opens a gateway connection of its own and subscribes
 * every given contract once the server sends ready. It counts subscribed and update frames and
 * hands each reading to the caller. It returns when time runs out, the feed goes quiet or fails,
 * the server closes, or the key is refused.
 */
#include "broker/barrier.hpp"

#include "broker/gateway.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <algorithm>

namespace belnox::broker {
namespace {

// Linear search; the sets are small fixed arrays.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, const std::string& v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Longest wait for one frame; this much silence with time still left counts as a dropped feed.
constexpr double FRAME_WAIT_SEC = 20.0;

}  // namespace

std::vector<std::string> recorder_contracts(const std::vector<std::string>& open_names) {
    std::vector<std::string> out;
    for (const auto& name : open_names) {
        auto c = parse_contract(name);
        // Only five-segment names pass, so a name with a sixth segment is skipped, and the four
        // members read below are all set.
        if (c.segments.size() != 5) continue;
        if (among(YEN5, *c.asset) && among(WANT_DUR, *c.duration) && among(WANT_PROD, *c.product)) {
            out.push_back(name);
        }
    }
    // Sorting and then removing duplicates gives the sorted names Picked promises, and a name
    // delivered twice appears once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Picked pick_contracts(const std::string& env, const std::string& key, double seconds,
                      LogSink log_sink) {
    ContractTable table;
    // The snapshot lists every open contract: no need to read on to the time limit.
    auto end = stream_contracts(
        env, key, [&](const std::string& k, const Json& row, bool) { table.on_row(k, row); }, {},
        [] { return false; }, LogSink(), seconds);
    Picked p;
    p.refused = end.refused;
    // On a failed connection, names stays empty and refused is kept as the stream reported it.
    if (!end.connected) {
        p.ok = false;
        p.error = end.error;
        return p;
    }
    p.names = recorder_contracts(table.names());
    // No count line when the key was refused, since nothing was read.
    if (log_sink && !p.refused) {
        log_sink(format("  開いている契約 %d 件 → 見るもの %d 件", static_cast<int>(table.size()),
                        static_cast<int>(p.names.size())));
    }
    return p;
}

WatchResult watch(const std::string& env, const std::string& key,
                  const std::vector<std::string>& contracts, double seconds,
                  const std::function<void(const CData&)>& on_reading, LogSink log_sink) {
    auto say = [&](const std::string& line) {
        if (log_sink) log_sink(line);
    };
    WatchResult r;
    GatewayConnection gw;
    if (auto st = gw.connect(gateway_options(env, key)); !st) {
        r.connected = false;
        r.error = st.error;
        return r;
    }
    // The deadline is fixed once, and each receive waits the lesser of the time left and 20 s:
    // with seconds = 50 it waits 20, 20, then 10.
    const double end = now_epoch() + seconds;
    for (;;) {
        double left = end - now_epoch();
        if (left <= 0) return r;
        auto got = gw.receive(std::min(left, FRAME_WAIT_SEC));
        if (got.got == Got::timeout) {
            // A timeout that reaches the deadline is the normal end; only one with time still left
            // is logged as a cut feed.
            if (end - now_epoch() <= 0) return r;
            say(format("★配信が切れました: %s",
                       format("%.0f秒間なにも届きません", FRAME_WAIT_SEC)));
            return r;
        }
        if (got.got == Got::failed) {
            say(format("★配信が切れました: %s", got.error));
            return r;
        }
        auto frame = parse_frame(got.text);
        // Frames that are not JSON are skipped without a log line.
        if (!frame) continue;
        const std::string type = text_member(*frame, "type");
        if (type == "ready") {
            // Request numbers restart at 1 on every ready frame, and each ready subscribes every
            // contract again.
            long long req = 0;
            for (const auto& c : contracts) {
                if (auto st = gw.send(subscribe_frame(++req, "contract_data", c)); !st) {
                    say(format("★配信が切れました: %s", st.error));
                    return r;
                }
            }
            say(format("  → %d 本を購読しました", static_cast<int>(contracts.size())));
        } else if (type == "subscribed") {
            ++r.subscribed;
        } else if (type == "update") {
            ++r.updates;
            CData d = parse_cdata(*frame);
            if (!d.name.empty()) r.seen.insert(d.name);
            if (on_reading) on_reading(d);
        } else if (type == "error") {
            const std::string reason = text_member(*frame, "reason");
            std::string text = format("reason=%s message=%s reqId=%s", reason,
                                      text_member(*frame, "message"), text_member(*frame, "reqId"));
            // Errors are kept and logged once per distinct text, so a repeated error adds nothing.
            if (std::find(r.errors.begin(), r.errors.end(), text) == r.errors.end()) {
                r.errors.push_back(text);
                say(format("  ★error … %s", text));
            }
            // Only unauthorized ends the watch; other errors are recorded and reading goes on.
            if (reason == "unauthorized") {
                r.refused = true;
                return r;
            }
        } else if (type == "closing") {
            say("  ★closing（つなぎ直しが要ります）");
            return r;
        }
    }
}

}  // namespace belnox::broker
