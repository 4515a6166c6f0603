/*
 * Tests the notifier: which events a family wants, the embed colour chosen per event and outcome,
 * the bounded queue, the background worker that sends through pluggable channels, stop and flush
 * at the end of a run, and the channel test message. It also covers the JST time formatting and
 * the PowerShell toast helpers. Most tests pass a Recorder in place of the real channels, so sends
 * stay in memory. The flush test sends over real HTTPS to a local sink, whose address comes from
 * an endpoints file under BELNOX_HOME. Items are queued with notify, and only start, or a flush on
 * a notifier never started, hands them to the worker.
 */
#include "notify/notifier.hpp"
#include "common/json_store.hpp"
#include "common/time.hpp"
#include "notify/toast.hpp"
#include "support/https_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <thread>

namespace belnox::notify {
namespace {

using decision::Record;

// Builds a family record that notifies only through the Discord webhook, with toast off; tests
// override fields afterwards. An empty events string falls back to the default event list, as the
// events_of cases show.
Record family(const std::string& events = "", bool notify = true) {
    Record r = decision::new_signal("Kestrel");
    r["notify"] = notify;
    r["notify_events"] = events;
    r["notify_toast"] = false;
    r["notify_discord"] = std::string("https://discord.com/api/webhooks/1/abc");
    return r;
}

// One captured Discord call; color is the embed colour the worker chose for the item.
struct Sent {
    std::string url, text, title, foot;
    int color;
};

// Channels that record what the worker sends instead of leaving the machine.
struct Recorder {
    // Guards both capture vectors, because the worker thread appends while the test thread reads
    // counts.
    std::mutex m;
    std::vector<Sent> discord;
    std::vector<std::string> telegram;
    // When false, every Discord send reports failure with the refused message, which the failure
    // test expects to see in last_err and in the log line.
    bool discord_ok = true;

    // The lambdas capture this, so the Recorder must outlive any Notifier that uses these
    // channels. Toast always fails as if not on Windows, which is why the all-channels test
    // expects that line to be not ok.
    Channels channels() {
        Channels c;
        c.discord = [this](const std::string& url, const std::string& text,
                           const std::string& title, int color, const std::string& foot) {
            std::lock_guard l(m);
            discord.push_back({url, text, title, foot, color});
            return SendResult{discord_ok, discord_ok ? "HTTP 204" : "★送れません: refused"};
        };
        c.toast = [](const std::string&, const std::string&) {
            return SendResult{false, "Windows ではありません"};
        };
        c.telegram = [this](const std::string& token, const std::string& chat,
                            const std::string& text) {
            std::lock_guard l(m);
            // Token, chat and text are joined with | so one string shows how the configured value
            // was split.
            telegram.push_back(token + "|" + chat + "|" + text);
            return SendResult{true, "HTTP 200"};
        };
        return c;
    }

    // Takes the lock because wait_for polls this from the test thread while the worker appends.
    std::size_t count() {
        std::lock_guard l(m);
        return discord.size();
    }
};

// Polls done every 10 ms for at most 500 tries, about five seconds, and then returns either way;
// the assertions that follow report a timeout as a failure instead of a hang.
void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

// Each case pairs a raw notify_events value with the events read from it. Commas, ideographic
// commas and surrounding spaces separate items, 約定 is read as エントリー, and unknown words and
// non-strings are dropped. A setting with no known item falls back to the defaults.
TEST(notifier, events_of_reads_the_setting_forgivingly) {
    using V = std::vector<std::string>;
    struct Case {
        const char* value;
        V want;
    } cases[] = {
        {"約定,判定", {"エントリー", "判定"}},
        {"", {"エントリー", "エラー", "停止"}},
        {" エントリー , 停止 ", {"エントリー", "停止"}},
        {"エントリー、エラー", {"エントリー", "エラー"}},
        {"判定", {"判定"}},
        {"エントリー,なにか", {"エントリー"}},
        {"ぜんぶ", {"エントリー", "エラー", "停止"}},
        // A list in the store arrives as its JSON text and is read item by item.
        {R"(["判定"])", {"判定"}},
        {R"([" 約定 ", "停止", 3, "なにか"])", {"エントリー", "停止"}},
        {"[]", {"エントリー", "エラー", "停止"}},
    };
    for (const auto& c : cases) EXPECT_EQ(events_of(family(c.value)), c.want) << c.value;
    // A record with no notify_events field at all also yields DEFAULT_EVENTS.
    Record without;
    EXPECT_EQ(events_of(without), DEFAULT_EVENTS);
}

// The settings store keeps every value as text: a list written in kavo_signals.json must
// still reach the notifier as the events it names, not as the defaults.
TEST(notifier, events_listed_in_the_settings_store_are_read) {
    testing::TempDir dir;
    const auto file = dir / "kavo_signals.json";
    // The events are written as a real JSON array and read back through decision::load, so
    // events_of sees them as the store hands them over.
    ASSERT_TRUE(write_json_atomic(
        file,
        ordered_json{
            {"ver", 1},
            {"signals", {{"Kestrel", {{"notify", true}, {"notify_events", {"判定", "停止"}}}}}}}));
    const auto sigs = decision::load(file);
    ASSERT_EQ(sigs.count("Kestrel"), 1u);
    EXPECT_EQ(events_of(sigs.at("Kestrel")), (std::vector<std::string>{"判定", "停止"}));
}

// Results (判定, 途中決済) take their colour from the body: 勝 gives COLOR_WIN, 負 gives COLOR_LOSS, and a
// refund gives neither. Other events have a fixed colour whatever the body says, and an unknown
// event gets the same colour as a refund.
TEST(notifier, colours_follow_event_and_outcome) {
    EXPECT_EQ(color_for("判定", "Kestrel 勝 +1,000円"), COLOR_WIN);
    EXPECT_EQ(color_for("判定", "Kestrel 負 -1,000円"), COLOR_LOSS);
    EXPECT_EQ(color_for("途中決済", "負"), COLOR_LOSS);
    EXPECT_EQ(color_for("判定", "返金（同値） +0円"), 8557998);
    // The day line mentions 勝ち in every result body; it must not paint a loss green.
    EXPECT_EQ(color_for("判定", "負 -1,000円\n本日 勝ち900円 ／ 負け1,000円 ／ 連敗1"), COLOR_LOSS);
    EXPECT_EQ(color_for("判定", "返金（同値） +0円\n本日 勝ち0円 ／ 負け0円 ／ 連敗0"), 8557998);
    // Lines after the outcome, here the entry time and price, do not turn a win into another
    // colour.
    EXPECT_EQ(
        color_for("途中決済", "Orbit 勝 +900円（途中決済）\nエントリー 10/20 21:22:00／177.482"),
        COLOR_WIN);
    EXPECT_EQ(color_for("エントリー", "勝"), 5017087);  // only results are judged by their body
    EXPECT_EQ(color_for("停止", ""), 16736109);
    EXPECT_EQ(color_for("エラー", ""), 14922300);
    EXPECT_EQ(color_for("なにか", ""), 8557998);
}

// An unstarted notifier with no log callback, no gap between sends and room for 200 items. notify
// returns whether the item was queued: only when the family has notify on and lists the event, and
// never for a null record.
TEST(notifier, queues_only_wanted_events_of_notifying_families) {
    Recorder rec;
    Notifier n({}, 0.0, 200, rec.channels());
    Record entries_only = family("エントリー");
    EXPECT_TRUE(n.notify(&entries_only, EV_FILL, "x"));
    EXPECT_FALSE(n.notify(&entries_only, EV_RESULT, "x"));
    Record results_only = family("判定");
    EXPECT_FALSE(n.notify(&results_only, EV_FILL, "x"));
    EXPECT_TRUE(n.notify(&results_only, EV_RESULT, "x"));
    Record off = family("", false);
    EXPECT_FALSE(n.notify(&off, EV_FILL, "x"));
    EXPECT_FALSE(n.notify(nullptr, EV_FILL, "x"));
    // Two of the six calls were accepted, and nothing is sent because start was never called.
    EXPECT_EQ(n.queued(), 2u);
}

TEST(notifier, a_full_queue_drops_the_newest_without_error) {
    Recorder rec;
    // With a bound of 3, the first three items stay and each later one is counted in dropped;
    // dropping is not counted as a send failure.
    Notifier n({}, 0.0, 3, rec.channels());
    Record cfg = family();
    for (int i = 0; i < 10; ++i) n.notify(&cfg, EV_FILL, "x" + std::to_string(i));
    EXPECT_EQ(n.queued(), 3u);
    EXPECT_EQ(n.dropped(), 7);
    EXPECT_EQ(n.failed(), 0);
}

// Two items queued before start go out in the order they were queued once the worker runs.
TEST(notifier, worker_sends_titled_coloured_items_in_order) {
    Recorder rec;
    Notifier n({}, 0.0, 200, rec.channels());
    Record cfg = family("エントリー,判定");
    cfg["notify_telegram"] = std::string("123:ABC:-100200");
    n.notify(&cfg, EV_FILL, "Kestrel EURJPY HIGH 1,000円");
    // The last argument reaches Discord as the embed footer; the item queued without one gets an
    // empty footer.
    n.notify(&cfg, EV_RESULT, "Kestrel 勝 +1,000円", "", "trade=42");
    n.start();
    n.start();  // a second start does nothing
    // Both counts are awaited, so sent() is read only after the worker has finished with both
    // items.
    wait_for([&] { return rec.count() == 2 && n.sent() == 2; });
    ASSERT_EQ(rec.count(), 2u);
    // Titles are KAVO followed by the event name. The fill colour is fixed, while the result
    // colour follows the 勝 in its body.
    EXPECT_EQ(rec.discord[0].title, "KAVO エントリー");
    EXPECT_EQ(rec.discord[0].color, 5017087);
    EXPECT_EQ(rec.discord[0].foot, "");
    EXPECT_EQ(rec.discord[1].title, "KAVO 判定");
    EXPECT_EQ(rec.discord[1].color, COLOR_WIN);
    EXPECT_EQ(rec.discord[1].foot, "trade=42");
    // The bot token holds a colon; the chat id is after the last one.
    ASSERT_EQ(rec.telegram.size(), 2u);
    // Telegram gets the title and the body joined by a newline as plain text.
    EXPECT_EQ(rec.telegram[0], "123:ABC|-100200|KAVO エントリー\nKestrel EURJPY HIGH 1,000円");
    EXPECT_EQ(n.sent(), 2);
}

// A failing channel neither throws nor stops the worker. The failure is counted, kept as last_err
// and passed once to the log callback with the channel named.
TEST(notifier, failures_are_counted_and_logged_never_raised) {
    Recorder rec;
    rec.discord_ok = false;
    std::vector<std::string> lines;
    std::mutex m;
    // The log callback runs on the worker thread, hence the mutex around lines.
    Notifier n(
        [&](const std::string& l) {
            std::lock_guard g(m);
            lines.push_back(l);
        },
        0.0, 200, rec.channels());
    Record cfg = family();
    n.notify(&cfg, EV_FILL, "x");
    n.start();
    wait_for([&] { return n.failed() == 1; });
    EXPECT_EQ(n.failed(), 1);
    EXPECT_EQ(n.sent(), 0);
    EXPECT_EQ(n.last_err(), "★送れません: refused");
    std::lock_guard g(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "★知らせを送れません（Discord）: ★送れません: refused");
}

TEST(notifier, stop_leaves_queued_items_unsent) {
    Recorder rec;
    // A 5-second gap between sends: the first item goes out at once, and the second is still
    // waiting for the gap when stop arrives.
    Notifier n({}, 5.0, 200, rec.channels());
    Record cfg = family();
    n.notify(&cfg, EV_FILL, "first");
    n.notify(&cfg, EV_FILL, "second");
    n.start();
    wait_for([&] { return rec.count() == 1; });
    n.stop();  // the second waits for the gap and must not go out after stop
    // Sleeps long enough for any send that was under way to finish, so a late send of the held
    // item would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(rec.count(), 1u);
    EXPECT_FALSE(n.flush(15.0));  // the one held back was never sent: not all went out
}

// The end of a run: what is queued goes out over real HTTPS before flush returns, and a
// webhook that never answers cannot hold the end of the process beyond the bound.
TEST(notifier, flush_sends_what_is_queued_within_its_bound) {
    testing::TempDir home;
    // BELNOX_HOME puts the endpoints file in the temp folder, so Discord requests go to the local
    // sink.
    testing::ScopedEnv h("BELNOX_HOME", home.path().string());
    // Writes belnox_endpoints.json with discord_base set. This replaces the host of the family's
    // webhook address while keeping the path /api/webhooks/1/abc, as the check on the request
    // target shows.
    auto point_discord_at = [&](const std::string& base) {
        ASSERT_TRUE(write_json_atomic(home / "belnox_endpoints.json",
                                      ordered_json{{"discord_base", base}}));
    };
    const Record cfg = family("エントリー,エラー,停止");
    const std::vector<std::string> events{EV_FILL, EV_ERROR, EV_STOP};

    struct Case {
        int status;
        bool all_out;  // a webhook that refuses has not taken the notices
    } cases[] = {{204, true}, {404, false}};
    for (const auto& c : cases) {
        // Each case starts a local HTTPS sink that answers with the given status; BELNOX_CA_FILE
        // lets the notifier accept the sink's certificate.
        testing::HttpsSink sink(c.status);
        ASSERT_TRUE(sink.started());
        testing::ScopedEnv ca("BELNOX_CA_FILE", sink.ca_file());
        point_discord_at(sink.base());
        // Default queue bound and the real channels.
        Notifier n({}, 0.0);
        for (const auto& ev : events) ASSERT_TRUE(n.notify(&cfg, ev, "本文 " + ev));
        EXPECT_EQ(n.flush(15.0), c.all_out) << c.status;  // never started: flush starts it
        // Refused notices are taken off the queue as well: in the 404 case too the queue ends
        // empty, and every notice reached the sink.
        EXPECT_EQ(n.queued(), 0u);
        const auto got = sink.requests();
        ASSERT_EQ(got.size(), events.size()) << c.status;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].target, "/api/webhooks/1/abc");
            auto body = nlohmann::json::parse(got[i].body, nullptr, false);
            ASSERT_TRUE(body.is_object()) << got[i].body;
            // Each body is a Discord embed whose title is KAVO plus the event, in the order the
            // notices were queued.
            EXPECT_EQ(body["embeds"][0]["title"], "KAVO " + events[i]);
        }
    }

    // A sink that takes the connection but never answers, so the send hangs.
    testing::SilentSink silent;
    ASSERT_TRUE(silent.started());
    point_discord_at(silent.base());
    Notifier n({}, 0.0);
    ASSERT_TRUE(n.notify(&cfg, EV_STOP, "止まりました"));
    // With a 0.5-second bound, flush gives up and returns false while the request still hangs.
    EXPECT_FALSE(n.flush(0.5));
    n.stop();
    EXPECT_FALSE(n.flush(15.0));  // stopped with the notice unsent: returns at once, false
}

// test sends once to each configured channel and returns one line per channel with label, ok and
// why. With no channel configured, it returns a single line saying so.
TEST(notifier, test_reports_each_configured_channel) {
    Recorder rec;
    Notifier n({}, 0.0, 200, rec.channels());
    Record none = family();
    none["notify_discord"] = std::string("");
    auto lines = n.test(none);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].why.find("設定されていません"), std::string::npos);

    Record all = family();
    all["notify_toast"] = true;
    // Split at the last colon, this gives the token 1:tok and the chat 99.
    all["notify_telegram"] = std::string("1:tok:99");
    lines = n.test(all);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].label, "Discord");
    EXPECT_EQ(rec.discord[0].title, "");  // the test message is plain content
    EXPECT_EQ(rec.discord[0].text,
              "**KAVO 自動発注ブリッジ**\n通知の試験です。これが見えていれば設定は正しいです。");
    EXPECT_EQ(lines[1].label, "Windowsの通知");
    EXPECT_FALSE(lines[1].ok);
    EXPECT_EQ(lines[2].label, "Telegram");
    // Telegram's test text is one line, unlike the bold two-line Discord message.
    EXPECT_EQ(rec.telegram[0], "1:tok|99|KAVO 自動発注ブリッジ：通知の試験です");
}

// jst turns an ISO UTC timestamp into month/day and a time nine hours ahead, with milliseconds
// padded or cut to three digits when ms is set. For example 12:29:01.38Z becomes 21:29:01.380, and
// 15:30Z rolls over to 00:30 the next day. An unreadable or empty string gives no value.
TEST(notify_time, jst_and_hms) {
    struct Case {
        const char* iso;
        bool ms;
        const char* want;
    } cases[] = {
        {"2026-10-20T12:29:01.380Z", true, "10/20 21:29:01.380"},
        {"2026-10-20T12:29:01Z", true, "10/20 21:29:01"},
        {"2026-10-20T12:29:01.38Z", true, "10/20 21:29:01.380"},
        {"2026-10-20T12:29:01.3806712Z", true, "10/20 21:29:01.380"},
        {"2026-10-20T12:29:01.380Z", false, "10/20 21:29:01"},
        {"2026-10-20T15:30:00.000Z", true, "10/21 00:30:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(jst(c.iso, c.ms), c.want) << c.iso;
    EXPECT_FALSE(jst("こわれ").has_value());
    EXPECT_FALSE(jst("").has_value());

    // from_local builds a timestamp from clock fields, and hms formats the same fields back; the
    // date is included only when the second argument is true, which is the default.
    double t = from_local(2026, 10, 20, 21, 22, 0) + 0.423;
    EXPECT_EQ(hms(t), "10/20 21:22:00.423");
    EXPECT_EQ(hms(t, false), "21:22:00.423");
    EXPECT_EQ(hms(from_local(2026, 10, 20, 21, 22, 0) + 0.9999),
              "10/20 21:22:00.999");  // cut, not rounded
    // A zero timestamp gives no value rather than a formatted epoch.
    EXPECT_FALSE(hms(0).has_value());
}

// ps_literal wraps text in single quotes for PowerShell and doubles every character PowerShell
// treats as a single quote, including U+2018 to U+201B. This keeps the text from closing the
// literal and running commands of its own.
TEST(toast, literals_cannot_be_ended_by_the_text) {
    EXPECT_EQ(ps_literal("it's"), "'it''s'");
    EXPECT_EQ(ps_literal("日本語"), "'日本語'");
    EXPECT_EQ(ps_literal("a\u2018b\u2019c\u201Ad\u201Be"),
              "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
    EXPECT_EQ(ps_literal("'; Remove-Item C:\\ -Recurse; '"), "'''; Remove-Item C:\\ -Recurse; '''");
    // toast_script builds the script from the ToastText02 template, with the title and text placed
    // inside such literals.
    auto script = toast_script("題", "it's");
    EXPECT_NE(script.find("ToastText02"), std::string::npos);
    EXPECT_NE(script.find("CreateTextNode('it''s')"), std::string::npos);
    EXPECT_NE(script.find("CreateToastNotifier('KAVO 自動発注ブリッジ')"), std::string::npos);
}

// encoded_command gives the base64 of the script as UTF-16LE, the form PowerShell's
// -EncodedCommand takes; the emoji shows that characters outside the BMP go out as two surrogate
// units.
TEST(toast, encoded_command_is_base64_of_utf16le) {
    EXPECT_EQ(encoded_command("A"), "QQA=");
    EXPECT_EQ(encoded_command("円"), "hlE=");     // U+5186 → 86 51
    EXPECT_EQ(encoded_command("😀"), "PdgA3g==");  // a surrogate pair
}

}  // namespace belnox::notify
