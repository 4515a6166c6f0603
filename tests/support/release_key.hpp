#pragma once
// Releases as scripts/feed-entry makes them, for tests of the updater: an Ed25519 key pair
// made for one test (never a release key), a ZIP, its signed release statement and feed.
//
//   testing::TestKey key;                    // its public half beside the program trusts it
//   testing::make_zip(zip, {{"belnox-app.exe", "new program"}});
//   auto feed = testing::signed_feed(key, testing::statement_for(bytes, "9.9.9", now), url);

#include "local/updates.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct evp_pkey_st;

namespace belnox::testing {

class TestKey {
public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    std::string public_pem() const;
    std::string raw_signature(std::string_view bytes) const;
    std::string sign(std::string_view bytes) const;  // Base64, as a feed carries it

private:
    evp_pkey_st* key_;
};

void make_zip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& files);

std::string sha256_of(const std::string& bytes);

// A test release's statement for bytes: signed at now, holding for 30 days.
local::updates::Statement statement_for(const std::string& bytes, const std::string& version,
                                        double now);
// The feed: the statement's text, its signature, and beside them what a feed shows.
nlohmann::json feed_of(const local::updates::Statement& s, const std::string& sig,
                       const std::string& url);
nlohmann::json signed_feed(const TestKey& key, const local::updates::Statement& s,
                           const std::string& url);

}  // namespace belnox::testing
