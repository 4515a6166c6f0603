#pragma once
// Showing a desktop notification. Windows: powershell -EncodedCommand with the prepared
// script, no console window, output captured, time-limited. Linux: notify-send when it is
// installed (started directly, never through a shell), else "Windows ではありません".

#include <string>

namespace belnox::platform {

struct ToastResult {
    bool ok = false;
    std::string why;
};

ToastResult show_toast(const std::string& title, const std::string& body,
                       const std::string& encoded_script, double timeout);

}  // namespace belnox::platform
