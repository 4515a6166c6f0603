// A real release updated to the next one by the window's own update flow. scripts/release
// --verify unpacks release N into an empty folder, starts its belnox-app.exe there (so the
// programs being replaced are running) and runs this test under Wine with:
//   BELNOX_RELEASE_ROOT  the folder release N was unpacked into
//   BELNOX_NEXT_ZIP      the ZIP of release N+1
//   BELNOX_NEXT_FEED     its feed entry (belnox_version.json, signed with a test key whose
//                        public half lies in the folder as the updater's test key file)
//   BELNOX_NEXT_DIR      the files of release N+1, unpacked, to compare with
// Without them the test is skipped.
#include "app/panes/software_pane.hpp"

#include "app/worker.hpp"
#include "common/files.hpp"
#include "gui_support.hpp"
#include "local/updates.hpp"
#include "support/https_sink.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace belnox::app {
namespace {
using namespace testing;
using belnox::testing::HttpsSink;
namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file under folder by its path relative to it, with its SHA-256.
std::map<std::string, std::string> fingerprints(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)();
         it.increment(ec))
        if (it->is_regular_file())
            out[fs::relative(it->path(), folder).generic_string()] =
                local::updates::sha256_file(it->path());
    return out;
}

TEST(release, the_window_installs_the_next_release_over_a_running_install) {
    const fs::path root = fs::u8path(env("BELNOX_RELEASE_ROOT"));
    const fs::path next_zip = fs::u8path(env("BELNOX_NEXT_ZIP"));
    const fs::path next_feed = fs::u8path(env("BELNOX_NEXT_FEED"));
    const fs::path next_dir = fs::u8path(env("BELNOX_NEXT_DIR"));
    if (root.empty() || next_zip.empty() || next_feed.empty() || next_dir.empty())
        GTEST_SKIP() << "scripts/release --verify runs this against a real release";

    HttpsSink server(404);
    ASSERT_TRUE(server.started());
    auto feed = nlohmann::json::parse(bytes_of(next_feed));
    feed["url"] = server.base() + "/next.zip";
    server.offer("/belnox_version.json", feed.dump());
    server.offer("/next.zip", bytes_of(next_zip));
    ScopedEnv home{"BELNOX_HOME", root.string()};
    ScopedEnv ca{"BELNOX_CA_FILE", server.ca_file()};
    // The user's files of a trader who has used release N.
    ASSERT_TRUE(
        write_file_atomic(root / "kavo_signals.json", "{\n \"ver\": 1,\n \"signals\": {}\n}\n"));
    ASSERT_TRUE(write_file_atomic(root / "records2.csv",
                                  "\xef\xbb\xbf"
                                  "date,family\r\n"));
    ASSERT_TRUE(write_file_atomic(
        root / "belnox_endpoints.json",
        nlohmann::json{{"update_feed", server.base() + "/belnox_version.json"}}.dump()));
    const auto before = fingerprints(root);

    Worker worker;
    std::vector<std::string> lines;
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    auto* pane = new SoftwarePane(
        &window, [&](const std::string& l) { lines.push_back(l); }, [](const std::string&) {},
        worker);
    box->addWidget(pane);
    window.resize(1000, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(pane->findChild<QPushButton*>("check_update"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !pane->update_button()->isHidden(); }))
        << pane->update_line()->text();
    auto agreed = answer("はい");
    auto done = answer("OK", 60000);
    QTest::mouseClick(pane->update_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return done->seen; }, 60000)) << pane->update_line()->text();
    worker.stop();
    EXPECT_TRUE(agreed->seen);
    EXPECT_NE(done->text.indexOf("そのまま"), -1) << done->text;

    // Every file of release N+1 is in place, the running programs among them; every file of
    // the user's is as it was.
    const auto after = fingerprints(root);
    for (const auto& [name, sha] : fingerprints(next_dir)) {
        auto it = after.find(name);
        ASSERT_NE(it, after.end()) << name;
        EXPECT_EQ(it->second, sha) << name;
    }
    for (const char* user : {"kavo_signals.json", "records2.csv", "belnox_endpoints.json"})
        EXPECT_EQ(after.at(user), before.at(user)) << user;
    EXPECT_FALSE(fs::exists(root / "belnox_update.zip"));
}

}  // namespace
}  // namespace belnox::app
