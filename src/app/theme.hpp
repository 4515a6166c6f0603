#pragma once
// The look every window shares: two palettes of fourteen colours, the two font families,
// the remembered theme (belnox_ui.json), and the behaviours all windows get once at start
// (message boxes in front, clipboard keys and menu in every text field, choice boxes that
// leave the wheel to the page).
//
//   theme::apply(theme::load_theme());        // once, before the first window
//   label->setStyleSheet(theme::css("color:%1;", C::GOLD));
//   label->setFont(theme::ui(9, true));
//
// The active theme is fixed for the life of the process; a widget reads the colours when it
// is built and never changes colour afterwards (another theme means a restart).

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace belnox::app::theme {

// The palette keys, in the order the palettes list them.
enum class C { BG, PANEL, PANEL2, SUNK, LINE, FG, SUB, DIM, GOLD, GREEN, RED, BLUE, OFF, ONINK };
inline constexpr std::size_t KEY_COUNT = 14;
inline constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "BG",  "PANEL", "PANEL2", "SUNK", "LINE", "FG",  "SUB",
    "DIM", "GOLD",  "GREEN",  "RED",  "BLUE", "OFF", "ONINK"};
using Palette = std::array<std::string_view, KEY_COUNT>;  // "#0A0E14", in key order

// Theme name → palette. Both have exactly the same keys (one array type).
extern const std::map<std::string, Palette, std::less<>> THEMES;

// Colours that are the same in both themes.
inline constexpr std::string_view LIVE_INK = "#1A0407";      // ink on RED
inline constexpr std::string_view PRACTICE_INK = "#04150E";  // ink on GREEN
inline constexpr std::string_view RED_PRESSED = "#FF8691";
inline constexpr std::string_view GREEN_PRESSED = "#5BE0AE";
inline constexpr std::string_view GOLD_PRESSED = "#F2C75C";
inline constexpr std::string_view KNOB_OFF = "#73839B";
inline constexpr std::string_view MARK_GREEN = "#26dd26", MARK_RED = "#ea0f48";

// Sets the active theme (an unknown name gives dark) and returns the name used.
std::string apply(std::string_view name);
const std::string& current();
QColor color(C key);
QString hex(C key);  // "#E3B23C"
QColor fixed(std::string_view hex_text);
// UTF-8 text as a QString.
inline QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A style sheet with %1, %2, … replaced by the colours given, in order.
template <typename... Keys>
QString css(QString sheet, Keys... keys) {
    ((sheet = sheet.arg(hex(keys))), ...);
    return sheet;
}

// WCAG 2.x contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// The two families, with fallbacks that carry Japanese glyphs where Yu Gothic and Consolas
// are missing (Linux: Noto Sans CJK JP, Noto Sans Mono CJK JP).
QFont ui(double points, bool bold = false);
QFont mono(double points, bool bold = false);

// belnox_ui.json in the program folder.
std::filesystem::path ui_path();
// The stored theme name, as stored ("dark" when missing or unreadable).
std::string load_theme(const std::filesystem::path& file = ui_path());
// Stores name (an unknown one as dark), keeping other members; throws when writing fails.
std::string save_theme(std::string_view name, const std::filesystem::path& file = ui_path());

// The application's base look from the active palette: the flat Fusion style, a QPalette
// and the named styles (choice boxes, tabs, scroll bars) as one style sheet.
void install_look();
QString named_styles();

// Message boxes and other dialogs raise and focus their parent (or the main window) before
// they show. True when it installed the behaviour, false when it already was.
bool front_dialogs();
// Paste (trimmed in single-line fields), copy (everything when nothing is selected), select
// all and the context menu in every line edit and text field, also those created later.
// A field with the property "own_paste" set handles these itself. Masked fields never copy.
void paste_everywhere();
// The choice box passes the wheel to the scroll area around it instead of changing value.
QComboBox* no_wheel(QComboBox* box);

// Ctrl+V or Shift+Insert.
bool is_paste_key(const QKeyEvent* key);

// Shared looks: the gold primary button, the plain button on PANEL2, context menus, and a
// vertically scrolling area on BG whose body (named body_name) is returned with it.
QString gold_button_sheet(int pad_y, int pad_x);
QPushButton* plain_button(QWidget* parent, const QString& text, C ink, bool bold = false);
QString menu_sheet();
// A label in a font and colour, on a transparent ground.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, C colour);
// The same, wrapping its words at the width it is given.
QLabel* wrapped(QWidget* parent, const QString& text, const QFont& font, C colour);
std::pair<QScrollArea*, QWidget*> scroll_area(QWidget* parent, const char* body_name);
// Names w and paints its own ground (not its children's) in colour; returns w.
QWidget* ground(QWidget* w, const char* name, C colour);

// A rounded rectangle from (x1, y1) to (x2, y2), the radius limited to half the width and
// half the height.
QPainterPath round_rect(double x1, double y1, double x2, double y2, double radius);

}  // namespace belnox::app::theme
