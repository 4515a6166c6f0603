#include "platform/regular_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace belnox::platform {
namespace fs = std::filesystem;

// A file is told from another under the same name by its file id: written on in place it
// stays the same file; a new file put where the first was (moved away) is another one. The
// identity a read gives is that of the file it read.
TEST(regular_file, identity_tells_a_new_file_under_the_same_name) {
    testing::TempDir dir;
    const fs::path p = dir / "sig_x.txt";
    std::ofstream(p, std::ios::binary) << "1\nA:EURJPY High 15sec\n";
    auto first = file_identity(p);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->has_id);
    EXPECT_EQ(first->size, 22u);
    auto read = read_regular(p, 1024);
    ASSERT_EQ(read.kind, RegularRead::Kind::ok);
    EXPECT_EQ(read.identity, *first);

    std::ofstream(p, std::ios::binary | std::ios::app) << "from=x||\n";  // in place
    auto written_on = file_identity(p);
    ASSERT_TRUE(written_on);
    EXPECT_TRUE(written_on->same_file(*first));
    EXPECT_NE(*written_on, *first);

    fs::create_directories(dir / "done");
    fs::rename(p, dir / "done" / "sig_x.txt");  // kept, so its id cannot be handed out again
    std::ofstream(p, std::ios::binary) << "1\nA:EURJPY High 15sec\n";
    auto again = file_identity(p);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->same_file(*first));

    EXPECT_FALSE(file_identity(dir / "gone.txt"));
    EXPECT_FALSE(file_identity(dir / "done"));  // not a plain file
}

}  // namespace belnox::platform
