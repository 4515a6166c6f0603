#pragma once
// The user's roaming application-data folder (%APPDATA%), under which MT4 keeps its
// terminal data folders and the shared files area.
//   Windows: the APPDATA variable (the known Roaming folder when the variable is missing).
//   Linux:   APPDATA when set, else the Wine prefix's AppData/Roaming, because MT4 on
//            Linux runs under Wine: $WINEPREFIX (default
//            ~/.wine)/drive_c/users/<user>/AppData/Roaming.

#include <filesystem>

namespace belnox::platform {

// Empty only when no folder can be named at all.
std::filesystem::path appdata();

}  // namespace belnox::platform
