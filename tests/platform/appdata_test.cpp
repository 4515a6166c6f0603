/*
 * appdata uses APPDATA when it is set and not empty. Otherwise it builds the Wine profile path
 * under WINEPREFIX, or else under HOME/.wine, with USER as the user name.
 */
#include "platform/appdata.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace belnox::platform {

TEST(appdata, variable_first_then_wine_prefix) {
    {
        testing::ScopedEnv a("APPDATA", "/data/Roaming");
        EXPECT_EQ(appdata(), std::filesystem::path("/data/Roaming"));
    }
    testing::ScopedEnv a("APPDATA", "");
    testing::ScopedEnv user("USER", "taro");
    {
        testing::ScopedEnv prefix("WINEPREFIX", "/home/taro/mt4");
        EXPECT_EQ(appdata(),
                  std::filesystem::path("/home/taro/mt4/drive_c/users/taro/AppData/Roaming"));
    }
    testing::ScopedEnv prefix("WINEPREFIX", "");
    testing::ScopedEnv home("HOME", "/home/taro");
    EXPECT_EQ(appdata(),
              std::filesystem::path("/home/taro/.wine/drive_c/users/taro/AppData/Roaming"));
}

}  // namespace belnox::platform
