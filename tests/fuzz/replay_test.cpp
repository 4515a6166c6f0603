// Every input kept under tests/fuzz/corpus/<target> replayed through its fuzz target: what
// fuzzing once found (and the seeds it starts from) stays checked in every build.
#include "fuzz_target.hpp"

#include "common/files.hpp"

#include <gtest/gtest.h>

namespace belnox::fuzz {
namespace fs = std::filesystem;

TEST(fuzz_corpus, every_kept_input_goes_through_its_target) {
    const fs::path corpus = BELNOX_FUZZ_CORPUS;
    ASSERT_FALSE(targets().empty());
    for (const auto& [name, target] : targets()) {
        SCOPED_TRACE(name);
        std::size_t inputs = 0;
        std::error_code ec;
        for (fs::directory_iterator it(corpus / name, ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto bytes = read_file(it->path()).value_or("");
            target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++inputs;
        }
        EXPECT_GT(inputs, 0u) << "no corpus for " << name;
    }
}

}  // namespace belnox::fuzz
