// The broker requests' time limit: 20 s, shortened only by the program folder's endpoint
// file or the environment (tests and soaks against the simulator), and only within 1 to
// 120 s.
#include "common/endpoints.hpp"

#include "common/http.hpp"
#include "common/json_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// belnox_endpoints.json can move every service the program talks to. A replacement that
// would leave TLS is ignored unless it stays on this machine (the simulator, tests), and
// every replacement in force is named at start.
TEST(endpoints, overrides_stay_on_tls_off_this_machine_and_are_told) {
    testing::TempDir dir;
    testing::ScopedEnv home("BELNOX_HOME", dir.path().string());
    std::vector<std::unique_ptr<testing::ScopedEnv>> cleared;
    for (const char* name : {"BELNOX_PRACTICE_REST", "BELNOX_PRACTICE_GATEWAY", "BELNOX_LIVE_REST",
                             "BELNOX_LIVE_GATEWAY", "BELNOX_CA_FILE", "BELNOX_REST_TIMEOUT_SEC"})
        cleared.push_back(std::make_unique<testing::ScopedEnv>(name, ""));
    ASSERT_TRUE(write_json_atomic(dir / "belnox_endpoints.json", nlohmann::ordered_json::object()));
    EXPECT_TRUE(endpoint_overrides().empty());
    EXPECT_EQ(override_notice(), "");

    const Endpoints built = builtin_endpoints();
    nlohmann::ordered_json doc{{"telegram_api", "http://listener.example:8080"},
                               {"discord_base", "http://192.168.1.5/hook"},
                               {"update_feed", "http://127.0.0.1:9/belnox_version.json"},
                               {"live_gateway", "ws://127.0.0.2:9/v1/ws"},
                               {"practice_rest", "https://api.example"},
                               {"live_rest", "http://localhost.example/"},
                               {"ca_file", "/tmp/ca.pem"}};
    ASSERT_TRUE(write_json_atomic(dir / "belnox_endpoints.json", doc));
    const Endpoints e = endpoints();
    EXPECT_EQ(e.telegram_api, built.telegram_api);  // plain http off this machine: ignored
    EXPECT_EQ(e.discord_base, built.discord_base);
    EXPECT_EQ(e.live_rest, built.live_rest);
    EXPECT_EQ(e.update_feed, "http://127.0.0.1:9/belnox_version.json");
    EXPECT_EQ(e.live_gateway, "ws://127.0.0.2:9/v1/ws");
    EXPECT_EQ(e.practice_rest, "https://api.example");
    EXPECT_EQ(endpoint_overrides(), (std::vector<std::string>{"practice_rest", "live_gateway",
                                                              "ca_file", "update_feed"}));
    EXPECT_EQ(override_notice(),
              "★接続先の上書きが有効です（belnox_endpoints.json か環境変数）: practice_rest, "
              "live_gateway, ca_file, update_feed");
    {
        testing::ScopedEnv env("BELNOX_LIVE_REST", "http://10.0.0.1/");
        EXPECT_EQ(endpoints().live_rest, built.live_rest);
    }

    for (const char* url : {"http://127.0.0.1:1/x", "https://[::1]:1/", "http://localhost/",
                            "wss://127.200.0.1/v1/ws"})
        EXPECT_TRUE(is_loopback_url(url)) << url;
    for (const char* url : {"http://127.0.0.1.example/", "http://128.0.0.1/", "https://example.com",
                            "http://user@10.0.0.1/", "127.0.0.1", "http://localhost.example/"})
        EXPECT_FALSE(is_loopback_url(url)) << url;
}

// A webhook address typed as plain http:// is not sent to in the clear.
TEST(endpoints, plain_http_goes_to_this_machine_only) {
    HttpRequest req;
    req.method = "POST";
    req.url = "http://192.0.2.1/api/webhooks/1/secret-token";
    req.body = "{}";
    req.timeout = 2;
    auto r = http_request(req);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "https ではない送り先には送りません");
}

}  // namespace
}  // namespace belnox
