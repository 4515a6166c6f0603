// How much one broker simulator sustains on this machine: REST calls per second over
// kept-open TLS connections (balance and buy) and gateway frames per second delivered to
// several WebSocket clients. The simulator runs in this process on its own loop thread;
// the clients run on their own threads, so both share the machine's cores.
//
//   bench_sim_load [--seconds 5] [--rest-threads 4] [--gateway-clients 4] [--subs 40]
//                  [--json FILE]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.hpp"
#include "common/http.hpp"
#include "sim/simulator.hpp"
#include "support/sim_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// Defaults apply to any flag that is absent; each field is overwritten only by its matching flag.
struct Args {
    double seconds = 5;
    int rest_threads = 4;
    int gateway_clients = 4;
    int subs = 40;
};

// Reads arguments as flag/value pairs from index 1. A trailing flag with no value is dropped
// because the loop needs i + 1 < argc. Values go through atof, so a non-numeric value becomes 0,
// and integer flags truncate: "--rest-threads 2.9" gives 2. A pair whose flag matches none, such
// as "--json FILE", is skipped whole.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (k == "--seconds") a.seconds = v;
        if (k == "--rest-threads") a.rest_threads = static_cast<int>(v);
        if (k == "--gateway-clients") a.gateway_clients = static_cast<int>(v);
        if (k == "--subs") a.subs = static_cast<int>(v);
    }
    return a;
}

// Takes the samples by value so sorting leaves the caller's vector alone. The index is p × size,
// clamped to the last element: with 200 samples, p = 0.99 picks index 198 and p = 1.0 gives 200,
// clamped to 199, the maximum. An empty set yields 0.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Calls per second over all threads.
double rest_phase(const belnox::sim::Info& info, const Args& a, const std::string& path,
                  const std::string& body, const char* label) {
    // go holds every thread until all are built and connected, so they start together; stop ends
    // their loops.
    std::atomic<bool> go{false}, stop{false};
    // One latency vector per thread, so threads push without locking; they are merged only after
    // every thread is joined.
    std::vector<std::vector<double>> lat(a.rest_threads);
    // Counts calls whose response JSON lacks "success" in its status field.
    std::atomic<long long> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < a.rest_threads; ++t) {
        // Everything is captured by reference except t, which is copied so each thread writes only
        // its own lat slot.
        threads.emplace_back([&, t] {
            belnox::testing::RestClient rest(info.practice_rest, info.ca_file);
            // The response is ignored; what matters is the kept-open connection that the timed
            // calls reuse.
            rest.post("/v1/trading/health", info.practice_key);  // connect before timing
            while (!go) std::this_thread::yield();
            while (!stop) {
                // Each sample spans one whole post round trip, in milliseconds.
                const auto t0 = Clock::now();
                const auto r = rest.post(path, info.practice_key, body);
                lat[t].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (r.json.value("status", "") != "success") ++failures;
            }
        });
    }
    // The clock starts just before the threads are released, so their wake-up falls inside the
    // measured time.
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
    // A call already in flight when stop is set still finishes and is counted, which is why
    // elapsed time is measured again after the join rather than taken as a.seconds.
    stop = true;
    for (auto& th : threads) th.join();
    // The rate divides by the measured span: 40000 calls over 5.02 s gives about 7968 calls/s.
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::printf(
        "%-8s %2d threads: %8.0f calls/s  p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu calls, %lld "
        "failed)\n",
        label, a.rest_threads, all.size() / secs, pct(all, 0.5), pct(all, 0.99), pct(all, 1.0),
        all.size(), failures.load());
    return static_cast<double>(all.size()) / secs;
}

// Frames per second delivered over all clients.
double gateway_phase(const belnox::sim::Info& info, const Args& a) {
    // Four connections per key at most: give each client a key of its own.
    std::vector<std::string> keys;
    // Asks the simulator's control endpoint for one new key per client and takes its "key" field,
    // or an empty string when that field is absent.
    for (int i = 0; i < a.gateway_clients; ++i) {
        belnox::HttpRequest req;
        req.method = "POST";
        req.url = info.control + "/keys";
        req.body = R"({"iss":"TheOptionDemo"})";
        keys.push_back(json::parse(belnox::http_request(req).body).value("key", ""));
    }
    // Contracts to follow: the first `subs` names of the contracts stream.
    std::vector<std::string> names;
    {
        // A separate probe connection, using the practice key, times the first full load of the
        // contracts stream and collects the names the clients will subscribe to.
        belnox::testing::GatewayClient c;
        c.connect(info.practice_gateway, info.practice_key, info.ca_file);
        // One frame is read and discarded before subscribing, as the client threads also do.
        c.read();
        const auto t0 = Clock::now();
        c.send({{"type", "subscribe"}, {"reqId", "1"}, {"stream", "contracts"}});
        std::vector<json> seen;
        // Waits up to 30 s; every frame read, including the snapshot_complete that ends the wait,
        // is appended to seen.
        c.read_until([](const json& f) { return f.value("type", "") == "snapshot_complete"; }, 30,
                     &seen);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        for (const auto& f : seen) {
            // Only update frames carry a contract name, in their "key" field; the other frame
            // types are skipped.
            if (f.value("type", "") == "update") names.push_back(f["key"]);
        }
        std::printf("contracts first load: %zu rows in %.1f ms (%.0f frames/s)\n", names.size(), ms,
                    names.size() / (ms / 1000));
    }
    // Keeps at most subs names: 120 contracts with --subs 40 leave 40, while 25 contracts leave
    // all 25.
    names.resize(std::min<std::size_t>(names.size(), static_cast<std::size_t>(a.subs)));

    std::atomic<bool> stop{false};
    // Each thread writes only its own slot, and the main thread reads the slots only after join.
    std::vector<long long> counts(a.gateway_clients, 0);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < a.gateway_clients; ++i) {
        threads.emplace_back([&, i] {
            belnox::testing::GatewayClient c;
            // A client that cannot connect leaves its count at 0 and never raises ready.
            if (!c.connect(info.practice_gateway, keys[i], info.ca_file).empty()) return;
            c.read();
            c.send({{"type", "subscribe"}, {"reqId", "2"}, {"stream", "trades"}});
            // Starts at 10 so the first ++req gives "11"; with 40 names the contract_data
            // subscriptions use reqIds "11" through "50", apart from the trades subscription's
            // "2".
            int req = 10;
            for (const auto& n : names) {
                c.send({{"type", "subscribe"},
                        {"reqId", std::to_string(++req)},
                        {"stream", "contract_data"},
                        {"contract", n}});
            }
            // Raised only after all subscriptions are sent; the main thread waits for every client
            // before starting the clock, so setup stays outside the measured window.
            ++ready;
            long long n = 0;
            while (!stop) {
                // The 0.2 s wait bounds how long a client can miss the stop flag; only frames
                // actually returned are counted.
                if (c.read(0.2)) ++n;
            }
            counts[i] = n;
        });
    }
    while (ready < a.gateway_clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
    stop = true;
    for (auto& th : threads) th.join();
    // The rate divides by the span measured after the join, which is slightly longer than
    // a.seconds.
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    long long total = 0;
    for (long long n : counts) total += n;
    std::printf("gateway  %2d clients × %zu contract_data: %8.0f frames/s delivered\n",
                a.gateway_clients, names.size(), total / secs);
    return static_cast<double>(total) / secs;
}

}  // namespace

int main(int argc, char** argv) {
    const Args a = parse(argc, argv);
    belnox::sim::Options opt;
    opt.speed = 50;  // rates tick every 20 ms: the gateway has plenty to send
    opt.balance = 1'000'000'000'000LL;
    belnox::sim::Simulator sim(opt);
    // On failure, the simulator's reason goes to stderr and the benchmark exits with 1 before any
    // phase runs.
    const auto started = sim.start();
    if (!started.ok) {
        std::fprintf(stderr, "★%s\n", started.reason.c_str());
        return 1;
    }
    const auto& info = sim.info();
    std::printf("simulator on %s and %s, %u hardware threads\n", info.practice_rest.c_str(),
                info.practice_gateway.c_str(), std::thread::hardware_concurrency());
    // The phases run one after another, each with fresh clients, so balance, buy and gateway
    // traffic never compete.
    const double balance = rest_phase(info, a, "/v1/wallet/balance", "", "balance");
    const double buy = rest_phase(
        info, a, "/v1/trading/buy",
        R"({"contract":"USDJPY|FD|5M|HIGHLOW|HIGH","amount":1000,"order_type":"market"})", "buy");
    const double frames = gateway_phase(info, a);
    // The simulator is stopped before the figures are written; only the three rates are kept.
    sim.stop();
    belnox::bench::Figures out("sim_load");
    const std::string threads = std::to_string(a.rest_threads) + " threads";
    out.add(
        {.name = "simulator: balance calls/s", .value = balance, .unit = "/s", .note = threads});
    out.add({.name = "simulator: buy calls/s", .value = buy, .unit = "/s", .note = threads});
    out.add({.name = "simulator: gateway frames/s delivered",
             .value = frames,
             .unit = "/s",
             .note = std::to_string(a.gateway_clients) + " clients"});
    // Resolves the running binary through /proc/self/exe and takes the parent of its directory, so
    // output lands beside the build tree whatever the working directory.
    const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    // The exit status is 0 only when the figures file is written.
    return out.write(belnox::bench::json_path(argc, argv, dir, "sim_load")) ? 0 : 1;
}
