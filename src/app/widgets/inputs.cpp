/*
 * Converts between the text forms the settings keep (hour ranges, comma lists, typed numbers) and
 * the values the choosing widgets hold, and implements those widgets: a painted switch, a grid of
 * toggle chips and an editable list of news stop times. The switch and each chip implement
 * Checkable. Constructing either installs a single accessibility factory that wraps a Checkable
 * widget in an interface reporting its role and its checked and disabled state, and announce_state
 * notifies after each visible change. Chips keep the selected and disabled keys as sets in the
 * row, and each chip reads them live. NewsList keeps items in insertion order, shows them sorted
 * and rebuilds its rows after every change.
 */
#include "app/widgets/inputs.hpp"

#include "common/format.hpp"
#include "common/text.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>

namespace belnox::app {
using theme::C;
using theme::q;

// ---- converters --------------------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The hour before the first colon of one end of a range.
std::optional<int> hour_of(const std::string& end) {
    // Text after the first colon is ignored, so "08" and "08:45" both give 8; with no colon the
    // whole trimmed end is the hour. Only one or two ASCII digits pass, so the result lies in
    // 0..99 and is range-checked by the callers.
    std::string t = trim(end);
    auto colon = t.find(':');
    std::string h = trim(t.substr(0, colon));
    if (h.empty() || h.size() > 2 || !std::all_of(h.begin(), h.end(), is_digit))
        return std::nullopt;
    return std::stoi(h);
}

std::optional<int> minute_of(const std::string& end) {
    std::string t = trim(end);
    auto colon = t.find(':');
    // Unlike hour_of, a missing colon is a failure, because a bare hour has no minute to report.
    if (colon == std::string::npos) return std::nullopt;
    std::string m = trim(t.substr(colon + 1));
    if (m.empty() || m.size() > 2 || !std::all_of(m.begin(), m.end(), is_digit))
        return std::nullopt;
    return std::stoi(m);
}

std::vector<std::string> split_commas(const std::string& text) { return split(text, ','); }

}  // namespace

std::set<int> hours_to_set(const std::string& spec) {
    std::set<int> out;
    if (trim(spec).empty()) {
        // Blank text means no restriction, so it stands for all 24 hours.
        for (int h = 0; h < 24; ++h) out.insert(h);
        return out;
    }
    for (const auto& raw : split_commas(spec)) {
        std::string part = trim(raw);
        auto dash = part.find('-');
        // Parts without a dash or with an unreadable end are skipped rather than failing the whole
        // text.
        if (dash == std::string::npos) continue;
        auto a = hour_of(part.substr(0, dash)), b = hour_of(part.substr(dash + 1));
        if (!a || !b) continue;
        if (*a <= *b) {
            for (int h = *a; h <= *b; ++h) out.insert(h);
        } else {
            // A start later than the end wraps past midnight: "22-01" gives 22, 23, 0 and 1. With
            // "25-03" the first loop adds nothing and the second adds 0..3.
            for (int h = *a; h <= 23; ++h) out.insert(h);
            for (int h = 0; h <= *b; ++h) out.insert(h);
        }
    }
    // Hours above 23 can be inserted by the a <= b branch (for example "20-30" adds 20..30), so
    // they are removed here.
    std::erase_if(out, [](int h) { return h < 0 || h > 23; });
    return out;
}

std::string set_to_hours(const std::set<int>& hours) {
    std::vector<int> hs;
    for (int h : hours)
        if (h >= 0 && h <= 23) hs.push_back(h);
    // Both an empty set and the full day come out as "", which hours_to_set reads back as all 24
    // hours.
    if (hs.empty() || hs.size() == 24) return "";
    std::vector<std::string> runs;
    std::size_t i = 0;
    // Each pass extends j over consecutive hours and writes one range. Runs do not wrap: {0, 1,
    // 22, 23} gives "00:00-01:59,22:00-23:59".
    while (i < hs.size()) {
        std::size_t j = i;
        while (j + 1 < hs.size() && hs[j + 1] == hs[j] + 1) ++j;
        runs.push_back(format("%02d:00-%02d:59", hs[i], hs[j]));
        i = j + 1;
    }
    return join(runs, ",");
}

bool chips_show_exactly(const std::string& spec) {
    // An empty spec matches the all-hours state the chips show for it.
    if (trim(spec).empty()) return true;
    bool any = false;
    for (const auto& raw : split_commas(spec)) {
        std::string part = trim(raw);
        // Empty parts, as from a trailing comma, are skipped. A spec made only of commas leaves
        // any false and returns false.
        if (part.empty()) continue;
        auto dash = part.find('-');
        if (dash == std::string::npos) return false;
        std::string a = part.substr(0, dash), b = part.substr(dash + 1);
        auto ha = hour_of(a), hb = hour_of(b), ma = minute_of(a), mb = minute_of(b);
        // Ranges that hours_to_set would accept but not reproduce exactly, such as "8-10" with no
        // minutes or "08:30-10:59", fail here.
        if (!ha || !hb || !ma || !mb || *ha > 23 || *hb > 23) return false;
        if (*ma != 0 || *mb != 59) return false;
        any = true;
    }
    return any;
}

std::vector<std::string> csv_to_list(const std::string& text) { return comma_items_ja(text); }

std::string typed_number(const QString& text) {
    // NFKC maps the full-width digits, comma, point and plus to ASCII, but the minus sign U+2212
    // needs its own replacement.
    QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    t.replace(QChar(0x2212), QLatin1Char('-'));
    static const QRegularExpression grouped(
        QStringLiteral("^[+-]?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]+)?$"));
    // Commas are removed only when the whole text is correctly grouped in threes, so "1,000.5"
    // becomes "1000.5" while "10,00" keeps its comma and is refused later.
    if (grouped.match(t).hasMatch()) t.remove(QLatin1Char(','));
    return t.toStdString();
}

std::string list_to_csv(const std::vector<std::string>& items) {
    std::vector<std::string> kept;
    for (const auto& i : items) {
        // Items are trimmed and blanks dropped, so {" A ", "", "B"} gives "A,B".
        std::string t = trim(i);
        if (!t.empty()) kept.push_back(t);
    }
    return join(kept, ",");
}

// ---- accessibility -----------------------------------------------------------------------

namespace {

// Accessibility interface for a painted Checkable widget. The role is fixed at construction from
// is_radio(), while the state is recomputed on every query.
class CheckableAccess : public QAccessibleWidget {
public:
    CheckableAccess(QWidget* w, Checkable* c)
        : QAccessibleWidget(w, c->is_radio() ? QAccessible::RadioButton : QAccessible::CheckBox),
          checkable_(c) {}
    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        // A painted button without a name of its own is read by what it shows.
        if (t == QAccessible::Name && s.isEmpty())
            if (auto* b = qobject_cast<QAbstractButton*>(widget())) s = b->text();
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        // checked and disabled come from the Checkable, so a chip whose row state changed reports
        // the new state without storing it.
        s.checked = checkable_->is_checked();
        if (!checkable_->is_enabled()) s.disabled = true;
        return s;
    }
    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    void doAction(const QString& name) override {
        // Disabled widgets ignore the action, matching what a click does.
        if ((name == pressAction() || name == toggleAction()) && checkable_->is_enabled())
            checkable_->press();
    }

private:
    // The factory only creates this interface for widgets that are themselves Checkable, so this
    // points into the same object as widget().
    Checkable* checkable_;
};

QAccessibleInterface* checkable_factory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    // Returning nullptr for every other object leaves them to Qt's other factories and the
    // built-in interfaces.
    if (auto* c = dynamic_cast<Checkable*>(w)) return new CheckableAccess(w, c);
    return nullptr;
}

}  // namespace

void install_checkable_access() {
    static bool installed = false;
    // The static flag keeps the factory from being installed again each time a Toggle or Chip is
    // constructed.
    if (installed) return;
    installed = true;
    QAccessible::installFactory(checkable_factory);
}

void announce_state(QWidget* w) {
    // Both checked and disabled are flagged as changed on every call, so listeners re-read both
    // whichever one moved.
    QAccessible::State changed;
    changed.checked = true;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(w, changed);
    QAccessible::updateAccessibility(&event);
}

// ---- switch ------------------------------------------------------------------------------

Toggle::Toggle(QWidget* parent, bool value, C ground, int w, int h, std::function<void()> changed)
    : QWidget(parent), value_(value), ground_(ground), changed_(std::move(changed)) {
    install_checkable_access();
    // The size is fixed, so the painting geometry below depends only on the constructor's w and h.
    setFixedSize(w, h);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void Toggle::set(bool on) {
    // An unchanged value neither repaints nor announces, and set never calls changed_, so
    // programmatic updates stay silent.
    if (on == value_) return;
    value_ = on;
    update();
    announce_state(this);
}

// Unlike set, press is the user path: it flips the value and then calls back, even with no
// accessibility client.
void Toggle::press() {
    set(!value_);
    if (changed_) changed_();
}

void Toggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::color(ground_));
    // The track is a pill whose corner radius is half the height, so its ends are semicircles.
    const double w = width(), h = height(), r = h / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(value_ ? C::GREEN : C::OFF));
    p.drawPath(theme::round_rect(0, 0, w, h, r));
    // The knob sits at the centre of the left or right end cap. With the default 42×21, r is 10.5
    // and the centre is 10.5 when off and 31.5 when on.
    const double centre = value_ ? w - r : r;
    p.setBrush(value_ ? theme::color(C::BG) : theme::fixed(theme::KNOB_OFF));
    // The knob is the end cap inset by 3.5 px on every side, which gives a 14 px circle at the
    // default size.
    p.drawEllipse(QRectF(QPointF(centre - r + 3.5, 3.5), QPointF(centre + r - 3.5, h - 3.5)));
}

void Toggle::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the widget, so pressing and dragging off cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) press();
}

// ---- chip row ----------------------------------------------------------------------------

class Chips::Chip : public QWidget, public Checkable {
public:
    Chip(Chips* row, Item item, int width, bool compact)
        : QWidget(row), row_(row), item_(std::move(item)) {
        install_checkable_access();
        setFont(compact ? theme::mono(9) : theme::ui(9));
        setAccessibleName(q(item_.label));
        // The minimum width is measured in widths of the digit zero, so the default width of 9
        // fits nine digits in the chip's own font.
        const int w = fontMetrics().horizontalAdvance(QLatin1Char('0')) * width;
        setMinimumSize(w, fontMetrics().height() + 6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const std::string& key() const { return item_.key; }
    // Checked and enabled are looked up in the row's sets on every call, so the row is the only
    // holder of chip state.
    bool is_checked() const override { return row_->selected_.count(item_.key) > 0; }
    bool is_enabled() const override { return row_->disabled_.count(item_.key) == 0; }
    void press() override {
        // A disabled chip returns before reaching the row, so changed_ never fires for it.
        if (!is_enabled()) return;
        row_->toggle(item_.key);
        if (row_->changed_) row_->changed_();
    }
    void paint_state() {
        setCursor(is_enabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
        announce_state(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        C ground = C::OFF, ink = C::SUB;
        if (!is_enabled()) {
            ground = C::BG;
            ink = C::DIM;
        } else if (is_checked()) {
            ground = C::GOLD;
            ink = C::ONINK;
        }
        p.fillRect(rect(), theme::color(ground));
        if (!is_enabled()) {
            // Not only paler than an unselected chip: outlined in dashes and struck through,
            // so "cannot be chosen here" reads apart from "not chosen".
            p.setPen(QPen(theme::color(C::DIM), 1, Qt::DashLine));
            // The half-pixel inset keeps the 1 px dashed outline inside the widget's edge instead
            // of half clipped.
            p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            QFont struck = font();
            struck.setStrikeOut(true);
            p.setFont(struck);
        }
        p.setPen(theme::color(ink));
        p.drawText(rect(), Qt::AlignCenter, q(item_.label));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos())) press();
    }

private:
    Chips* row_;
    Item item_;
};

Chips::Chips(QWidget* parent, std::vector<Item> items, int columns, C ground,
             std::function<void()> changed, int width, bool compact)
    : QWidget(parent), items_(std::move(items)), changed_(std::move(changed)) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::css("background:%1;", ground));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto* chip = new Chip(this, items_[i], width, compact);
        chip->setObjectName(q("chip_" + items_[i].key));
        // Items fill the grid row by row, as i / columns and i % columns. Seven weekdays with 6
        // columns put "Sun" at row 1, column 0. columns must be positive.
        grid->addWidget(chip, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        chips_.push_back(chip);
    }
    // Only columns that hold a chip are stretched, so with fewer items than columns the chips
    // share the full width.
    for (int c = 0; c < columns && c < static_cast<int>(items_.size()); ++c)
        grid->setColumnStretch(c, 1);
}

void Chips::repaint_chips() {
    for (auto* c : chips_) c->paint_state();
}

void Chips::toggle(const std::string& key) {
    // Disabled and unknown keys are ignored, and an erase that removes nothing means the key was
    // off, so it is inserted instead.
    if (disabled_.count(key)) return;
    bool known = std::any_of(items_.begin(), items_.end(), [&](auto& i) { return i.key == key; });
    if (!known) return;
    if (!selected_.erase(key)) selected_.insert(key);
    // Every chip is repainted and announced, not only the toggled one.
    repaint_chips();
}

std::vector<std::string> Chips::enable_only(const std::vector<std::string>& keys) {
    std::set<std::string> allowed(keys.begin(), keys.end());
    std::vector<std::string> dropped;
    // Disabled keys are rebuilt from scratch, so keys enabled by an earlier call are not carried
    // over. Keys that match no item are ignored.
    disabled_.clear();
    for (const auto& item : items_) {
        if (allowed.count(item.key)) continue;
        disabled_.insert(item.key);
        // A disabled chip loses its selection for good, and enable_all does not restore it.
        if (selected_.erase(item.key)) dropped.push_back(item.key);
    }
    // The sort is alphabetical, not item order: Mon..Sun with only Mon allowed and Fri and Sat
    // selected gives {"Fri", "Sat"}.
    std::sort(dropped.begin(), dropped.end());
    repaint_chips();
    return dropped;
}

void Chips::enable_all() {
    disabled_.clear();
    repaint_chips();
}

void Chips::set(const std::vector<std::string>& keys) {
    selected_.clear();
    for (const auto& k : keys) {
        bool known = std::any_of(items_.begin(), items_.end(), [&](auto& i) { return i.key == k; });
        // The selection is replaced, not merged. Unknown or currently disabled keys are dropped,
        // and duplicates collapse in the set.
        if (known && !disabled_.count(k)) selected_.insert(k);
    }
    repaint_chips();
}

std::vector<std::string> Chips::get() const {
    std::vector<std::string> out;
    // The order comes from items_, not from the set's alphabetical order, so weekday keys come
    // back Mon first.
    for (const auto& item : items_)
        if (selected_.count(item.key)) out.push_back(item.key);
    return out;
}

void Chips::all_on() {
    // all_on leaves disabled chips off, so all_selected can still report true.
    for (const auto& item : items_)
        if (!disabled_.count(item.key)) selected_.insert(item.key);
    repaint_chips();
}

void Chips::all_off() {
    selected_.clear();
    repaint_chips();
}

bool Chips::all_selected() const {
    // All_selected is false when no enabled chip exists, so a fully disabled row never counts as
    // all selected.
    bool any = false;
    for (const auto& item : items_) {
        if (disabled_.count(item.key)) continue;
        any = true;
        if (!selected_.count(item.key)) return false;
    }
    return any;
}

std::vector<std::string> Chips::enabled_keys() const {
    std::vector<std::string> out;
    for (const auto& item : items_)
        if (!disabled_.count(item.key)) out.push_back(item.key);
    return out;
}

QWidget* Chips::chip(const std::string& key) const {
    for (auto* c : chips_)
        if (c->key() == key) return c;
    return nullptr;
}

// ---- news list ---------------------------------------------------------------------------

namespace {

QComboBox* choice_box(QWidget* parent, const QStringList& values, int chars) {
    auto* box = theme::no_wheel(new QComboBox(parent));
    box->addItems(values);
    box->setFont(theme::ui(9));
    box->setMinimumContentsLength(chars);
    // The minimum contents length is in characters, so the box keeps room for the given number of
    // characters whatever is selected.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

QStringList two_digits(int from, int to, int step = 1) {
    QStringList out;
    // Values are zero-padded to two digits. With step 5, 0..55 gives the twelve minutes "00" to
    // "55".
    for (int i = from; i <= to; i += step) out << QString::asprintf("%02d", i);
    return out;
}

bool real_date(int y, int m, int d) {
    using namespace std::chrono;
    // std::chrono checks the day against the month and leap year, so day 31 in April or day 29 in
    // February of a non-leap year is rejected.
    return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d)))
        .ok();
}

// The second Sunday of March and the first Sunday of November of a year.
std::chrono::year_month_day us_change(int y, unsigned month, unsigned nth) {
    using namespace std::chrono;
    // Sunday[nth] names the nth Sunday of the month, and the round trip through sys_days turns
    // that into a concrete day.
    return year_month_day(sys_days(year_month_weekday(year(y) / month / Sunday[nth])));
}

// Daily times first, then dated ones; each group by day, then time.
bool item_order(const decision::news::Item& a, const decision::news::Item& b) {
    // An empty date marks a daily time and sorts first. Zero-padded "YYYY-MM-DD" dates and "HH:MM"
    // times sort chronologically as strings.
    if (a.date.empty() != b.date.empty()) return a.date.empty();
    if (a.date != b.date) return a.date < b.date;
    return a.time < b.time;
}

}  // namespace

std::string dst_note(decision::news::Date today) {
    if (decision::news::us_dst(today)) return "※ 米国は夏時間。冬時間になると1時間ずれます";
    // In winter the change to come is to summer time, on the second Sunday of March (of the
    // next year in November and December).
    int y = static_cast<int>(today.year());
    // Once this year's March change is behind (November or December, after summer time ended), the
    // next change is the one in the coming year.
    if (today > us_change(y, 3, 2)) ++y;
    const auto from = us_change(y, 3, 2);
    return format("※ 米国は冬時間。%d月%d日から夏時間になり、1時間ずれます",
                  static_cast<int>(static_cast<unsigned>(from.month())),
                  static_cast<int>(static_cast<unsigned>(from.day())));
}

NewsList::NewsList(QWidget* parent, C ground, std::function<void()> changed)
    : QWidget(parent), ground_(ground), changed_(std::move(changed)) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::css("background:%1;", ground));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto* first = new QHBoxLayout;
    first->setSpacing(2);
    // Index 0 is a daily time and index 1 a dated one; add() and the visibility handler below
    // depend on this order.
    kind_ = choice_box(this, {QStringLiteral("毎日"), QStringLiteral("日付指定")}, 8);
    kind_->setObjectName("news_kind");
    kind_->setAccessibleName(QStringLiteral("停止する日"));
    first->addWidget(kind_);
    date_group_ = new QWidget(this);
    auto* date_row = new QHBoxLayout(date_group_);
    date_row->setContentsMargins(6, 0, 0, 0);
    date_row->setSpacing(2);
    const auto today = decision::news::today();
    const int this_year = static_cast<int>(today.year());
    // The year box offers only this year and the next two.
    year_ = choice_box(date_group_,
                       {QString::number(this_year), QString::number(this_year + 1),
                        QString::number(this_year + 2)},
                       5);
    month_ = choice_box(date_group_, two_digits(1, 12), 3);
    // Every month lists days 1–31, so impossible dates can be chosen; add() checks them with
    // real_date.
    day_ = choice_box(date_group_, two_digits(1, 31), 3);
    year_->setAccessibleName(QStringLiteral("年"));
    month_->setAccessibleName(QStringLiteral("月"));
    day_->setAccessibleName(QStringLiteral("日"));
    month_->setCurrentIndex(static_cast<int>(static_cast<unsigned>(today.month())) - 1);
    day_->setCurrentIndex(static_cast<int>(static_cast<unsigned>(today.day())) - 1);
    date_row->addWidget(year_);
    date_row->addWidget(month_);
    date_row->addWidget(day_);
    date_group_->hide();
    first->addWidget(date_group_);
    hour_ = choice_box(this, two_digits(0, 23), 3);
    hour_->setCurrentText(QStringLiteral("21"));
    hour_->setAccessibleName(QStringLiteral("時"));
    minute_ = choice_box(this, two_digits(0, 55, 5), 3);
    minute_->setCurrentText(QStringLiteral("30"));
    minute_->setAccessibleName(QStringLiteral("分"));
    first->addSpacing(4);
    first->addWidget(hour_);
    first->addWidget(theme::label(this, QStringLiteral(":"), theme::ui(9), C::SUB));
    first->addWidget(minute_);
    first->addSpacing(8);
    add_button_ = new QPushButton(QStringLiteral("＋ 追加"), this);
    add_button_->setObjectName("news_add");
    add_button_->setFont(theme::ui(9));
    add_button_->setCursor(Qt::PointingHandCursor);
    add_button_->setStyleSheet(
        theme::css("QPushButton{background:%1;color:%2;border:0;padding:3px 10px;}"
                   "QPushButton:pressed{background:%3;}",
                   C::PANEL2, C::SUB, C::OFF));
    first->addWidget(add_button_);
    first->addStretch(1);
    box->addLayout(first);
    date_note_ = theme::label(this, {}, theme::ui(8), C::GOLD);
    date_note_->setObjectName("news_date_note");
    date_note_->hide();
    box->addWidget(date_note_);
    // Switching kind shows the date boxes only for dated times and clears any earlier invalid-date
    // note.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int i) {
        date_group_->setVisible(i == 1);
        date_note_->hide();
    });
    connect(add_button_, &QPushButton::clicked, this, [this] { add(); });

    box->addSpacing(5);
    auto* ref = new QHBoxLayout;
    ref->setSpacing(6);
    ref->addWidget(theme::label(this, QStringLiteral("参考"), theme::ui(8), C::DIM));
    reference_ = choice_box(this, {}, 40);
    reference_->setObjectName("news_reference");
    reference_->setAccessibleName(QStringLiteral("よく使う発表時刻"));
    // The reference times are sorted by their time string, and reference_times_ is filled in the
    // same order, so a combo index maps straight to its time.
    auto times = decision::news::times(today);
    std::sort(times.begin(), times.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    reference_->setPlaceholderText(QStringLiteral("よく使う発表時刻から選ぶ"));
    for (const auto& [time, names] : times) {
        reference_->addItem(q(format("%s … %s", time, join(names, "／"))));
        reference_times_.push_back(time);
    }
    reference_->setCurrentIndex(-1);
    // Picking a reference time adds it at once. Resetting to -1 brings back the placeholder, so
    // the box never looks like a current setting.
    connect(reference_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(reference_times_.size()))
            added({"", reference_times_[static_cast<std::size_t>(i)], ""});
        reference_->setCurrentIndex(-1);
    });
    ref->addWidget(reference_);
    ref->addWidget(theme::label(this, q(dst_note(today)), theme::ui(8), C::DIM));
    ref->addStretch(1);
    box->addLayout(ref);

    box->addSpacing(7);
    list_ = new QWidget(this);
    list_->setObjectName("news_items");
    list_box_ = new QVBoxLayout(list_);
    list_box_->setContentsMargins(0, 0, 0, 0);
    list_box_->setSpacing(2);
    box->addWidget(list_);
    // The first paint shows the empty-list placeholder.
    repaint_items();
}

void NewsList::set(const std::string& text) {
    items_ = decision::news::parse(text);
    // Item text is cleared on load and on add, so get() never writes text back, and set() does not
    // call changed_.
    for (auto& i : items_) i.text.clear();
    repaint_items();
}

// Items are built in insertion order, not the sorted display order.
std::string NewsList::get() const { return decision::news::build(items_); }

void NewsList::added(Item item) {
    item.text.clear();
    // An existing item with the same date and time makes the add a silent no-op with no callback.
    for (const auto& i : items_)
        if (i.date == item.date && i.time == item.time) return;
    items_.push_back(std::move(item));
    repaint_items();
    if (changed_) changed_();
}

void NewsList::add() {
    Item item;
    if (kind_->currentIndex() == 1) {
        const int y = year_->currentText().toInt(), m = month_->currentText().toInt(),
                  d = day_->currentText().toInt();
        // An invalid date shows the note and returns before added(), so nothing is stored and
        // changed_ does not fire.
        if (!real_date(y, m, d)) {
            // Said, not dropped in silence: the user thinks the time was registered.
            date_note_->setText(
                q(format("%d年%d月%d日という日はありません。日付を選び直してください（追加して"
                         "いません）。",
                         y, m, d)));
            date_note_->show();
            return;
        }
        // Zero-padding the date keeps the string order used by item_order chronological.
        item.date = format("%04d-%02d-%02d", y, m, d);
    }
    date_note_->hide();
    item.time = (hour_->currentText() + ":" + minute_->currentText()).toStdString();
    added(std::move(item));
}

void NewsList::remove(const std::string& day, const std::string& time) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& i) { return i.date == day && i.time == time; });
    // Only the first matching item is removed, and an absent one changes nothing and calls nothing
    // back.
    if (it == items_.end()) return;
    items_.erase(it);
    repaint_items();
    if (changed_) changed_();
}

void NewsList::repaint_items() {
    while (QLayoutItem* item = list_box_->takeAt(0)) {
        // deleteLater, not delete, because this can run from a remove button's clicked signal and
        // must not destroy that button while it is still emitting.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (items_.empty()) {
        list_box_->addWidget(
            theme::label(list_, QStringLiteral("（指定なし）"), theme::ui(9), C::DIM));
        return;
    }
    // A sorted copy is shown, so items_ keeps insertion order for get().
    auto shown = items_;
    std::sort(shown.begin(), shown.end(), item_order);
    for (const auto& item : shown) {
        // Daily times are never treated as past; only dated ones are checked.
        const bool past = !item.date.empty() && decision::news::is_past(item.date);
        auto* line = new QWidget(list_);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* day = theme::label(line, item.date.empty() ? QStringLiteral("毎日") : q(item.date),
                                 theme::ui(8), past ? C::DIM : C::SUB);
        // Eleven digit widths fit the ten characters of "YYYY-MM-DD" or the daily label with a
        // little room.
        day->setFixedWidth(day->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 11);
        row->addWidget(day);
        auto* time = new QLabel(q(item.time), line);
        time->setFont(theme::mono(9));
        time->setAlignment(Qt::AlignCenter);
        time->setFixedWidth(time->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 7);
        time->setStyleSheet(theme::css("background:%1;color:%2;padding:2px;",
                                       past ? C::PANEL2 : C::OFF, past ? C::DIM : C::FG));
        row->addWidget(time);
        auto* cross = new QPushButton(QStringLiteral("✕"), line);
        // Duplicates are refused on add, so date and time together give each remove button a
        // distinct name.
        cross->setObjectName(q("news_remove_" + item.date + "_" + item.time));
        cross->setAccessibleName(
            q(format("%s %s を消す", item.date.empty() ? "毎日" : item.date, item.time)));
        cross->setFont(theme::ui(9));
        cross->setCursor(Qt::PointingHandCursor);
        cross->setFlat(true);
        cross->setStyleSheet(theme::css(
            "QPushButton{color:%1;background:transparent;border:0;padding:0 6px;}", C::RED));
        // date and time are copied into the lambda because item belongs to the local sorted copy,
        // which is gone by the time the button is clicked.
        const std::string d = item.date, t = item.time;
        connect(cross, &QPushButton::clicked, this, [this, d, t] { remove(d, t); });
        row->addWidget(cross);
        if (past)
            row->addWidget(theme::label(line,
                                        QStringLiteral("この日は過ぎたので、もう止まりません"),
                                        theme::ui(8), C::DIM));
        row->addStretch(1);
        list_box_->addWidget(line);
    }
}

}  // namespace belnox::app
