#pragma once
// Where the program reads what it ships and keeps the user's own data.
//   program folder: BELNOX_HOME when set, else the folder of the running executable.
//   resource folder: the same folder (we ship no self-unpacking package), or
//                    BELNOX_RES when set.

#include <filesystem>
#include <initializer_list>
#include <string>

namespace belnox::folders {

bool is_packaged();
std::filesystem::path app_dir();
std::filesystem::path res_dir();
std::filesystem::path log_dir();  // app_dir()/logs

// data({"records2.csv"}) → app_dir()/records2.csv
std::filesystem::path data(std::initializer_list<std::string> parts = {});
// res({"brand", "icon.png"}) → res_dir()/… when it exists, else app_dir()/… either way.
std::filesystem::path res(std::initializer_list<std::string> parts = {});

}  // namespace belnox::folders
