#pragma once
// What every benchmark hands to the summary: figures, each with what it is compared with.
//
//   Figures out("signal_latency");
//   out.add({.name = "e2e median", .value = 0.9, .unit = "ms", .floor = 0.4,
//            .target = "≤ 3× floor", .met = 0.9 <= 3 * 0.4});
//   out.write();   // results/<bench>.json beside the benchmark programs, or --json FILE
//
// The summary (bench_summary) prints all of them in one table and writes bench.json.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace belnox::bench {

struct Figure {
    std::string name{};
    double value = 0;
    std::string unit{};
    std::optional<double> floor{};  // the same figure of the floor program, same run
    std::string target{};           // as worded in the goals; empty: reported only
    std::optional<bool> met{};      // absent: no target
    std::string note{};
};

inline nlohmann::ordered_json to_json(const Figure& f) {
    nlohmann::ordered_json j{{"name", f.name}, {"value", f.value}, {"unit", f.unit}};
    j["floor"] = f.floor ? nlohmann::ordered_json(*f.floor) : nlohmann::ordered_json();
    j["ratio"] = f.floor && *f.floor > 0 ? nlohmann::ordered_json(f.value / *f.floor)
                                         : nlohmann::ordered_json();
    j["target"] = f.target;
    j["met"] = f.met ? nlohmann::ordered_json(*f.met) : nlohmann::ordered_json();
    j["note"] = f.note;
    return j;
}

class Figures {
public:
    explicit Figures(std::string bench) : bench_(std::move(bench)) {}

    void add(Figure f) {
        std::printf("  %-44s %10.3f %-6s%s\n", f.name.c_str(), f.value, f.unit.c_str(),
                    f.floor ? (" floor " + std::to_string(*f.floor)).c_str() : "");
        std::fflush(stdout);
        figures_.push_back(std::move(f));
    }
    const std::vector<Figure>& all() const { return figures_; }

    // Writes {"bench": name, "figures": [...]} to `path`.
    bool write(const std::filesystem::path& path) const {
        nlohmann::ordered_json doc{{"bench", bench_}, {"figures", nlohmann::ordered_json::array()}};
        for (const auto& f : figures_) doc["figures"].push_back(to_json(f));
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::FILE* out = std::fopen(path.string().c_str(), "wb");
        if (!out) return false;
        const std::string text = doc.dump(1);
        const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return std::fclose(out) == 0 && ok;
    }

private:
    std::string bench_;
    std::vector<Figure> figures_;
};

// The q-quantile (0 ≤ q ≤ 1) by the nearest rank; 0 for no values.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// "--json FILE" from the command line, else results/<bench>.json under `dir`.
inline std::filesystem::path json_path(int argc, char** argv, const std::filesystem::path& dir,
                                       const std::string& bench) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--json") return argv[i + 1];
    return dir / "results" / (bench + ".json");
}

}  // namespace belnox::bench
