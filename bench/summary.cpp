// One table of every benchmark's figures, each next to its floor and target, from the
// results/*.json the benchmarks wrote; the same as one JSON document.
//
//   bench_summary [RESULTS_DIR] [OUT_JSON]     default: results/ and bench.json beside bench/
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The benchmarks in the order the table shows them; any other file comes after them.
const char* const ORDER[] = {"signal_latency", "broker_roundtrip", "pure", "sim_load"};

// Anything that is not a number prints as "-". Precision falls as size grows: 12345.6 prints
// "12346", 123.456 prints "123.5", and 1.23456 prints "1.235".
std::string number(const Json& v) {
    if (!v.is_number()) return "-";
    const double d = v.get<double>();
    char buf[32];
    std::snprintf(buf, sizeof buf, d >= 10000 ? "%.0f" : d >= 100 ? "%.1f" : "%.3f", d);
    return buf;
}

// A missing or unreadable file yields an empty string.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // The parent of the binary's directory, found through /proc/self/exe, anchors both default
    // paths.
    const fs::path base = fs::canonical("/proc/self/exe").parent_path().parent_path();
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : base / "results";
    const fs::path out = argc > 2 ? fs::path(argv[2]) : base / "bench.json";

    // Files named in ORDER come first and in that order, each only if it exists.
    std::vector<fs::path> files;
    for (const char* name : ORDER)
        if (fs::exists(dir / (std::string(name) + ".json")))
            files.push_back(dir / (std::string(name) + ".json"));
    std::error_code ec;
    // With an error code, a missing directory ends the scan instead of throwing. The find check
    // keeps ORDER files from appearing twice; other files follow in whatever order the directory
    // yields.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".json" &&
            std::find(files.begin(), files.end(), e.path()) == files.end())
            files.push_back(e.path());
    }

    Json doc{{"load_average", first_line("/proc/loadavg")},
             {"cpus", static_cast<int>(std::thread::hardware_concurrency())},
             {"figures", Json::array()}};
    std::printf("%-52s %11s %11s %8s  %-24s %s\n", "figure", "value", "floor", "ratio", "target",
                "met");
    for (const auto& file : files) {
        std::ifstream in(file);
        // Parses without throwing: a malformed file, or one without "figures", is skipped.
        Json bench = Json::parse(in, nullptr, false);
        if (bench.is_discarded() || !bench.contains("figures")) continue;
        std::printf("-- %s\n", bench.value("bench", file.stem().string()).c_str());
        // Each figure is a copy, so tagging it with the bench name leaves the parsed file
        // untouched.
        for (auto f : bench["figures"]) {
            const std::string unit = f.value("unit", "");
            // met shows yes or NO only when it is a boolean; otherwise the column is blank.
            const std::string met =
                f["met"].is_boolean() ? (f["met"].get<bool>() ? "yes" : "NO") : "";
            // The note, when present, follows the met column after three spaces.
            std::printf("%-52s %11s %11s %8s  %-24s %s%s%s\n", f.value("name", "").c_str(),
                        (number(f["value"]) + " " + unit).c_str(),
                        f["floor"].is_number() ? (number(f["floor"]) + " " + unit).c_str() : "-",
                        f["ratio"].is_number() ? (number(f["ratio"]) + "×").c_str() : "-",
                        f.value("target", "").c_str(), met.c_str(),
                        f.value("note", "").empty() ? "" : "   ", f.value("note", "").c_str());
            // Tags each figure with its benchmark name, so the combined document still tells which
            // run produced it.
            f["bench"] = bench.value("bench", "");
            doc["figures"].push_back(f);
        }
    }
    std::printf("load average at the end: %s\n", doc["load_average"].get<std::string>().c_str());
    // Writes the combined document with a one-space indent.
    std::ofstream(out) << doc.dump(1) << "\n";
    std::printf("written: %s\n", out.c_str());
    return 0;
}
