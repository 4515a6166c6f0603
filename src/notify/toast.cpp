/*
 * Shows a Windows toast by building a PowerShell script that fills the ToastText02 template with
 * the title and body. The script is encoded for -EncodedCommand, and the platform's show_toast
 * receives the raw texts together with the encoded command. Each text enters the script only as a
 * single-quoted literal.
 */
#include "notify/toast.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"
#include "platform/toast_shell.hpp"

namespace belnox::notify {

std::string ps_literal(std::string_view text) {
    std::u32string out = U"'";
    for (char32_t c : to_u32(text)) {
        // Each quote is doubled with the same character that was found, so it's becomes 'it''s'.
        out += c;
        if (c == U'\'' || (c >= U'\u2018' && c <= U'\u201B')) out += c;
    }
    out += U'\'';
    return to_utf8(out);
}

std::string toast_script(std::string_view title, std::string_view body) {
    return "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
           "ContentType = WindowsRuntime] | Out-Null\n"
           "$xml = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
           "[Windows.UI.Notifications.ToastTemplateType]::ToastText02)\n"
           "$texts = $xml.GetElementsByTagName('text')\n"
           "$texts.Item(0).AppendChild($xml.CreateTextNode(" +
           ps_literal(title) +
           ")) | Out-Null\n"
           "$texts.Item(1).AppendChild($xml.CreateTextNode(" +
           ps_literal(body) +
           ")) | Out-Null\n"
           "$toast = [Windows.UI.Notifications.ToastNotification]::new($xml)\n"
           "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier(" +
           ps_literal(TOAST_APP_ID) + ").Show($toast)\n";
}

std::string encoded_command(std::string_view script) {
    std::string bytes;
    auto unit = [&](char32_t u) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (char32_t c : to_u32(script)) {
        // A code point below 0x10000 is one UTF-16 unit, written low byte first. Others become a
        // surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D then 0xDE00.
        if (c < 0x10000) {
            unit(c);
        } else {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        }
    }
    return base64_encode(bytes);
}

SendResult send_toast(const std::string& title, const std::string& body, double timeout) {
    auto r = platform::show_toast(title, body, encoded_command(toast_script(title, body)), timeout);
    // A failure's reason is shortened to 200 characters with first_chars, while a success keeps
    // its reason whole.
    return {r.ok, r.ok ? r.why : first_chars(r.why, 200)};
}

}  // namespace belnox::notify
