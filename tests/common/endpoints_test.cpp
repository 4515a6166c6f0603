// The broker requests' time limit: 20 s, shortened only by the program folder's endpoint
// file or the environment (tests and soaks against the simulator), and only within 1 to
// 120 s.
#include "common/endpoints.hpp"

#include "common/json_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace belnox {
namespace {

TEST(endpoints, the_rest_time_limit_comes_from_the_file_then_the_environment_within_bounds) {
    testing::TempDir dir;
    testing::ScopedEnv home("BELNOX_HOME", dir.path().string());
    struct Case {
        const char* what;
        nlohmann::ordered_json file;  // the member's value; null: no member
        const char* env;              // nullptr: not set
        double limit;
    } cases[] = {
        {"nothing set", nullptr, nullptr, 20.0},
        {"the file", 3, nullptr, 3.0},
        {"the environment over the file", 3, "2.5", 2.5},
        {"too short in the environment", 3, "0.1", 3.0},
        {"not a number in the environment", nullptr, "3s", 20.0},
        {"too long in the file", 600, nullptr, 20.0},
        {"text in the file", "5", nullptr, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        if (!c.file.is_null()) doc["rest_timeout_sec"] = c.file;
        ASSERT_TRUE(write_json_atomic(dir / "belnox_endpoints.json", doc));
        std::optional<testing::ScopedEnv> env;
        if (c.env) env.emplace("BELNOX_REST_TIMEOUT_SEC", c.env);
        EXPECT_DOUBLE_EQ(endpoints().rest_timeout_sec, c.limit);
    }
}

}  // namespace
}  // namespace belnox
