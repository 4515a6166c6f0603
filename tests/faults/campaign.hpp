#pragma once
// A campaign against the real `belnox bridge` executable: signal files written into the
// spool folder at a steady rate, the simulator as broker (optionally with random faults),
// and the bridge killed with SIGKILL at random moments and started again, until every
// signal has its outcome. Then what must hold is checked:
//
//   - every signal file left the spool folder (none stays claimed), and has exactly one
//     outcome in the record files (one fill, or one skip, or one failure; a lost reply may be
//     followed by the fill found on the trades stream);
//   - every position the broker opened is one filled row (or, where no run could see it,
//     the row of its order in doubt), and no signal was bought twice;
//   - every filled trade has exactly one result row;
//   - the record file parses, every row whole;
//   - the last run's day counters equal what the record file says;
//   - at the broker's side: a family's open positions within its max_open, no buy after its
//     signal's age limit, a day's loss within its limit (broker_side.hpp);
//   - every signal file taken up within `take_up_sec` unless a run or the gateway explains
//     the wait; every new alert row one signal file, the rows there before none.
//
//   CampaignResult r = run_campaign({.signals = 40});
//   EXPECT_TRUE(r.broken.empty()) << r.report();

#include <string>
#include <utility>
#include <vector>

namespace belnox::testing {

struct CampaignOptions {
    int families = 3;
    int signals = 40;
    double every = 0.1;      // seconds between two signal files
    bool kills = true;       // SIGKILL at random moments while signals come …
    double kill_share = 1;   // … during this share of the signals; one run takes the rest
    double life_min = 0.3;   // a killed run lived at least this long …
    double life_max = 2.5;   // … and at most this long
    int buy_latency_ms = 0;  // the broker's time to answer a buy: orders stay in flight
    bool faults = false;     // random simulator faults while signals come
    double fault_every = 1.5;
    double speed = 30;  // the simulator's time
    unsigned seed = 1;
    // A second copy of BELNOX (a program folder of its own, never killed) on the same spool
    // folder with the same families (another amount each): each signal is still ordered
    // once, by one of the two.
    bool second_copy = false;
    // records2.csv held by another program (as a spreadsheet holds it) for `hold_for`
    // seconds every `hold_every` seconds while signals come; 0: never.
    double hold_every = 0;
    double hold_for = 1.5;
    // The bridges' time limit for a broker request (BELNOX_REST_TIMEOUT_SEC); with it, buys
    // answered past it and buys carried out only after it join the random faults. 0: as set.
    double rest_timeout_sec = 0;
    // This PC's clock this far ahead of the broker's, all along (the simulator's clock shift).
    double clock_ahead_sec = 0;
    // Families with limits to keep at the broker's side (broker_side.hpp): F1 holds one
    // position at a time and buys fixed-time contracts (15min) with every third signal; F2
    // holds one at a time under a loss limit for the day, and its history is now and then
    // deleted between two runs of the first copy.
    bool limits = false;
    // Signal files as writers make them: every n-th under the name of an earlier one already
    // handled; every n-th in UTF-16 with a byte-order mark; 0: never.
    int reuse_every = 0;
    int utf16_every = 0;
    // Every n-th signal comes as a new row of MT4's alert dialog (the stand-in), read by the
    // alert watcher the window runs, for family FA; the dialog holds `alert_rows_before` rows
    // when watching begins, none of which may become a signal. 0: none.
    int alert_every = 0;
    int alert_rows_before = 410;
    // The broker's balance endpoint answers this late: all along (`balance_latency_ms`), or
    // now and then among the random faults (`balance_stall_ms`); 0: never.
    int balance_latency_ms = 0;
    int balance_stall_ms = 0;
    // A signal file leaves the spool folder within this many seconds of being written, unless
    // a run ended or started, or the gateway was cut, during its wait.
    double take_up_sec = 3;
};

struct CampaignResult {
    int runs = 0, kills = 0, faults = 0;
    std::size_t signals = 0, filled = 0, results = 0, skips = 0, errors = 0, unknown = 0;
    std::size_t adopted = 0;        // fills found on the trades stream
    std::size_t broker_trades = 0;  // positions the simulator opened
    std::size_t buy_requests = 0;
    // Positions no run could see (opened and closed while none was connected, beyond what
    // the next snapshot repeats), told of only by their order's "約定したか分かりません" row.
    std::size_t in_doubt = 0;
    double seconds = 0;
    std::vector<std::pair<double, long>> rss;  // the last run: (seconds, kB)
    std::vector<std::string> fault_names;
    std::vector<std::string> broken;  // what did not hold, one line each

    std::string report() const;
    // Growth of the last run's memory from its first third to its end, in kB; 0 without
    // samples.
    long rss_growth() const;
};

// Needs $BELNOX_BIN (CTest sets it).
CampaignResult run_campaign(const CampaignOptions& options);

}  // namespace belnox::testing
