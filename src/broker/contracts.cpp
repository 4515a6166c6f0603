/*
 * Reads contract names and the rows of the contracts stream. parse_contract splits a name into
 * positional segments, and hold_sec and closes_at derive a close time from those segments or from
 * the broker's own close time. flatten_row and is_tradable shape and judge each row. ContractTable
 * keeps trimmed open rows under a shared_mutex: writers take it exclusively and readers share it.
 * stream_contracts drives one gateway connection, subscribing on ready and passing each flattened
 * row to a callback until the stream ends.
 */
#include "broker/contracts.hpp"

#include "broker/gateway.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <cctype>
#include <mutex>

namespace belnox::broker {

// Example: "AUDUSD|FD|5M|HIGHLOW|LOW" sets asset to AUDUSD and selection to LOW; a sixth segment
// is kept only in segments.
ContractName parse_contract(std::string_view name) {
    ContractName c;
    c.name = std::string(name);
    if (!name.empty()) c.segments = split(name, '|');
    // Slots follow segment order, matching the SEG_* indices.
    std::optional<std::string>* slots[] = {&c.asset, &c.expiration, &c.duration, &c.product,
                                           &c.selection};
    for (std::size_t i = 0; i < std::size(slots) && i < c.segments.size(); ++i) {
        *slots[i] = c.segments[i];
    }
    return c;
}

Json flatten_row(const Json& values) {
    // Values that are not an object become an empty row.
    Json flat = values.is_object() ? values : Json::object();
    auto it = flat.find("contract");
    if (it != flat.end()) {
        auto doc = as_doc(*it);
        // Members only come in when contract yields an object document; a member already in values
        // wins over the same name inside contract.
        if (doc && doc->is_object()) {
            for (const auto& [k, v] : doc->items()) {
                if (!flat.contains(k)) flat[k] = v;
            }
            flat["_contract"] = std::move(*doc);
        }
    }
    return flat;
}

bool is_tradable(const Json& row) {
    auto status = lower_ascii(text_member(row, "status"));
    return status == "open" || status == "opened";
}

std::string ContractTable::on_row(std::string_view key, const Json& row) {
    std::string name = text_member(row, "name");
    // With no name member, the frame key names the entry.
    if (name.empty()) name = std::string(key);
    // Neither a name nor a key: nothing is stored and the empty name is returned.
    if (name.empty()) return name;
    // A row that is not open removes its entry, which does nothing when none exists.
    if (!is_tradable(row)) {
        std::unique_lock lock(mu_);
        rows_.erase(name);
        return name;
    }
    // Only what the system reads of a row is kept: the table is walked for every signal and
    // lives as long as the run.
    Json kept = Json::object();
    for (const char* member : {"name", "status", "payout_multiplier"})
        if (auto it = row.find(member); it != row.end()) kept[member] = *it;
    std::unique_lock lock(mu_);
    rows_[name] = std::move(kept);  // ordered map: a replacement keeps its place
    return name;
}

Json ContractTable::copy() const {
    std::shared_lock lock(mu_);
    // Returns a full copy taken under the shared lock, so the caller can read it after the lock is
    // gone.
    return rows_;
}

std::optional<Json> ContractTable::get(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = rows_.find(name);
    if (it == rows_.end()) return std::nullopt;
    return *it;
}

std::vector<std::string> ContractTable::names() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> out;
    out.reserve(rows_.size());
    // Names come out in the table's own order.
    for (const auto& [k, v] : rows_.items()) out.push_back(k);
    return out;
}

std::size_t ContractTable::size() const {
    std::shared_lock lock(mu_);
    return rows_.size();
}

void ContractTable::clear() {
    std::unique_lock lock(mu_);
    rows_ = Json::object();
}

void ContractTable::retain(const std::set<std::string>& names) {
    std::unique_lock lock(mu_);
    for (auto it = rows_.begin(); it != rows_.end();)
        it = names.count(it.key()) ? std::next(it) : rows_.erase(it);
}

StreamEnd stream_contracts(const std::string& env, const std::string& key, RowCallback on_row,
                           FrameCallback on_ready, FirstLoadCallback on_first_load,
                           LogSink log_sink, std::optional<double> time_limit) {
    auto say = [&](const std::string& line) {
        if (log_sink) log_sink(line);
    };
    // The time limit counts from here, so connecting counts against it as well.
    const double start = now_epoch();
    auto options = gateway_options(env, key);
    say(format("  WebSocket 接続: %s", options.url));
    GatewayConnection gw;
    // Only a failed connect reports connected = false; every later end returns a default
    // StreamEnd.
    if (auto st = gw.connect(options); !st) return {false, st.error};
    for (;;) {
        auto got = next_frame(gw, start, time_limit);
        if (got.got == Got::timeout) {
            say(format("  ★時間切れで打ち切り（%.0f秒）", *time_limit));
            return {};
        }
        if (got.got == Got::failed) {
            say(format("  ★受信が切れました: %s", got.error));
            return {};
        }
        auto frame = parse_frame(got.text);
        if (!frame) {
            say(format("  ★JSONでないフレーム: %s", head(got.text, 200)));
            continue;
        }
        const std::string type = text_member(*frame, "type");
        if (type == "ready") {
            say(format("  ready … connectionId=%s protocolVersion=%s",
                       text_member(*frame, "connectionId"),
                       text_member(*frame, "protocolVersion")));
            if (on_ready) on_ready(*frame);
            // Every ready frame subscribes again, always with request number 1.
            std::string sub = subscribe_frame(1, "contracts");
            say(format("  → subscribe %s", sub));
            if (auto st = gw.send(sub); !st) {
                say(format("  ★受信が切れました: %s", st.error));
                return {};
            }
        } else if (type == "subscribed") {
            say(format("  subscribed … sid=%s", text_member(*frame, "sid")));
        } else if (type == "update") {
            Json values = frame->value("values", Json::object());
            Json flat = flatten_row(values);
            // The asset, trade and sell members go under "_asset", "_trade" and "_sell" when they
            // are object documents.
            for (const char* name : {"asset", "trade", "sell"}) {
                auto doc = doc_member(values, name);
                if (doc && doc->is_object()) flat[std::string("_") + name] = std::move(*doc);
            }
            if (on_row)
                on_row(text_member(*frame, "key"), flat,
                       truth_of(frame->value("snapshot", Json())));
        } else if (type == "snapshot_complete") {
            say("  snapshot_complete（最初の読み込み完了）");
            // An on_first_load that answers false stops the read at the first full snapshot, which
            // is how pick_contracts reads just one snapshot.
            if (on_first_load && !on_first_load()) return {};
        } else if (type == "error") {
            const std::string reason = text_member(*frame, "reason");
            say(format("  ★error … reason=%s message=%s reqId=%s sid=%s", reason,
                       text_member(*frame, "message"), text_member(*frame, "reqId"),
                       text_member(*frame, "sid")));
            // Only unauthorized ends the read, as connected and refused; other errors are logged
            // and reading continues.
            if (reason == "unauthorized") {
                say("  "
                    "★キーがこの環境で受け付けられていません。環境(practice/"
                    "live)とキーの対応を確認してください。");
                return {true, {}, true};
            }
        } else if (type == "closing") {
            say("  ★closing … サーバーが接続を閉じます。つなぎ直しが要ります。");
            return {};
        } else {
            say(format("  （未知のフレーム: %s）%s", type, head(got.text, 200)));
        }
    }
}

double hold_sec(const std::string& contract) {
    auto seg = parse_contract(contract).duration;
    // A duration shorter than two characters gives 15.
    if (!seg || seg->size() < 2) return 15;
    std::string num = seg->substr(0, seg->size() - 1);
    auto n = parse_int(num);
    // The digits-only check rejects a number parse_int might accept, such as "+5".
    if (!n || num.find_first_not_of("0123456789") != std::string::npos) return 15;
    char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(seg->back())));
    // Example: "5M" gives 5 × 60 = 300. An unknown unit counts as seconds, so "5D" gives 5.
    double mult = unit == 'S' ? 1 : unit == 'M' ? 60 : unit == 'H' ? 3600 : 1;
    return static_cast<double>(*n) * mult;
}

namespace {

// "2026_10_19_12_00_00" (UTC) → epoch seconds.
std::optional<double> segment_time(const std::string& seg) {
    // Needs exactly "YYYY_MM_DD_HH_MM_SS" with underscores at positions 4, 7, 10, 13 and 16,
    // rewritten to "YYYY-MM-DDTHH:MM:SSZ".
    if (seg.size() != 19) return std::nullopt;
    std::string iso = seg;
    for (std::size_t i : {4, 7}) {
        if (iso[i] != '_') return std::nullopt;
        iso[i] = '-';
    }
    if (iso[10] != '_' || iso[13] != '_' || iso[16] != '_') return std::nullopt;
    iso[10] = 'T';
    iso[13] = iso[16] = ':';
    return parse_iso_utc(iso + "Z");
}

}  // namespace

double closes_at(const std::string& contract, double now, double broker_ahead) {
    const auto c = parse_contract(contract);
    // Only an FE name with a sixth segment uses its own time, moved to this PC's clock and only
    // while still ahead. Example: time 1000, broker_ahead 3, now 990 gives 997; with now 998 it
    // gives now plus the hold time.
    if (c.segments.size() > 5 && upper_ascii(c.expiration.value_or("")) == "FE")
        if (auto at = segment_time(c.segments[5]); at && *at - broker_ahead > now)
            return *at - broker_ahead;
    return now + hold_sec(contract);
}

double closes_at(const std::string& contract, const std::string& close_time, double now,
                 double broker_ahead) {
    // A close_time that cannot be read or has already passed falls back to the name alone.
    if (auto at = parse_iso_utc(close_time); at && *at - broker_ahead > now)
        return *at - broker_ahead;
    return closes_at(contract, now, broker_ahead);
}

}  // namespace belnox::broker
