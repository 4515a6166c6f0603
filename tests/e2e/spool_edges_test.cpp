// Signal files as writers really leave them, end to end against the simulator: a broker slow
// to give the balance, names used again, files in UTF-16.
#include "e2e/bridge_run.hpp"

#include <algorithm>

namespace belnox::bridge {
namespace {

class SpoolEdges : public BridgeRun {
protected:
    decision::Record& kestrel() {
        auto& k = family("Kestrel");
        k["max_open"] = 5LL;
        k["no_dup_sec"] = 0.0;
        k["cool_min"] = 0.0;
        return k;
    }
    // Written under another name and renamed in, as careful writers do.
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories(spool);
        const fs::path part = spool / (name + ".part");
        std::ofstream(part, std::ios::binary) << bytes;
        fs::rename(part, spool / name);
    }
    std::string body(const std::string& alert) {
        return std::to_string(static_cast<long long>(now_epoch())) + "\r\n" + alert +
               "\r\nfrom=test||\r\n";
    }
    bool asked(const std::string& path) {
        auto all = sim.requests();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& r) { return r.value("path", "") == path; });
    }
};

// UTF-16 little-endian with its byte order mark, as MQL4 writes text files by default.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

}  // namespace

// The idle balance read runs beside the watcher: while the broker takes far longer than a
// signal's age limit to give the balance, a signal written meanwhile is ordered, not skipped
// as too old.
TEST_F(SpoolEdges, a_stalled_balance_read_holds_up_no_signal) {
    kestrel()["max_age"] = 2.0;
    ASSERT_TRUE(
        sim.control("/faults", {{"call_latency_ms", {{"balance", 8000}}}}).value("ok", false));
    start();
    ASSERT_TRUE(wait_until([&] { return asked("/v1/wallet/balance"); }));
    signal("Kestrel:EURJPY High 15sec");
    ASSERT_TRUE(wait_until([&] { return !rows().empty(); }));
    EXPECT_TRUE(has_row("filled"));
    EXPECT_FALSE(has_row("skip")) << rows()[0].note;
    EXPECT_EQ(buys(), 1);
}

// A writer that takes "the first free counter" uses a name again once the bridge has moved
// its file away: each new file under it is a new signal, said in the log.
TEST_F(SpoolEdges, a_file_name_used_again_is_ordered_again) {
    kestrel();
    start();
    for (std::size_t n = 1; n <= 3; ++n) {
        put("sig_1_test_0001.txt", body("Kestrel:EURJPY High 15sec"));
        ASSERT_TRUE(wait_until([&] { return rows_with("filled").size() == n; })) << n;
        ASSERT_TRUE(wait_until([&] { return !fs::exists(spool / "sig_1_test_0001.txt"); }));
    }
    EXPECT_EQ(buys(), 3);
    EXPECT_TRUE(logged("前に扱った名前の合図ファイルがまた置かれました"));
}

// A signal file in UTF-16 trades like any other; control characters in a file never reach
// the record file.
TEST_F(SpoolEdges, a_utf16_file_trades_and_no_control_character_reaches_the_record_file) {
    kestrel();
    start();
    put("sig_1_utf16_0001.txt", utf16le(body("Kestrel:EURJPY High 15sec")));
    ASSERT_TRUE(wait_until([&] { return has_row("filled"); }));
    EXPECT_EQ(rows_with("filled")[0].family, "Kestrel");
    EXPECT_EQ(rows_with("filled")[0].contract, "EURJPY|FD|15S|HIGHLOW|HIGH");

    put("sig_1_odd_0001.txt",
        body(std::string("Kestrel:EURJPY") + '\0' + "High" + '\x1B' + " 15sec"));
    ASSERT_TRUE(wait_until([&] { return has_row("skip"); }));
    const std::string record = read_file(home / "records2.csv").value_or("");
    EXPECT_TRUE(std::none_of(record.begin(), record.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\r' && c != '\n') || u == 0x7F;
    })) << record;
    EXPECT_EQ(buys(), 1);
}

}  // namespace belnox::bridge
