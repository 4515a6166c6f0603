/*
 * Builds and runs one signal's settings pane from the row tables. Each Section is a collapsible
 * header over a grid, each Field turns one settings key into the widget its kind needs, and
 * SignalPane owns every Field by key. An edit flows from a widget's callback to
 * SignalPane::changed, which marks the pane unsaved, keeps the duration choices and pair chips in
 * step with the product, and re-runs which rows and sections show. load fills the fields from a
 * record, collect reads them back as a record plus a list of problems, and save stores only when
 * that list is empty and the app accepts it. refresh then shows the terms remarks, premise
 * warnings and the worst losing-run total for the record.
 */
#include "app/panes/signal_pane.hpp"

#include "app/intake/intake_window.hpp"
#include "app/main/main_window.hpp"
#include "app/panes/history_pane.hpp"
#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/inputs.hpp"
#include "app/widgets/tip.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "decision/alert.hpp"
#include "decision/market.hpp"
#include "decision/stake.hpp"
#include "decision/terms.hpp"
#include "notify/notifier.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace belnox::app {
using theme::C;
using theme::q;
namespace d = belnox::decision;

namespace {

// Builds a style sheet that sets only the text colour; say uses it to switch a note between its
// warning and normal colours.
QString sheet_colour(C c) { return theme::css("color:%1;", c); }

// Characters of the UI font as pixels (widths in the tables are in characters).
int chars(const QFont& font, int n) {
    // The advance of the digit zero counts as one character, so a width of 9 is nine zeros wide in
    // that font.
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * n;
}

// Reads any Value as on or off. A bool is taken as is and a number is on when nonzero. Text is on
// unless, after trimming and lowercasing, it is empty, "false" or "0", so "FALSE " is off and
// "yes" is on.
bool truth(const d::Value& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<long long>(&v)) return *i != 0;
    if (auto* x = std::get_if<double>(&v)) return *x != 0;
    const std::string t = lower_ascii(trim(std::get<std::string>(v)));
    return !t.empty() && t != "false" && t != "0";
}

// Text values pass through untouched and other kinds go through d::value_text, so set and the
// duration code can compare any value with choice values as text.
std::string text_of(const d::Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return d::value_text(v);
}

std::string yen_text(long long v) { return yen(v); }

}  // namespace

// ---- section -----------------------------------------------------------------------------

class Section::Header : public QWidget, public Checkable {
public:
    // The header is the clickable part of a section. It reports the section's open state through
    // Checkable and toggles on press, so the access installed here and a mouse click both end in
    // Section::toggle.
    explicit Header(Section* section) : QWidget(section), section_(section) {
        install_checkable_access();
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }
    bool is_checked() const override { return section_->is_open(); }
    void press() override { section_->toggle(); }

protected:
    // Acts only on a left-button release inside the header, so moving off it before releasing
    // cancels the toggle.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->pos())) press();
    }

private:
    Section* section_;
};

// Lays out a header row (arrow, title, subtitle) over a body that holds the field grid. Column 1
// of the grid stretches, so labels in column 0 keep their fixed width and the inputs take the
// rest.
Section::Section(QWidget* parent, const rows::Section& spec)
    : QWidget(parent), title_(spec.title), open_(spec.open) {
    setObjectName(q("section_" + spec.title));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    header_ = new Header(this);  // a click toggles the body
    header_->setObjectName("section_header");
    header_->setStyleSheet(theme::css("background:%1;", C::PANEL2));
    header_->setAccessibleName(q(spec.title));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    arrow_ = theme::label(header_, {}, theme::ui(10), C::GOLD);
    arrow_->setFixedWidth(chars(theme::ui(10), 2));
    row->addWidget(arrow_);
    row->addWidget(theme::label(header_, q(spec.title), theme::ui(10, true), C::FG));
    row->addSpacing(6);
    row->addWidget(theme::label(header_, q(spec.subtitle), theme::ui(8), C::DIM));
    row->addStretch(1);
    box->addWidget(header_);
    body_ = theme::ground(new QWidget(this), "section_body", C::PANEL);
    auto* body_box = new QVBoxLayout(body_);
    body_box->setContentsMargins(0, 0, 0, 0);
    body_box->setSpacing(0);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(18, 3, 18, 3);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(6);
    grid_->setColumnStretch(1, 1);
    body_box->addLayout(grid_);
    body_box->addSpacing(8);
    box->addWidget(body_);
    // The arrow and body start in the state the spec asks for; toggle later flips the same pair
    // together.
    arrow_->setText(open_ ? QStringLiteral("▾") : QStringLiteral("▸"));
    body_->setVisible(open_);
}

// Flips the open state, redraws the arrow and body, and announces the new state from the header,
// whose is_checked now reads the flipped value.
void Section::toggle() {
    open_ = !open_;
    arrow_->setText(open_ ? QStringLiteral("▾") : QStringLiteral("▸"));
    body_->setVisible(open_);
    announce_state(header_);
}

// A section with no shown row is hidden whole; apply_visibility compares with live_ and calls this
// only when the answer changes.
void Section::set_live(bool on) {
    live_ = on;
    setVisible(on);
}

// ---- field -------------------------------------------------------------------------------

Field::Field(Section* section, const std::string& key, int row, std::function<void()> changed)
    : key_(key),
      kind_(rows::kind_of(key)),
      label_text_(rows::label_of(key)),
      changed_(std::move(changed)) {
    // Builds the label for grid column 0 and an input area for column 1. The area stacks the input
    // line (input, unit, notes, closing stretch) with whatever the kind adds: chips and their
    // caption bar, or a news list.
    QWidget* body = section->body();
    label_ = theme::label(body, q(label_text_), theme::ui(10), C::FG);
    label_->setObjectName(q("label_" + key));
    // Every label gets the same width from label_width, so inputs start in one column across all
    // sections.
    label_->setFixedWidth(chars(theme::ui(10), rows::label_width()));
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setContentsMargins(0, 2, 0, 0);
    area_ = new QWidget(body);
    area_->setObjectName(q("area_" + key));
    auto* column = new QVBoxLayout(area_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    line_ = new QWidget(area_);
    auto* line = new QHBoxLayout(line_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);

    const QString accessible = q(label_text_);
    switch (kind_) {
        case rows::Kind::flag:
            // The toggle starts off; the pane constructor then sets every field to its default,
            // which gives it its real first state.
            toggle_ = new Toggle(line_, false, C::PANEL, 42, 21, [this] { changed_(); });
            input_ = toggle_;
            line->addWidget(toggle_);
            break;
        case rows::Kind::choice: {
            box_ = theme::no_wheel(new QComboBox(line_));
            box_->setFont(theme::ui(9));
            // Fills the box with the key's whole list; set_choices leaves nothing selected until
            // set picks an entry.
            set_choices(*rows::choices_of(key));
            // Every input kind reports edits through changed_, the pane's callback for this key.
            QObject::connect(box_, &QComboBox::currentIndexChanged, box_, [this] { changed_(); });
            input_ = box_;
            line->addWidget(box_);
            break;
        }
        case rows::Kind::pairs:
        case rows::Kind::hours:
        case rows::Kind::days:
        case rows::Kind::events:
            // Chip kinds build their own caption bar and chip grid inside area_ and set input_
            // there.
            build_chips();
            break;
        case rows::Kind::times:
            // The news list lives in area_ rather than line_, so it can sit above the line of
            // notes.
            news_ = new NewsList(area_, C::PANEL, [this] { changed_(); });
            input_ = news_;
            break;
        case rows::Kind::text:
        case rows::Kind::num: {
            const bool num = kind_ == rows::Kind::num;
            entry_ = new QLineEdit(line_);
            entry_->setFont(theme::mono(11));
            entry_->setFrame(false);
            entry_->setAlignment(num ? Qt::AlignRight : Qt::AlignLeft);
            // A number box fits about 9 digits and a text box about 40 characters, plus 8 pixels
            // for padding.
            entry_->setFixedWidth(chars(theme::mono(11), num ? 9 : 40) + 8);
            entry_->setStyleSheet(
                theme::css("QLineEdit{background:%1;color:%2;border:0;border-bottom:1px solid %3;"
                           "padding:1px 2px;lineedit-password-character:8226;}",
                           C::PANEL, C::GOLD, C::LINE));
            QObject::connect(entry_, &QLineEdit::textChanged, entry_, [this] { changed_(); });
            input_ = entry_;
            line->addWidget(entry_);
            const auto& unit = rows::row(key).unit;
            if (!unit.empty()) line->addWidget(theme::label(line_, q(unit), theme::ui(9), C::SUB));
            if (d::is_credential(key)) {
                // A credential stays masked until the user asks to see it; a masked field
                // never copies (theme::paste_everywhere).
                entry_->setEchoMode(QLineEdit::Password);
                reveal_ = new QPushButton(QStringLiteral("表示"), line_);
                reveal_->setObjectName(q("reveal_" + key));
                reveal_->setCheckable(true);
                reveal_->setFont(theme::ui(8));
                reveal_->setCursor(Qt::PointingHandCursor);
                reveal_->setAccessibleName(accessible + QStringLiteral(" を表示"));
                reveal_->setStyleSheet(
                    theme::css("QPushButton{background:%1;color:%2;border:0;padding:2px 8px;}"
                               "QPushButton:checked{background:%3;color:%4;}",
                               C::PANEL2, C::SUB, C::GOLD, C::ONINK));
                // Checking the button shows the text; unchecking masks it again.
                QObject::connect(reveal_, &QPushButton::toggled, entry_, [this](bool on) {
                    entry_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
                });
                line->addWidget(reveal_);
            }
            break;
        }
    }
    // Every branch above set input_, so the object name and accessible name reach the widget that
    // holds the value.
    input_->setObjectName(q(key));
    input_->setAccessibleName(accessible);
    for (const auto& note : rows::notes_of(key)) {
        // A note equal to the range text uses the monospace font so its figures line up; other
        // notes use the UI font.
        const bool range = note == rows::range_text(key);
        auto* l = theme::label(line_, q(note), range ? theme::mono(8) : theme::ui(8), C::DIM);
        notes_.push_back(l);
        line->addWidget(l);
    }
    // The duration row always gets an empty note at the end, so rebuild_durations and
    // renew_duration_remark have a label to write their remarks into.
    if (key == "duration") {
        notes_.push_back(theme::label(line_, {}, theme::ui(8), C::DIM));
        line->addWidget(notes_.back());
    }
    line->addStretch(1);
    // built_note_ keeps the last note's text as built; restore_note brings it back after a terms
    // remark has replaced it. For the duration row this is the empty label added above.
    if (!notes_.empty()) built_note_ = notes_.back()->text();
    // Order inside the area: a news list sits above the line; for chips the line follows the
    // caption bar and chips added earlier; for other kinds the line goes first, above anything
    // added later such as a limit note.
    if (kind_ == rows::Kind::times) {
        column->addWidget(news_);
        column->addWidget(line_);
    } else if (chips_) {
        column->addWidget(line_);
    } else {
        column->insertWidget(0, line_);
    }

    auto* grid = section->grid();
    grid->addWidget(label_, row, 0, Qt::AlignTop);
    grid->addWidget(area_, row, 1);

    // Hover help on the label, the input area and its direct parts.
    const std::string& help = rows::row(key).help;
    // Every helped widget shares one tip: the label, the area, the line, the input, each direct
    // child of the line (units, notes, reveal button), and the combo boxes inside a news list.
    if (!help.empty()) {
        std::vector<QWidget*> helped{label_, area_, line_, input_};
        for (QWidget* w : line_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            helped.push_back(w);
        if (news_)
            for (auto* b : news_->findChildren<QComboBox*>()) helped.push_back(b);
        new Tip(helped, q(help), accessible);
        label_->setCursor(Qt::WhatsThisCursor);
    }
}

// Picks the chip items, column count, chip width and caption for the chip kind, then builds the
// chip grid. Kinds with a caption also get select-all and clear-all buttons; events have no
// caption, so no buttons.
void Field::build_chips() {
    std::vector<Chips::Item> items;
    int columns = 5, width = 8;
    bool compact = false;
    std::string caption;
    switch (kind_) {
        case rows::Kind::pairs: {
            // Going through a std::set makes the pairs sorted and unique whatever order d::ASSETS
            // has.
            std::set<std::string> all(d::ASSETS.begin(), d::ASSETS.end());
            for (const auto& a : all) items.push_back({a, a});
            caption = "購入する銘柄（全選択＝しばりなし）";
            break;
        }
        case rows::Kind::hours:
            // Hours 0 to 23, each keyed by its own number as text, in 12 columns, so two rows of
            // chips.
            for (int h = 0; h < 24; ++h) items.push_back({std::to_string(h), std::to_string(h)});
            columns = 12;
            width = 3;
            compact = true;
            caption = "購入する時間帯（日本時間・全選択＝終日）";
            break;
        case rows::Kind::days:
            for (const auto& [code, label] : DAYS) items.push_back({code, label});
            columns = 7;
            width = 4;
            caption = "購入する曜日（全選択＝しばりなし）";
            break;
        default:
            for (const auto& e : notify::ALL_EVENTS) items.push_back({e, e});
            columns = 5;
            width = 7;
            break;
    }
    // A chip click goes to touched, not straight to changed_, so the hours row can drop its typed
    // text first.
    chips_ = new Chips(
        area_, items, columns, C::PANEL, [this] { touched(); }, width, compact);
    input_ = chips_;
    // The cast holds because the constructor gave area_ a QVBoxLayout before calling this.
    auto* column = static_cast<QVBoxLayout*>(area_->layout());
    if (!caption.empty()) {
        auto* bar = new QWidget(area_);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(theme::label(bar, q(caption), theme::ui(8), C::DIM));
        for (auto [text, select] : {std::pair{"全選択", true}, std::pair{"全解除", false}}) {
            // The flag is copied into a plain bool so the click lambda can capture it by value.
            const bool on = select;
            auto* b = new QPushButton(q(text), bar);
            b->setObjectName(q(std::string(on ? "all_on_" : "all_off_") + key_));
            b->setFont(theme::ui(8));
            b->setCursor(Qt::PointingHandCursor);
            b->setStyleSheet(
                theme::css("QPushButton{background:%1;color:%2;border:0;padding:1px 8px;}",
                           C::PANEL2, C::SUB));
            QObject::connect(b, &QPushButton::clicked, b, [this, on] {
                // After selecting all or none, touched runs as a chip click would, so an hours row
                // stops using its typed text and the pane is marked unsaved.
                on ? chips_->all_on() : chips_->all_off();
                touched();
            });
            row->addWidget(b);
        }
        row->addStretch(1);
        column->addWidget(bar);
    }
    column->addWidget(chips_);
    // The hours note stays hidden until set finds that the chips cannot show the stored text
    // exactly.
    if (kind_ == rows::Kind::hours) {
        hours_note_ = theme::label(area_, {}, theme::ui(8), C::GOLD);
        hours_note_->setObjectName("hours_note");
        hours_note_->setWordWrap(true);
        hours_note_->hide();
        column->addWidget(hours_note_);
    }
}

// Any chip change on the hours row switches get from the stored text to the chips and hides the
// rounding note; then the pane's change callback runs.
void Field::touched() {
    if (kind_ == rows::Kind::hours) {
        hours_touched_ = true;
        hours_note_->hide();
    }
    changed_();
}

// Reads the widget back as a Check. ok is true except for an hours row with no chip selected, and
// for text and number rows, where d::check judges the value.
d::Check Field::get() const {
    d::Check c;
    c.ok = true;
    // Pairs and days give empty text when every chip is selected, so "all" is stored as no
    // restriction rather than as a full list.
    auto joined = [&] { return chips_->all_selected() ? std::string() : join(chips_->get(), ","); };
    switch (kind_) {
        case rows::Kind::flag:
            c.value = d::Value{toggle_->value()};
            return c;
        case rows::Kind::choice: {
            // The value of the shown label, from the current choices or the key's whole
            // list; an unknown label reads as itself.
            const std::string label = box_->currentText().toStdString();
            c.value = d::Value{label};
            // Searches the current choices first, then the key's full list, so a label that
            // rebuild_durations has narrowed away still maps to its value.
            for (const auto* list : {&choices_, rows::choices_of(key_)})
                for (const auto& choice : *list)
                    if (choice.label == label) {
                        c.value = d::Value{choice.value};
                        return c;
                    }
            return c;
        }
        case rows::Kind::pairs:
        case rows::Kind::days:
            c.value = d::Value{joined()};
            return c;
        case rows::Kind::hours: {
            // Until a chip is touched, the text from set comes back unchanged even when the chips
            // show it rounded, so saving without touching keeps the exact stored hours.
            if (!hours_touched_) {
                c.value = d::Value{typed_hours_};
                return c;
            }
            std::set<int> hours;
            // stoi cannot fail here: the chip keys are the texts "0" to "23" made in build_chips.
            for (const auto& k : chips_->get()) hours.insert(std::stoi(k));
            if (hours.empty()) {
                // No hour chosen would read as "all day": the opposite of what it looks like.
                c.ok = false;
                c.reason = "ひとつも選ばれていません（終日なら全選択にしてください）";
                return c;
            }
            c.value = d::Value{set_to_hours(hours)};
            return c;
        }
        case rows::Kind::events:
            // Events have no all-selected shortcut; an empty selection gives empty text, which
            // collect rejects while notify is on.
            c.value = d::Value{join(chips_->get(), ",")};
            return c;
        case rows::Kind::times:
            c.value = d::Value{news_->get()};
            return c;
        case rows::Kind::text:
            return d::check(key_, d::Value{trim(entry_->text().toStdString())});
        case rows::Kind::num:
            return d::check(key_, d::Value{typed_number(entry_->text())});
    }
    return c;
}

// Shows a stored value in the widget. The text form from text_of serves every kind except flag,
// which goes through truth.
void Field::set(const d::Value& value) {
    const std::string text = text_of(value);
    switch (kind_) {
        case rows::Kind::flag:
            toggle_->set(truth(value));
            break;
        case rows::Kind::choice: {
            // Matches on the value, not the label; a stored "auto" picks the choice whose value is
            // "auto".
            auto it = std::find_if(choices_.begin(), choices_.end(),
                                   [&](const rows::Choice& c) { return c.value == text; });
            if (it == choices_.end()) {
                // An unknown value shows as its own text and reads back unchanged.
                auto extended = choices_;
                extended.push_back({text, text});
                set_choices(extended);
                // set_choices copied extended into choices_, so the added entry is its last
                // element.
                it = choices_.end() - 1;
            }
            // This change is not blocked, so it fires the change callback; load and the
            // constructor clear the unsaved state afterwards.
            box_->setCurrentIndex(static_cast<int>(it - choices_.begin()));
            break;
        }
        case rows::Kind::pairs:
        case rows::Kind::days: {
            auto items = csv_to_list(text);
            // Empty text means every chip is on, the mirror of joined in get.
            if (items.empty())
                chips_->all_on();
            else
                chips_->set(items);
            break;
        }
        case rows::Kind::hours: {
            // Keeps the typed text and clears hours_touched_, so get returns this text until a
            // chip is pressed. The chips show hours_to_set's reading of it, and the gold note
            // appears when chips_show_exactly says the two differ.
            typed_hours_ = text;
            hours_touched_ = false;
            std::vector<std::string> keys;
            for (int h : hours_to_set(text)) keys.push_back(std::to_string(h));
            chips_->set(keys);
            const bool exact = chips_show_exactly(text);
            hours_note_->setText(
                exact ? QString()
                      : q(format("保存されている「%s」を、チップでは丸めて表示しています。"
                                 "チップを押すまでは、入力どおりの時間帯で取引します",
                                 text)));
            hours_note_->setVisible(!exact);
            break;
        }
        case rows::Kind::events: {
            d::Record r;
            // notify::events_of reads a record, so the text is wrapped in one under the
            // notify_events key.
            r["notify_events"] = d::Value{text};
            chips_->set(notify::events_of(r));
            break;
        }
        case rows::Kind::times:
            news_->set(text);
            break;
        case rows::Kind::text:
        case rows::Kind::num:
            // setText emits textChanged, which also reaches changed_.
            entry_->setText(q(text));
            break;
    }
}

void Field::show(bool on) {
    // Only the label and the area hide; the grid row itself stays, and shown_ keeps the answer.
    shown_ = on;
    label_->setVisible(on);
    area_->setVisible(on);
}

// Writes a remark into the last note label, so a remark replaces the last built note rather than
// adding another. A row with no notes first gets one.
void Field::say(const std::string& text, bool warn) {
    if (notes_.empty()) {
        notes_.push_back(theme::label(line_, {}, theme::ui(8), C::DIM));
        auto* line = static_cast<QHBoxLayout*>(line_->layout());
        // count() - 1 places the new label just before the closing stretch added last in the
        // constructor.
        line->insertWidget(line->count() - 1, notes_.back());
    }
    QLabel* note = notes_.back();
    // A long remark wraps beside its input instead of running off the pane.
    auto* line = static_cast<QHBoxLayout*>(line_->layout());
    note->setWordWrap(true);
    note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    line->setStretchFactor(note, 1);
    line->setStretch(line->count() - 1, 0);  // the closing spacer leaves the width to it
    // Top alignment keeps the input and unit level with the first line when the note wraps.
    for (int i = 0; i < line->count(); ++i) line->itemAt(i)->setAlignment(Qt::AlignTop);
    note->setText(q(text));
    // A warning shows in gold, any other remark in the dim note colour.
    note->setStyleSheet(sheet_colour(warn ? C::GOLD : C::DIM));
}

QString Field::note() const { return notes_.empty() ? QString() : notes_.back()->text(); }

// Puts back the last note as built, in the normal colour; for a row built without notes this
// writes empty text.
void Field::restore_note() { say(built_note_.toStdString(), false); }

// Replaces the list with signals blocked, so clearing and refilling the box never reaches
// changed_. The width follows choice_width over the labels, and the box is left without a
// selection for the caller to set.
void Field::set_choices(const rows::Choices& choices) {
    choices_ = choices;
    QSignalBlocker quiet(box_);
    box_->clear();
    for (const auto& c : choices_) box_->addItem(q(c.label), q(c.value));
    box_->setMinimumContentsLength(rows::choice_width(choices_));
    box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box_->setCurrentIndex(-1);
}

// Enables only the allowed chips and returns what enable_only reports as dropped. The gold limit
// note is made once at the foot of the area and reused; with A and B dropped its text ends "（A・B
// を外しました）".
std::vector<std::string> Field::limit_to(const std::vector<std::string>& allowed,
                                         const std::string& reason) {
    auto dropped = chips_->enable_only(allowed);
    if (!limit_note_) {
        limit_note_ = theme::label(area_, {}, theme::ui(8), C::GOLD);
        limit_note_->setObjectName("limit_note");
        limit_note_->setWordWrap(true);
        limit_note_->setMaximumWidth(560);
        area_->layout()->addWidget(limit_note_);
    }
    std::string text = reason;
    if (!dropped.empty()) text += format("　（%s を外しました）", join(dropped, "・"));
    limit_note_->setText(q(text));
    return dropped;
}

// ---- pane --------------------------------------------------------------------------------

SignalPane::SignalPane(QWidget* holder, std::string name, App& app)
    : QWidget(holder), name_(std::move(name)), app_(app) {
    // Stacks the head, the intake line, three warning lines, the history pane and the scrolling
    // settings body. The history pane and the settings area share the spare height with stretch 1,
    // and show_tab keeps only one of them visible.
    setObjectName(q("pane_" + name_));  // on the window's ground
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    outer->addWidget(build_head());
    outer->addWidget(build_intake_line());

    terms_line_ = theme::label(this, {}, theme::ui(9), C::GOLD);
    terms_line_->setObjectName("terms_line");
    premise_line_ = theme::label(this, {}, theme::ui(9), C::GOLD);
    premise_line_->setObjectName("premise_line");
    mart_line_ = theme::label(this, {}, theme::ui(9, true), C::RED);
    mart_line_->setObjectName("mart_line");
    // The three lines stay hidden until refresh gives them text.
    for (QLabel* l : {terms_line_, premise_line_, mart_line_}) {
        l->setWordWrap(true);
        l->setMaximumWidth(620);
        l->hide();
        outer->addWidget(l);
    }

    history_ = new HistoryPane(this, name_);
    history_->hide();
    outer->addWidget(history_, 1);

    auto [scroll, body] = theme::scroll_area(this, "pane_body");
    settings_area_ = scroll;
    outer->addWidget(scroll, 1);
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 12, 0);
    box->setSpacing(6);
    // One Section per table entry and one Field per key, each at the next grid row of its section;
    // every field's callback carries its key to changed.
    for (const auto& spec : rows::SECTIONS()) {
        auto* section = new Section(body, spec);
        int row = 0;
        for (const auto& key : spec.keys)
            fields_[key] =
                std::make_unique<Field>(section, key, row++, [this, key] { changed(key); });
        sections_.push_back(section);
        box->addWidget(section);
    }
    reset_button_ = theme::plain_button(body, QStringLiteral("既定に戻す"), C::SUB);
    reset_button_->setObjectName("reset");
    reset_button_->setStyleSheet(theme::css(
        "QPushButton{background:%1;color:%2;border:0;padding:4px 12px;}", C::PANEL, C::SUB));
    connect(reset_button_, &QPushButton::clicked, this, [this] { reset(); });
    auto* reset_row = new QHBoxLayout;
    reset_row->addWidget(reset_button_);
    reset_row->addStretch(1);
    box->addLayout(reset_row);
    box->addStretch(1);

    // Every row starts at its default, so a record that lacks a key still shows a value.
    for (auto& [key, field] : fields_) field->set(d::DEFAULTS.at(key));
    // Setting the defaults fired change callbacks and marked the pane unsaved, so the message and
    // dirty_ are cleared afterwards.
    set_message({}, theme::color(C::DIM));
    dirty_ = false;
    show_tab("設定");
}

SignalPane::~SignalPane() = default;

// The head row: the signal's name, the pause label, two clickable tab labels, the status message
// and the save button.
QWidget* SignalPane::build_head() {
    auto* head = new QWidget(this);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(theme::label(head, q(name_), theme::ui(15, true), C::FG));
    mode_label_ = theme::label(head, {}, theme::ui(9), C::DIM);
    mode_label_->setObjectName("mode_label");
    row->addWidget(mode_label_);
    row->addSpacing(8);
    // Tabs are plain labels; this pane filters their events, and eventFilter turns a mouse release
    // into a tab switch.
    auto tab = [&](const char* text, const char* object) {
        auto* l = new QLabel(QString::fromUtf8(text), head);
        l->setObjectName(object);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(chars(theme::ui(10, true), 6) + 8);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        return l;
    };
    tab_settings_ = tab("設定", "tab_settings");
    tab_history_ = tab("履歴", "tab_history");
    row->addWidget(tab_settings_);
    row->addWidget(tab_history_);
    row->addStretch(1);
    message_ = theme::label(head, {}, theme::ui(9), C::DIM);
    message_->setObjectName("message");
    row->addWidget(message_);
    auto* save_button = new QPushButton(QStringLiteral("保存"), head);
    save_button->setObjectName("save");
    save_button->setFont(theme::ui(10, true));
    save_button->setCursor(Qt::PointingHandCursor);
    save_button->setMinimumWidth(chars(theme::ui(10, true), 8));
    save_button->setStyleSheet(theme::gold_button_sheet(5, 12));
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    row->addWidget(save_button);
    return head;
}

QWidget* SignalPane::build_intake_line() {
    QWidget* line = theme::ground(new QWidget(this), "intake_line", C::PANEL);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(12, 6, 10, 6);
    row->setSpacing(10);
    row->addWidget(theme::label(line, QStringLiteral("受け取り方"), theme::ui(9), C::DIM));
    intake_label_ = theme::label(line, {}, theme::ui(10, true), C::FG);
    intake_label_->setObjectName("intake_label");
    row->addWidget(intake_label_);
    terminal_note_ = theme::label(line, {}, theme::ui(9), C::DIM);
    terminal_note_->setObjectName("terminal_note");
    row->addWidget(terminal_note_);
    row->addStretch(1);
    intake_button_ = new QPushButton(line);
    intake_button_->setObjectName("intake_open");
    intake_button_->setFont(theme::ui(9));
    intake_button_->setCursor(Qt::PointingHandCursor);
    intake_button_->setStyleSheet(theme::css(
        "QPushButton{background:%1;color:%2;border:0;padding:3px 10px;}", C::PANEL2, C::GOLD));
    // Passes the alert_intake_ that refresh_intake last found, the same flag that chose the
    // button's text.
    connect(intake_button_, &QPushButton::clicked, this,
            [this] { app_.open_intake(name_, alert_intake_); });
    row->addWidget(intake_button_);
    refresh_intake();
    return line;
}

// Any exception from intake_of leaves the label as a dash and alert_intake_ false, so the button
// offers to open the intake.
void SignalPane::refresh_intake() {
    std::string label = "—";  // when the way cannot be had
    alert_intake_ = false;
    try {
        IntakeWay way = intake_of(name_);
        alert_intake_ = way.kind == "alert";
        label = way.label;
    } catch (...) {
    }
    const bool alert = alert_intake_;
    intake_label_->setText(q(label));
    refresh_source();
    intake_button_->setText(alert ? QStringLiteral("この読み方を直す")
                                  : QStringLiteral("受け取り方を開く"));
}

void SignalPane::refresh_source() {
    // No terminal leaves the note empty; otherwise it names where the signals are received from.
    const std::string terminal = app_.terminal_of(name_);
    terminal_note_->setText(terminal.empty() ? QString() : q(format("◂ %s から受信", terminal)));
}

// Switches tabs on mouse release over either tab label and still passes the event on to the base
// filter.
bool SignalPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == tab_settings_) show_tab("設定");
        if (watched == tab_history_) show_tab("履歴");
    }
    return QWidget::eventFilter(watched, event);
}

// Any text other than the history tab name shows the settings. The current tab is drawn bold, gold
// on the lighter panel, and the history is refreshed each time it is shown.
void SignalPane::show_tab(const std::string& tab) {
    const bool history = tab == "履歴";
    settings_area_->setVisible(!history);
    history_->setVisible(history);
    auto paint = [](QLabel* l, bool current) {
        l->setFont(theme::ui(10, current));
        l->setStyleSheet(theme::css("background:%1;color:%2;padding:4px;",
                                    current ? C::PANEL2 : C::PANEL, current ? C::GOLD : C::SUB));
    };
    paint(tab_settings_, !history);
    paint(tab_history_, history);
    if (history) history_->refresh();
}

// nullptr for a key with no field; offer and refresh rely on this to skip unknown keys.
Field* SignalPane::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second.get();
}

QWidget* SignalPane::editor(const std::string& key) const {
    Field* f = field(key);
    return f ? f->input() : nullptr;
}

void SignalPane::set_message(const QString& text, QColor colour) {
    message_->setText(text);
    message_->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
}

QString SignalPane::message() const { return message_->text(); }

// Every edit marks the pane unsaved and keeps the dependent rows in step: a product change
// rebuilds the duration list, a duration change renews its remark, either narrows the pairs, and
// visibility always re-runs because show_if rules read the shown values.
void SignalPane::changed(const std::string& key) {
    set_message(QStringLiteral("未保存"), theme::color(C::GOLD));
    dirty_ = true;
    if (key == "product") rebuild_durations();
    if (key == "duration") renew_duration_remark();
    if (key == "product" || key == "duration") limit_pairs();
    apply_visibility();
}

// A field whose check fails counts as its default here, so show_if rules see a complete record
// even while a number is half typed.
d::Record SignalPane::shown_values() const {
    d::Record r;
    for (const auto& [key, f] : fields_) {
        auto c = f->get();
        r[key] = c.ok && c.value ? *c.value : d::DEFAULTS.at(key);
    }
    return r;
}

void SignalPane::apply_visibility() {
    const d::Record shown = shown_values();
    // sections_ was built in SECTIONS order, so index i names the same section in both; a section
    // stays live while at least one of its rows is shown.
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        bool any = false;
        for (const auto& key : rows::SECTIONS()[i].keys) {
            const auto& spec = rows::row(key);
            const bool on = !spec.show_if || spec.show_if(shown);
            fields_.at(key)->show(on);
            any = any || on;
        }
        if (any != sections_[i]->live()) sections_[i]->set_live(any);
    }
}

std::string SignalPane::duration_label(const std::string& code) const {
    for (const auto& c : *rows::choices_of("duration"))
        if (c.value == code) return c.label;
    // A code with no entry in the duration list shows as itself.
    return code;
}

// Rebuilds the duration box for the product: an empty "choose" entry first, then the list's codes
// the market allows in list order, then "auto" last. The earlier choice is kept when it survives;
// otherwise the box falls back to the empty entry and the row warns that the product lacks it.
void SignalPane::rebuild_durations() {
    Field* product = field("product");
    Field* duration = field("duration");
    const std::string p = text_of(*product->get().value);
    const std::string previous = text_of(*duration->get().value);
    auto allowed = d::market::durations(p);
    if (allowed.empty())  // a product the table does not know is never restricted
        for (auto code : d::DURATIONS) allowed.emplace_back(code);
    rows::Choices next{{"", "選択してください"}};
    for (const auto& c : *rows::choices_of("duration")) {
        // Empty and "auto" are skipped here because they are added explicitly at the two ends.
        if (c.value.empty() || c.value == "auto") continue;
        if (std::find(allowed.begin(), allowed.end(), c.value) != allowed.end()) next.push_back(c);
    }
    next.push_back({"auto", "シグナルに従う"});
    duration->set_choices(next);
    auto it = std::find_if(next.begin(), next.end(),
                           [&](const rows::Choice& c) { return c.value == previous; });
    auto* box = static_cast<QComboBox*>(duration->input());
    {
        // Blocked so that reselecting does not call changed and rebuild again; the remark is
        // handled just below instead.
        QSignalBlocker quiet(box);
        box->setCurrentIndex(it == next.end() ? 0 : static_cast<int>(it - next.begin()));
    }
    if (it != next.end()) {
        renew_duration_remark();
    } else {
        duration->say(
            format("%s に「%s」はありません。選び直してください", p, duration_label(previous)),
            true);
    }
}

// Picks one remark by the chosen code: "auto" and fixed-time codes warn, an empty choice asks for
// one from the product's list, and any other code clears the remark.
void SignalPane::renew_duration_remark() {
    Field* duration = field("duration");
    const std::string code = text_of(*duration->get().value);
    const std::string product = text_of(*field("product")->get().value);
    if (code == "auto")
        duration->say("シグナルが判定時間を伝える場合のみ有効です（アラート監視では使えません）",
                      true);
    else if (d::market::is_fixed_time(code))
        duration->say("決まった時刻に判定する枠です。購入のタイミングで持つ時間が変わります", true);
    else if (code.empty())
        duration->say(format("%s で取引できる判定時間から選んでください", product), false);
    else
        duration->say("", false);
}

// Asks the market table which assets the product and duration allow, treating "auto" as no
// duration; an exception or an empty answer leaves the pairs as they are. Dropped chips go through
// changed("pairs"), which marks the pane unsaved without re-entering this method.
void SignalPane::limit_pairs() {
    const std::string product = text_of(*field("product")->get().value);
    const std::string code = text_of(*field("duration")->get().value);
    std::vector<std::string> allowed;
    try {
        allowed = d::market::assets(product, code == "auto" ? std::string() : code);
    } catch (...) {
        allowed.clear();
    }
    if (allowed.empty()) return;
    // Without a chosen duration the product alone limits the pairs.
    const std::string what = code.empty() ? product : product + "・" + duration_label(code);
    auto dropped =
        field("pairs")->limit_to(allowed, format("%s で取引できる銘柄だけを出しています", what));
    if (!dropped.empty()) changed("pairs");
}

// Only keys present in the record overwrite fields; others keep what they showed. The dependent
// steps then run in the order changed uses, the unsaved state is cleared, and refresh shows the
// remarks for this record.
void SignalPane::load(const d::Record& record) {
    for (auto& [key, f] : fields_)
        if (auto it = record.find(key); it != record.end()) f->set(it->second);
    rebuild_durations();
    limit_pairs();
    apply_visibility();
    set_message({}, theme::color(C::DIM));
    dirty_ = false;
    refresh(record);
}

// Checks a collected record: a blank duration is a problem, and any code other than "auto" must be
// in the product's list when the table knows the product; a product whose list lacks the code
// gives the "no such trade" message.
std::optional<std::string> duration_problem(const d::Record& r) {
    const std::string product = d::get_text(r, "product");
    const std::string duration = d::get_text(r, "duration");
    if (trim(duration).empty())
        return "「判定時間」… "
               "選択してください（シグナルが判定時間を伝える場合は「シグナルに従う」）";
    if (duration != "auto") {
        auto allowed = d::market::durations(product);
        if (!allowed.empty() &&
            std::find(allowed.begin(), allowed.end(), duration) == allowed.end())
            return format("「判定時間」… %s に %s の取引はありません", product, duration);
    }
    return std::nullopt;
}

// Reads every row in section order. A row whose check fails adds a problem under its short label
// instead of a value, so the record then lacks that key. The name and the forced values are
// written over whatever the rows gave.
std::pair<d::Record, std::vector<std::string>> SignalPane::collect() const {
    d::Record r;
    std::vector<std::string> problems;
    for (const auto& spec : rows::SECTIONS()) {
        for (const auto& key : spec.keys) {
            const Field& f = *fields_.at(key);
            auto c = f.get();
            if (c.ok && c.value)
                r[key] = *c.value;
            else
                problems.push_back(format("「%s」… %s", f.short_label(), c.reason));
        }
    }
    r["name"] = d::Value{name_};
    for (const auto& [key, value] : d::FORCED) r[key] = value;

    if (auto why = duration_problem(r)) problems.push_back(*why);

    // No event chosen would be read as the default events: say so instead of saving it.
    if (d::get_bool(r, "notify") && trim(d::get_text(r, "notify_events")).empty())
        problems.push_back(
            "「通知する項目」… "
            "ひとつも選ばれていません（通知しないときは「通知」を切ってください）");

    // With a fixed stake the amount is compared with the stake limits as the rows show them now,
    // and an unreadable or 0 limit counts as none. Amount 5000 with stake_max 3000 adds the
    // over-limit problem; a stake_min of 0 never adds one.
    if (d::get_text(r, "stake_mode") == d::STAKE_FIXED && r.count("amount")) {
        const long long amount = d::get_int(r, "amount");
        auto limit = [&](const char* key) -> long long {
            auto c = fields_.at(key)->get();
            if (!c.ok || !c.value) return 0;
            auto n = parse_number(d::value_text(*c.value));
            return n ? static_cast<long long>(*n) : 0;
        };
        const long long upper = limit("stake_max"), lower = limit("stake_min");
        if (upper > 0 && amount > upper)
            problems.push_back(
                format("「1回の購入額」… 購入額の上限 %s円 "
                       "を超えています（このままだと上限額で購入します）",
                       yen_text(upper)));
        if (lower > 0 && amount < lower)
            problems.push_back(
                format("「1回の購入額」… 購入額の下限 %s円 "
                       "を下回っています（このままだと下限額で購入します）",
                       yen_text(lower)));
    }
    return {r, problems};
}

// Any problem stops the save with one dialog listing them all, and dirty_ stays true so the pane
// still counts as unsaved.
bool SignalPane::save() {
    auto [record, problems] = collect();
    if (!problems.empty()) {
        dirty_ = true;
        dialogs::warn(this, q("直してください：\n\n" + join(problems, "\n")));
        return false;
    }
    if (auto why = app_.store_family(name_, record)) {
        // Not stored: the pane keeps the edits and says so, never "保存しました".
        dirty_ = true;
        set_message(q(*why), theme::color(C::RED));
        dialogs::warn(this, q(*why));
        return false;
    }
    set_message(QStringLiteral("保存しました"), theme::color(C::GREEN));
    dirty_ = false;
    const auto& cfgs = app_.cfgs();
    // Refreshes from the app's stored copy when it has one, so the remarks follow what was stored;
    // otherwise from the collected record.
    refresh(cfgs.count(name_) ? cfgs.at(name_) : record);
    return true;
}

// Loads a new signal's values for this name, then marks the pane unsaved again because load clears
// it; nothing is stored until save.
void SignalPane::reset() {
    load(d::new_signal(name_));
    dirty_ = true;
    set_message(QStringLiteral("既定に戻しました（保存するまで反映しません）"),
                theme::color(C::GOLD));
}

// Applies the offered values to rows that exist and ignores other keys, running changed after each
// so dependent rows follow, then shows the settings tab.
void SignalPane::offer(const d::Record& values) {
    for (const auto& [key, value] : values)
        if (Field* f = field(key)) {
            f->set(value);
            changed(key);
        }
    show_tab("設定");
    set_message(QStringLiteral("「もし…なら」の設定を入れました（保存するまで反映しません）"),
                theme::color(C::GOLD));
}

// Terms warnings for keys with a row become that row's remark; the rest gather in the terms line
// at the top. WARN level gets the 【規約】 prefix and the gold colour.
void SignalPane::refresh(const d::Record& record) {
    std::set<std::string> said;
    std::vector<std::string> loose;
    for (const auto& w : d::terms::check(record)) {
        const bool warn = w.level == d::terms::WARN;
        const std::string text = (warn ? "【規約】" : "") + w.message;
        if (Field* f = field(w.key)) {
            f->say(text, warn);
            said.insert(w.key);
        } else {
            loose.push_back("⚠ " + text);
        }
    }
    // A terms key with no remark this time loses any leftover remark, recognised by either marker
    // text, and gets its built note back.
    for (const auto& key : rows::TERMS_KEYS) {
        Field* f = field(key);
        if (!f || said.count(key)) continue;
        const QString note = f->note();
        // The remark goes; the row's own note (if it had one) comes back.
        if (note.contains(QStringLiteral("【規約】")) || note.contains(QStringLiteral("theoption")))
            f->restore_note();
    }
    terms_line_->setText(q(join(loose, "\n")));
    terms_line_->setVisible(!loose.empty());

    // premise_warnings takes a map of signals, so the record goes in as a one-entry map under this
    // name.
    d::Signals one;
    one.emplace(name_, record);
    std::vector<std::string> premise;
    for (const auto& w : d::premise_warnings(one)) premise.push_back("⚠ " + w);
    premise_line_->setText(q(join(premise, "\n")));
    premise_line_->setVisible(!premise.empty());

    // The stake rule itself with the balance last read, so the figure is what a losing run
    // would really take; without a balance for a percentage, the most it can take.
    auto run = d::martingale_worst(record, app_.last_balance());
    // bounded means no balance was known: the line shows the cap times mart_steps + 1 buys, so
    // stake_max 2000 with 3 steps reads 2000円 × 4回.
    if (run.bounded) {
        mart_line_->setText(q(format(
            "⚠ 残高がまだ分からないので、1連敗の合計は多くて %s円 です（購入額の上限 %s円 × %d回）",
            yen_text(run.total), yen_text(d::get_int(record, "stake_max")),
            static_cast<long long>(d::get_int(record, "mart_steps") + 1))));
    } else if (run.total > 0) {
        // Otherwise each stake of the run is listed in order, joined by arrows, after the total.
        std::vector<std::string> amounts;
        for (long long a : run.stakes) amounts.push_back(yen_text(a));
        mart_line_->setText(q(format("⚠ この設定では、1連敗で合計 %s円 を購入します　%s",
                                     yen_text(run.total), join(amounts, " → "))));
    } else {
        mart_line_->clear();
    }
    // A total of 0 hides the line.
    mart_line_->setVisible(run.total > 0);

    auto it = record.find("enabled");
    // A record without "enabled" counts as enabled; a disabled one shows the pause label beside
    // the name.
    const bool enabled = it == record.end() || truth(it->second);
    mode_label_->setText(enabled ? QString() : QStringLiteral("休止中"));
}

}  // namespace belnox::app
