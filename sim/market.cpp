/*
 * Simulates a binary-option broker in virtual time, which runs opt_.speed times faster than real
 * time from opt_.start. Asset rates are integers of quanta that take a random step with mean
 * reversion every TICK. Contracts are built once from the decision market table, and fixed-time
 * ("FE") series get a new contract for each closing time. advance moves the clock, settles expired
 * and touched trades, rolls the series and updates open states. buy and sell change account
 * balances, and every change to a trade or contract is queued until take_changes collects it.
 */
#include "sim/market.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/text.hpp"
#include "common/time.hpp"
#include "decision/market.hpp"

namespace belnox::sim {
namespace {

constexpr double REQUOTE_SEC = 5.0;  // TOUCH barriers are re-quoted this often
// A limit order may take a strike quoted this many real seconds ago: the client's own delay
// (network, a busy machine) is not sped up with the market. Virtual seconds, at most.
constexpr double LIMIT_WINDOW_SEC = 5.0;
constexpr double LIMIT_WINDOW_MAX_V = 600.0;
// Number of closed trade ids each account keeps for trades_of. Older ids are dropped first.
constexpr std::size_t RECENT_CLOSED = 100;
constexpr double SELL_HAIRCUT = 0.9;  // the broker keeps a margin on early sells

// A rate is stored as whole quanta of 10^-decimals. For example, USDJPY 150.0 at three decimals is
// 150000 quanta.
struct AssetSpec {
    std::string_view code;
    double base;
    int decimals;
    double sigma_q;  // rate step per tick, in quanta
};

// Starting rates and tick sizes of the simulated instruments. FX pairs move in tenths of a
// pip, so a tick of 1.5 quanta is 0.15 pips.
constexpr AssetSpec ASSET_SPECS[] = {
    {"AUDJPY", 98.0, 3, 1.5},  {"AUDUSD", 0.66, 5, 1.5},  {"BTCJPY", 1.0e7, 0, 2000},
    {"CADJPY", 110.0, 3, 1.5}, {"CHFJPY", 170.0, 3, 1.5}, {"ETHJPY", 5.0e5, 0, 100},
    {"ETHUSD", 3300.0, 2, 30}, {"EURAUD", 1.64, 5, 1.5},  {"EURGBP", 0.85, 5, 1.5},
    {"EURJPY", 162.0, 3, 1.5}, {"EURUSD", 1.08, 5, 1.5},  {"GBPAUD", 1.93, 5, 1.5},
    {"GBPJPY", 190.0, 3, 1.5}, {"GBPUSD", 1.27, 5, 1.5},  {"NZDJPY", 90.0, 3, 1.5},
    {"NZDUSD", 0.60, 5, 1.5},  {"USDCAD", 1.36, 5, 1.5},  {"USDCHF", 0.88, 5, 1.5},
    {"USDJPY", 150.0, 3, 1.5}, {"XAUUSD", 2350.0, 2, 5},  {"XBTUSD", 65000.0, 1, 80},
};

// 64-bit FNV-1a. The second argument replaces the standard offset basis so that asset_of can mix
// the run's seed into the hash.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "15S" gives 15, "15M" gives 900 and "1H" gives 3600. A missing, non-positive or unparsable
// count, or any other unit letter, gives 0, and the constructor skips such durations.
double duration_seconds(std::string_view d) {
    if (d.size() < 2) return 0;
    const auto n = parse_int(d.substr(0, d.size() - 1));
    if (!n || *n <= 0) return 0;
    switch (d.back()) {
        case 'S':
            return static_cast<double>(*n);
        case 'M':
            return *n * 60.0;
        case 'H':
            return *n * 3600.0;
        default:
            return 0;
    }
}

// Fixed-time contracts: the clock times at which they close and how long before that
// they stop being sold. 15M closes on the quarter hour and 1H on the hour; the daily ones
// close once a day (22H at 22:00 UTC, 23H at 21:00 UTC).
struct Schedule {
    // Seconds between successive closing times.
    double period;
    // Shift of the closing times from multiples of period, e.g. 79200 puts the daily close at
    // 22:00 UTC.
    double offset;
    // Seconds before a close at which that close stops being offered.
    double lead;
};
Schedule schedule_of(std::string_view duration, double length) {
    if (duration == "15M") return {900, 0, 120};
    if (duration == "1H") return {3600, 0, 300};
    if (duration == "22H") return {86400, 22 * 3600.0, 3600};
    if (duration == "23H") return {86400, 21 * 3600.0, 3600};
    // Other durations close every length seconds (at least 60) and stop being sold a tenth of that
    // before the close.
    return {std::max(length, 60.0), 0, std::max(length, 60.0) / 10};
}

// The first close at least lead seconds away. For 15M with v at 10:57:00, 10:59:00 rounds up to
// 11:00:00. At 10:58:30, 11:00:30 rounds up to 11:15:00.
double next_boundary(const Schedule& s, double v) {
    return std::ceil((v + s.lead - s.offset) / s.period) * s.period + s.offset;
}

// Formats whole virtual seconds as a UTC date and time, "YYYY_MM_DD_HH_MM_SS". This becomes the
// last name segment of a fixed-time contract.
std::string boundary_segment(double v) {
    using namespace std::chrono;
    const sys_seconds t{seconds{static_cast<long long>(std::floor(v))}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{:04}_{:02}_{:02}_{:02}_{:02}_{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// "1.85" gives 185 and "2.0" gives 200. Unparsable text gives 0, which set_payout refuses.
int hundredths(const std::string& payout) {
    const auto v = parse_number(payout);
    return v ? static_cast<int>(std::lround(*v * 100)) : 0;
}

// The payout multipliers this broker offers: HIGHLOW by duration, SPREAD and TOUCH fixed.
std::string payout_of(std::string_view product, std::string_view duration) {
    if (product != "HIGHLOW") return "2.0";
    if (duration == "15S" || duration == "23H") return "1.9";
    if (duration == "15M") return "1.75";
    if (duration == "22H") return "1.8";
    return "1.85";
}

// Distance of the SPREAD strike and of the TOUCH barrier from the rate, in quanta, by
// duration: longer contracts get wider ones.
long long spread_quanta(double length) { return length <= 60 ? 3 : length <= 300 ? 6 : 20; }
// A 30 s contract gets 40 quanta, and 15 s or shorter gets round(40·√0.5) = 28. 300 s gets
// round(40·√10) = 126.
long long touch_quanta(double length) {
    return static_cast<long long>(std::lround(40 * std::sqrt(std::max(length, 15.0) / 30)));
}

// Unknown products are passed through unchanged.
std::string contract_type(std::string_view product) {
    if (product == "HIGHLOW") return "HighLow";
    if (product == "SPREAD") return "Spread";
    if (product == "TOUCH") return "Touch";
    return std::string(product);
}

// Standard normal distribution function, computed with erfc.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

Failure fail(int code, std::string description) { return {code, std::move(description)}; }

// Accepts an id given either as a JSON integer or as text such as "300000123". Other JSON types
// give no id.
std::optional<long long> trade_id_of(const ordered_json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) return parse_int(v.get<std::string>());
    return std::nullopt;
}

}  // namespace

// The shared rng_ drives TOUCH barrier quotes, and each asset has its own generator for rate
// steps.
Market::Market(MarketOptions options) : opt_(std::move(options)), rng_(opt_.seed ^ 0x5bd1e995ull) {
    // `!(speed > 0)` also catches NaN, not only zero and negative speeds.
    if (!(opt_.speed > 0)) opt_.speed = 1.0;
    // Five real seconds expressed in virtual seconds, kept within 5 to 600. Speed 10 gives 50,
    // speed 0.5 gives 5, and speed 1000 gives 600.
    limit_window_v_ =
        std::clamp(LIMIT_WINDOW_SEC * opt_.speed, LIMIT_WINDOW_SEC, LIMIT_WINDOW_MAX_V);
    now_v_ = opt_.start;
    next_tick_v_ = opt_.start + TICK;
    // With start 1234567 the base is 300000000 + 34567·1000 = 334567000, so the first trade is
    // 334567001.
    next_trade_id_ = 300000000 + (static_cast<long long>(opt_.start) % 100000) * 1000;
    next_quote_id_ = 114000000;

    const auto table = decision::market::table();
    for (const auto& [product, by_duration] : *table) {
        for (const auto& [duration, assets] : by_duration) {
            const std::string kind = decision::market::exp_kind(duration);
            const double length = duration_seconds(duration);
            // Durations that duration_seconds cannot read produce no contracts.
            if (length <= 0) continue;
            for (const auto& code : assets) {
                asset_of(code);
                for (const char* selection : {"HIGH", "LOW"}) {
                    Contract c;
                    c.asset = code;
                    // An empty expiry kind counts as "FD".
                    c.kind = kind.empty() ? "FD" : kind;
                    c.duration = duration;
                    c.product = product;
                    c.selection = selection;
                    c.length = length;
                    c.payout = payout_of(product, duration);
                    const std::string base =
                        fmt::format("{}|{}|{}|{}|{}", code, c.kind, duration, product, selection);
                    // A fixed-time entry is kept as a template and a series slot. The slot holds
                    // the name of its current contract and is empty until roll_fixed_time fills
                    // it.
                    if (c.kind == "FE") {
                        // Its contracts, one per closing time, come from roll_fixed_time.
                        series_[base];
                        templates_[base] = std::move(c);
                        continue;
                    }
                    c.name = base;
                    contracts_[base] = std::move(c);
                }
            }
        }
    }
    // Only TOUCH contracts get a barrier here, because requote ignores the other products.
    for (auto& [name, c] : contracts_) requote(c, now_v_);
    roll_fixed_time(now_v_);
    set_open_all(now_v_);
    // The first openings are not reported as changes.
    changed_contracts_.clear();
    // Seeds each history with the starting rate so that limit orders can match it before the first
    // tick.
    for (auto& [code, a] : assets_) a.history.emplace_back(now_v_, a.rate_q);
}

// Start is the fixed point of both mappings: at speed 10, three real seconds after start is thirty
// virtual seconds after it. real_time is the inverse.
double Market::virtual_time(double real) const {
    return opt_.start + (real - opt_.start) * opt_.speed;
}
double Market::real_time(double virt) const {
    return opt_.start + (virt - opt_.start) / opt_.speed;
}
std::string Market::iso(double virt) const { return stamp(real_time(virt)); }
// Published times are real times plus clock_shift_.
std::string Market::stamp(double real) const { return iso_utc(real + clock_shift_); }

// Creates an asset on first use. A code missing from ASSET_SPECS starts at 100 with three
// decimals, and sigma_q keeps its default.
Market::Asset& Market::asset_of(const std::string& code) {
    auto it = assets_.find(code);
    if (it != assets_.end()) return it->second;
    Asset a;
    a.code = code;
    double base = 100.0;
    a.decimals = 3;
    for (const auto& spec : ASSET_SPECS) {
        if (spec.code == code) {
            base = spec.base;
            a.decimals = spec.decimals;
            a.sigma_q = spec.sigma_q;
        }
    }
    a.quantum = std::pow(10.0, -a.decimals);
    a.base_q = std::llround(base / a.quantum);
    a.rate_q = a.base_q;
    // Seeding from the code and the run seed gives each asset its own reproducible sequence of
    // steps.
    a.rng.seed(fnv1a(code, opt_.seed * 0x9e3779b97f4a7c15ull + 1));
    // Every new asset draws a fresh quote id from the shared counter.
    a.rate_id = ++next_quote_id_;
    return assets_.emplace(code, std::move(a)).first->second;
}

const Market::Asset* Market::find_asset(const std::string& code) const {
    auto it = assets_.find(code);
    return it == assets_.end() ? nullptr : &it->second;
}

// 150123 quanta at three decimals gives "150.123".
std::string Market::rate_text(const Asset& a, long long q) const {
    return fmt::format("{:.{}f}", static_cast<double>(q) * a.quantum, a.decimals);
}

// A SPREAD strike lies above the rate for HIGH and below it for LOW. For a 60 s contract, that is
// +3 or −3 quanta. Other products add nothing.
long long Market::offset_q(const Contract& c) const {
    const long long sign = c.selection == "LOW" ? -1 : 1;
    if (c.product == "SPREAD") return sign * spread_quanta(c.length);
    return 0;
}

long long Market::strike_q(const Contract& c) const {
    if (c.product == "TOUCH") return c.touch_q;
    // The asset exists because every contract's asset was created in the constructor.
    return find_asset(c.asset)->rate_q + offset_q(c);
}

long long Market::strike_id(const Contract& c) const {
    if (c.product == "TOUCH") return c.touch_id;
    // A non-TOUCH strike keeps its id until the asset's rate moves.
    return find_asset(c.asset)->rate_id;
}

// A limit strike is accepted if it is the current strike, or if it matches a history entry from
// the last limit_window_v_ virtual seconds. For SPREAD, the history entries are shifted by the
// same offset first. Histories keep twice the window, so the whole window is covered.
bool Market::offered_recently(const Contract& c, long long q, double v) const {
    if (q == strike_q(c)) return true;
    const auto& hist = c.product == "TOUCH" ? c.touch_history : find_asset(c.asset)->history;
    const long long off = c.product == "TOUCH" ? 0 : offset_q(c);
    return std::any_of(hist.begin(), hist.end(), [&](const auto& h) {
        return h.first >= v - limit_window_v_ && h.second + off == q;
    });
}

// The barrier distance is touch_quanta scaled by a random 0.7–1.3, and at least 2. For a 30 s
// contract this is 28 to 52 quanta, above the rate for HIGH and below it for LOW.
void Market::requote(Contract& c, double v) {
    if (c.product != "TOUCH") return;
    const Asset& a = asset_of(c.asset);
    std::uniform_real_distribution<double> spread(0.7, 1.3);
    const long long d = std::max<long long>(2, std::llround(touch_quanta(c.length) * spread(rng_)));
    c.touch_q = a.rate_q + (c.selection == "LOW" ? -d : d);
    c.touch_id = ++next_quote_id_;
    c.touch_at = v;
    c.touch_history.emplace_back(v, c.touch_q);
    // Barrier history older than two limit windows is discarded.
    while (!c.touch_history.empty() && c.touch_history.front().first < v - 2 * limit_window_v_) {
        c.touch_history.pop_front();
    }
}

bool Market::closed_hour(double v) const {
    if (opt_.closed_hours.empty()) return false;
    // The hour of day after a nine-hour shift of the virtual time. With no closed hours
    // configured, the market never closes.
    const long long hour = static_cast<long long>(std::floor((v + 9 * 3600.0) / 3600)) % 24;
    return std::find(opt_.closed_hours.begin(), opt_.closed_hours.end(), hour) !=
           opt_.closed_hours.end();
}

// When a series' next close moves to a new boundary, a new contract is made from the template with
// a fresh barrier. The older contract stays in contracts_ and is closed by set_open_all.
void Market::roll_fixed_time(double v) {
    for (auto& [base, current] : series_) {
        const Contract& tpl = templates_.at(base);
        const double close_v = next_boundary(schedule_of(tpl.duration, tpl.length), v);
        const std::string name = base + "|" + boundary_segment(close_v);
        // Same boundary, so the current contract stands.
        if (current == name) continue;
        current = name;
        Contract c = tpl;
        c.name = name;
        c.close_v = close_v;
        requote(c, v);
        // Announced when set_open_all opens it: a contract that is born in closed hours and
        // never opens is never on the stream, as with the broker.
        contracts_[name] = std::move(c);
    }
    // Superseded fixed-time contracts stay listed as closed for a while, then go.
    for (auto it = contracts_.begin(); it != contracts_.end();) {
        const Contract& c = it->second;
        // A fixed-time contract is removed once it is closed, its close is more than 600 virtual
        // seconds past, and it is not the current one of its series.
        if (c.kind == "FE" && !c.open && c.close_v < v - 600 &&
            series_.at(it->first.substr(0, it->first.rfind('|'))) != it->first) {
            it = contracts_.erase(it);
        } else {
            ++it;
        }
    }
}

// A contract is open if it is listed, the hour is not closed and, for fixed-time contracts, it is
// the current one of its series. Each change bumps the version and marks the contract as changed.
void Market::set_open_all(double v) {
    const bool closed = closed_hour(v);
    for (auto& [name, c] : contracts_) {
        bool open = c.listed && !closed;
        if (c.kind == "FE") open = open && series_.at(name.substr(0, name.rfind('|'))) == name;
        if (open != c.open) {
            c.open = open;
            ++c.version;
            changed_contracts_.insert(name);
        }
    }
}

void Market::step(double tick_v) {
    // Trades expiring strictly before this tick settle at the previous rate. One expiring exactly
    // at tick_v waits for the rate set by this tick.
    settle_due(tick_v, false);
    for (auto& [code, a] : assets_) {
        std::normal_distribution<double> noise(0.0, a.sigma_q);
        // Reversion pulls the rate back by 1e-4 of its distance from base. At 1000 quanta above
        // base, the step mean is −0.1 quanta.
        const double revert = -1e-4 * static_cast<double>(a.rate_q - a.base_q);
        const long long move = std::llround(noise(a.rng) + revert);
        if (move != 0) {
            a.rate_q += move;
            // The quote id changes only when the rate moves, so strike ids stay stable while it
            // rests.
            a.rate_id = ++next_quote_id_;
        }
        a.history.emplace_back(tick_v, a.rate_q);
        while (a.history.front().first < tick_v - 2 * limit_window_v_) a.history.pop_front();
    }
    now_v_ = tick_v;
    for (auto it = open_ids_.begin(); it != open_ids_.end();) {
        Trade& t = trades_.at(*it++);  // settle() erases the current id
        // Trades with a forced outcome ignore the real path and settle at expiry.
        if (t.product != "TOUCH" || t.forced) continue;
        const long long r = assets_.at(t.asset).rate_q;
        // LOW touches at or below the barrier, and HIGH touches at or above it.
        if (t.selection == "LOW" ? r <= t.strike_q : r >= t.strike_q) {
            t.touched = true;
            settle(t, tick_v, r);
        }
    }
    for (auto& [name, c] : contracts_) {
        if (c.product != "TOUCH") continue;
        const long long r = assets_.at(c.asset).rate_q;
        const bool reached = c.selection == "LOW" ? r <= c.touch_q : r >= c.touch_q;
        // A barrier is re-quoted once it is reached or REQUOTE_SEC virtual seconds after its last
        // quote.
        if (reached || tick_v - c.touch_at >= REQUOTE_SEC) requote(c, tick_v);
    }
}

// Converts real time to virtual time and does nothing unless time moves forward. Each pending tick
// is run, then trades expiring up to and including v are settled before the series roll and the
// open states update.
void Market::advance(double now) {
    const double v = virtual_time(now);
    if (v <= now_v_) return;
    while (next_tick_v_ <= v) {
        step(next_tick_v_);
        next_tick_v_ += TICK;
    }
    now_v_ = v;
    settle_due(v, true);
    roll_fixed_time(v);
    set_open_all(v);
}

// inclusive decides whether a trade expiring exactly at before_v is settled now. The trade settles
// at its own expiry time, at the current rate.
void Market::settle_due(double before_v, bool inclusive) {
    for (auto it = open_ids_.begin(); it != open_ids_.end();) {
        Trade& t = trades_.at(*it++);
        if (t.expiry_v < before_v || (inclusive && t.expiry_v <= before_v)) {
            settle(t, t.expiry_v, assets_.at(t.asset).rate_q);
        }
    }
}

// A forced outcome replaces the closing rate with one quantum beyond the strike, in the trade's
// direction or against it. A forced TOUCH win closes exactly at the strike.
void Market::settle(Trade& t, double v, long long closing_q) {
    const long long up = t.selection == "LOW" ? -1 : 1;
    if (t.forced) {
        switch (*t.forced) {
            case Outcome::win:
                closing_q = t.strike_q + (t.product == "TOUCH" ? 0 : up);
                break;
            case Outcome::loss:
                closing_q = t.strike_q - up;
                break;
            case Outcome::tie:
                closing_q = t.strike_q;
                break;
        }
        t.touched = t.product == "TOUCH" && *t.forced == Outcome::win;
    }
    Outcome outcome;
    // A forced tie stays a tie even for TOUCH, whose outcome otherwise comes only from touched.
    if (t.forced == Outcome::tie) {
        outcome = Outcome::tie;
    } else if (t.product == "TOUCH") {
        outcome = t.touched ? Outcome::win : Outcome::loss;
    } else {
        const long long diff = (closing_q - t.strike_q) * up;
        outcome = diff > 0 ? Outcome::win : diff < 0 ? Outcome::loss : Outcome::tie;
    }
    // A win pays amount·hundredths/100 in integer yen: 1000 at "1.85" pays 1850. A tie refunds the
    // stake and a loss pays nothing.
    t.income = outcome == Outcome::win   ? t.amount * hundredths(t.payout) / 100
               : outcome == Outcome::tie ? t.amount
                                         : 0;
    t.status = "Closed";
    t.closing_q = closing_q;
    t.closed_v = v;
    Account& acc = account(t.account);
    acc.balance += t.income;
    acc.recent_closed.push_back(t.id);
    // Only the newest RECENT_CLOSED ids are kept.
    if (acc.recent_closed.size() > RECENT_CLOSED) acc.recent_closed.pop_front();
    open_ids_.erase(t.id);
    changed_trades_.push_back(t.id);
}

Market::Changes Market::take_changes() {
    Changes out;
    out.contracts.assign(changed_contracts_.begin(), changed_contracts_.end());
    // The same trade id can appear twice, from its buy and from its close.
    out.trades = std::move(changed_trades_);
    changed_contracts_.clear();
    changed_trades_.clear();
    return out;
}

std::vector<std::string> Market::open_contracts() const {
    std::vector<std::string> out;
    for (const auto& [name, c] : contracts_) {
        if (c.open) out.push_back(name);
    }
    return out;
}

bool Market::is_open(const std::string& name) const {
    auto it = contracts_.find(name);
    return it != contracts_.end() && it->second.open;
}

// The contract fields are returned as one JSON text inside the outer object. close_time is present
// only for fixed-time contracts, and an unknown name gives nothing.
std::optional<ordered_json> Market::contract_values(const std::string& name, double now) const {
    auto it = contracts_.find(name);
    if (it == contracts_.end()) return std::nullopt;
    const Contract& c = it->second;
    ordered_json doc{{"name", c.name},
                     {"status", c.open ? "Open" : "Closed"},
                     {"payout_multiplier", c.payout},
                     {"asset", c.asset},
                     {"expiration_type", c.kind},
                     {"duration", c.duration},
                     {"product", c.product},
                     {"selection", c.selection},
                     {"min_amount", std::to_string(MIN_AMOUNT)}};
    if (c.kind == "FE") doc["close_time"] = iso(c.close_v);
    return ordered_json{{"contract", doc.dump()}, {"timestamp", stamp(now)}};
}

std::optional<ordered_json> Market::data_values(const std::string& name, double now) const {
    auto it = contracts_.find(name);
    // Closed and unknown contracts have no data.
    if (it == contracts_.end() || !it->second.open) return std::nullopt;
    const Contract& c = it->second;
    const Asset& a = *find_asset(c.asset);
    const ordered_json asset{{"asset", a.code},
                             {"rate", rate_text(a, a.rate_q)},
                             {"rate_id", a.rate_id},
                             {"timestamp", iso(a.history.back().first)}};
    const ordered_json strikes = ordered_json::array(
        {{{"id", 1}, {"strike", rate_text(a, strike_q(c))}, {"strike_id", strike_id(c)}}});
    const ordered_json meta =
        ordered_json::array({{{"id", 1},
                              {"barrier_type", c.product == "TOUCH" ? "TakeProfit" : "ExpiryPass"},
                              {"payout_multiplier", c.payout}}});
    return ordered_json{{"asset", asset.dump()},
                        {"barrier_strikes", strikes.dump()},
                        {"barrier_metadata", meta.dump()},
                        {"timestamp", stamp(now)}};
}

std::uint64_t Market::data_version(const std::string& name) const {
    auto it = contracts_.find(name);
    if (it == contracts_.end()) return 0;
    const Contract& c = it->second;
    const std::uint64_t rate_id = static_cast<std::uint64_t>(find_asset(c.asset)->rate_id);
    // Combines the asset's quote id, the barrier quote id and the contract version, the three
    // counters that move when this data changes. An unknown name gives 0.
    return (rate_id * 1000003ull) ^ (static_cast<std::uint64_t>(c.touch_id) << 20) ^ c.version;
}

// An account is created on first use with the configured starting balance.
Market::Account& Market::account(const std::string& id) {
    auto [it, fresh] = accounts_.try_emplace(id);
    if (fresh) it->second.balance = opt_.balance;
    return it->second;
}

long long Market::balance(const std::string& id) { return account(id).balance; }

// Checks, in order: the contract name (201), a whole-number amount (201), the minimum (209), the
// order type (201), the strike of a limit order (103), an open contract (205), a strike still on
// offer (213) and the balance (210). A limit order keeps the current strike id.
Reply Market::buy(const std::string& id, const ordered_json& body, double now) {
    Reply r;
    const double v = virtual_time(now);
    const auto contract = body.value("contract", ordered_json());
    if (!contract.is_string() || contract.get<std::string>().empty()) {
        r.failure = fail(201, "contract is required");
        return r;
    }
    // The broker takes the amount as a JSON whole number of yen (not text, not 1000.0) and
    // the order type as the exact lower-case word.
    const auto amount_doc = body.value("amount", ordered_json());
    if (!amount_doc.is_number_integer()) {
        r.failure = fail(201, "amount must be a whole number of yen");
        return r;
    }
    const long long amount = amount_doc.get<long long>();
    if (amount < MIN_AMOUNT) {
        r.failure = fail(209, fmt::format("amount is below the minimum of {} JPY", MIN_AMOUNT));
        return r;
    }
    const auto type_doc = body.value("order_type", ordered_json());
    const std::string order_type = type_doc.is_string() ? type_doc.get<std::string>() : "";
    if (order_type != "market" && order_type != "limit") {
        r.failure = fail(201, "order_type must be market or limit");
        return r;
    }
    std::optional<std::string> limit_strike;
    if (body.contains("order_properties") && body["order_properties"].is_object()) {
        const auto& s = body["order_properties"].value("strike", ordered_json());
        if (s.is_string() && !s.get<std::string>().empty()) limit_strike = s.get<std::string>();
        // A numeric strike is turned back into JSON text before parsing.
        if (s.is_number()) limit_strike = s.dump();
    }
    if (order_type == "limit" && !limit_strike) {
        r.failure = fail(103, "order_properties.strike is required for limit orders");
        return r;
    }
    auto it = contracts_.find(contract.get<std::string>());
    if (it == contracts_.end() || !it->second.open) {
        r.failure = fail(205, "contract is not open for trading");
        return r;
    }
    const Contract& c = it->second;
    const Asset& a = *find_asset(c.asset);
    long long strike = strike_q(c);
    long long sid = strike_id(c);
    if (order_type == "limit") {
        const auto wanted = parse_number(*limit_strike);
        // Unparsable text gets 0.5 quanta, which always fails the whole-quantum test.
        const double q = wanted ? *wanted / a.quantum : 0.5;
        // The strike must be a whole number of quanta. "150.1235" at three decimals is 150123.5
        // and is refused.
        if (!wanted || std::abs(q - std::round(q)) > 1e-6 ||
            !offered_recently(c, std::llround(q), v)) {
            r.failure = fail(213, "the strike is no longer offered");
            return r;
        }
        strike = std::llround(q);
    }
    Account& acc = account(id);
    if (amount > acc.balance) {
        r.failure = fail(210, "insufficient balance");
        return r;
    }
    Trade t;
    t.id = ++next_trade_id_;
    t.account = id;
    t.contract = c.name;
    t.asset = c.asset;
    t.product = c.product;
    t.selection = c.selection;
    t.duration = c.duration;
    t.payout = c.payout;
    t.amount = amount;
    t.strike_q = strike;
    t.strike_id = sid;
    t.start_v = v;
    // A fixed-time trade ends at its contract's close. Any other trade ends length virtual seconds
    // after the buy.
    t.expiry_v = c.kind == "FE" ? c.close_v : v + c.length;
    if (!outcomes_.empty()) {
        // Queued outcomes are used one per trade, in the order they were queued.
        t.forced = outcomes_.front();
        outcomes_.pop_front();
    }
    // The stake leaves the balance at purchase, and settlement credits the income.
    acc.balance -= t.amount;
    open_ids_.insert(t.id);
    changed_trades_.push_back(t.id);
    r.ok = true;
    r.data = ordered_json{
        {"trade", t.id},
        {"contract", t.contract},
        {"amount", t.amount},
        {"payout_multiplier", t.payout},
        {"trading_time", stamp(now)},
        {"close_time", iso(t.expiry_v)},
        {"order_type", order_type},
        {"order_properties", {{"strike", rate_text(a, t.strike_q)}, {"strike_id", t.strike_id}}},
        {"balance", acc.balance}};
    trades_.emplace(t.id, std::move(t));
    return r;
}

// More than max(3, 10% of the trade's length) virtual seconds must remain. A 60 s trade can be
// sold until 6 s remain, and a 15 s trade until 3 s remain.
bool Market::can_sell(const Trade& t, double v) const {
    if (t.status != "Opened") return false;
    const double left = t.expiry_v - v;
    return left > std::max(3.0, 0.1 * (t.expiry_v - t.start_v));
}

double Market::sell_value(const Trade& t, double v) const {
    const Asset& a = *find_asset(t.asset);
    const double left = std::max(t.expiry_v - v, 1e-3);
    // The per-tick rate step in price units, scaled to the remaining time by its square root.
    const double sigma = a.sigma_q * a.quantum / std::sqrt(TICK) * std::sqrt(left);
    const double up = t.selection == "LOW" ? -1.0 : 1.0;
    // Positive when the rate is on the winning side of the strike.
    const double dist = (static_cast<double>(a.rate_q - t.strike_q) * a.quantum) * up;
    double p;
    if (t.product == "TOUCH") {
        p = std::min(1.0, 2.0 * normal_cdf(dist / sigma));  // reflection: chance to reach it
    } else {
        p = normal_cdf(dist / sigma);
    }
    const double full = static_cast<double>(t.amount * hundredths(t.payout)) / 100.0;
    // At the strike, p is 0.5, so 1000 at "1.85" sells for floor(1850·0.5·0.9) = 832. A TOUCH
    // trade there has p = 1 and sells for 1665.
    return std::floor(full * p * SELL_HAIRCUT);
}

Reply Market::sell(const std::string& id, const ordered_json& body, double now) {
    Reply r;
    const double v = virtual_time(now);
    const auto trade_id = trade_id_of(body.value("tradeActionID", ordered_json()));
    auto it = trade_id ? trades_.find(*trade_id) : trades_.end();
    // A trade of another account is reported as not found, the same as an unknown id.
    if (it == trades_.end() || it->second.account != id) {
        r.failure = fail(222, "trade not found");
        return r;
    }
    Trade& t = it->second;
    if (t.status != "Opened") {
        r.failure = fail(221, "trade is already closed");
        return r;
    }
    if (!can_sell(t, v)) {
        r.failure = fail(223, "trade cannot be sold now");
        return r;
    }
    // Income is the sell value at the current rate, and the trade closes at that rate.
    t.income = static_cast<long long>(sell_value(t, v));
    t.status = "Sold";
    t.closing_q = find_asset(t.asset)->rate_q;
    t.closed_v = v;
    Account& acc = account(id);
    acc.balance += t.income;
    acc.recent_closed.push_back(t.id);
    if (acc.recent_closed.size() > RECENT_CLOSED) acc.recent_closed.pop_front();
    open_ids_.erase(t.id);
    changed_trades_.push_back(t.id);
    r.ok = true;
    r.data = ordered_json{
        {"trade", t.id}, {"income", t.income}, {"sold_time", stamp(now)}, {"balance", acc.balance}};
    return r;
}

// Scans every open trade.
std::vector<long long> Market::open_trades_of(const std::string& id) const {
    std::vector<long long> out;
    for (long long tid : open_ids_) {
        if (trades_.at(tid).account == id) out.push_back(tid);
    }
    return out;
}

std::vector<long long> Market::trades_of(const std::string& id) const {
    std::vector<long long> out;
    if (auto it = accounts_.find(id); it != accounts_.end()) {
        out.assign(it->second.recent_closed.begin(), it->second.recent_closed.end());
    }
    const auto open = open_trades_of(id);
    out.insert(out.end(), open.begin(), open.end());
    // Closed and open ids never overlap, because closing removes the id from open_ids_. The merged
    // list is in ascending id order.
    std::sort(out.begin(), out.end());
    return out;
}

// Points into the trade's record, or is null for an unknown id.
const std::string* Market::trade_owner(long long id) const {
    auto it = trades_.find(id);
    return it == trades_.end() ? nullptr : &it->second.account;
}

ordered_json Market::trade_values(long long id, double now) const {
    // An unknown id throws std::out_of_range.
    const Trade& t = trades_.at(id);
    const Asset& a = *find_asset(t.asset);
    const double v = virtual_time(now);
    const bool open = t.status == "Opened";
    const bool sellable = open && can_sell(t, v);
    const auto text_or_null = [&](std::optional<long long> q) {
        return q ? ordered_json(rate_text(a, *q)) : ordered_json(nullptr);
    };
    const ordered_json trade{{"id", t.id},
                             {"amount", std::to_string(t.amount)},
                             {"asset", t.asset},
                             {"contract", t.contract},
                             {"contract_type", contract_type(t.product)},
                             {"direction", t.selection},
                             {"expiration_strike", text_or_null(open ? std::nullopt : t.closing_q)},
                             {"expiration_time", iso(t.expiry_v)},
                             {"income", std::to_string(t.income)},
                             {"payout_multiplier", t.payout},
                             {"start_time", iso(t.start_v)},
                             {"state", open                 ? "Active"
                                       : t.status == "Sold" ? "Sold"
                                                            : "Expired"},
                             {"status", t.status},
                             {"strike", rate_text(a, t.strike_q)}};
    const ordered_json sell{
        {"can_sell", sellable},
        {"sell_strike",
         sellable ? ordered_json(fmt::format("{:.0f}", sell_value(t, v))) : ordered_json(nullptr)}};
    const ordered_json asset{{"asset", a.code},
                             {"rate", rate_text(a, open ? a.rate_q : *t.closing_q)},
                             {"rate_id", a.rate_id},
                             {"timestamp", iso(open ? a.history.back().first : t.closed_v)}};
    // Open is Pending, sold is Cancelled, and expired is Triggered.
    const char* state = open ? "Pending" : t.status == "Sold" ? "Cancelled" : "Triggered";
    const ordered_json event = ordered_json::array(
        {{{"id", 1},
          {"state", state},
          {"closing_strike", text_or_null(open ? std::nullopt : t.closing_q)},
          {"closing_time", open ? ordered_json(nullptr) : ordered_json(iso(t.closed_v))}}});
    const ordered_json meta =
        ordered_json::array({{{"id", 1},
                              {"barrier_type", t.product == "TOUCH" ? "TakeProfit" : "ExpiryPass"},
                              {"payout_multiplier", t.payout},
                              {"strike", rate_text(a, t.strike_q)}}});
    return ordered_json{{"trade", trade.dump()},           {"sell", sell.dump()},
                        {"asset", asset.dump()},           {"barrier_event", event.dump()},
                        {"barrier_metadata", meta.dump()}, {"timestamp", stamp(now)}};
}

void Market::queue_outcomes(const std::vector<Outcome>& outcomes) {
    // New outcomes go after those still waiting.
    outcomes_.insert(outcomes_.end(), outcomes.begin(), outcomes.end());
}

bool Market::set_payout(const std::string& name, const std::string& payout) {
    auto it = contracts_.find(name);
    // A payout worth zero or less, or unparsable, is refused. Open trades keep the payout they
    // were bought at.
    if (it == contracts_.end() || hundredths(payout) <= 0) return false;
    it->second.payout = payout;
    ++it->second.version;
    changed_contracts_.insert(name);
    return true;
}

bool Market::set_listed(const std::string& name, bool listed) {
    auto it = contracts_.find(name);
    if (it == contracts_.end()) return false;
    it->second.listed = listed;
    // Open states are recomputed at once, at the last virtual time.
    set_open_all(now_v_);
    return true;
}

std::optional<double> Market::rate(const std::string& code) const {
    const Asset* a = find_asset(code);
    if (!a) return std::nullopt;
    // The rate as a price, not in quanta. An unknown asset gives nothing.
    return static_cast<double>(a->rate_q) * a->quantum;
}

}  // namespace belnox::sim
