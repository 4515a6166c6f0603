/*
 * Builds the tab where a user teaches BELNOX to read an indicator's alert lines. Lines are either
 * pasted (from_paste) or read from the alert window on a Worker (grab), whose result is posted
 * back to grabbed. place keeps them in lines_, and show_rows draws an up/down chip pair per line.
 * Each mark runs relearn, which gets HIGH/LOW words and a mark string from intake::learn and
 * writes them into the result fields. paint then replays every marked line through
 * intake::to_alert to show which lines read correctly. save merges the reading into the rules
 * store and adds a disabled family for a new name; pick loads a saved rule back into the fields.
 */
#include "app/intake/alert_tab.hpp"

#include "app/intake/intake_chips.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/worker.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "decision/settings.hpp"
#include "intake/alert_intake.hpp"
#include "intake/learner.hpp"
#include "platform/alert_windows.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <set>

namespace belnox::app {
using theme::C;
using theme::q;

namespace {

std::string text_of(const QString& s) { return s.toStdString(); }

// Trimmed, without empty lines and repeats, in the order first seen.
std::vector<std::string> distinct_lines(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& r : raw) {
        std::string t = trim(r);
        // set::insert reports false for a line seen before, so only its first place is kept: {" A
        // ", "A", "", "B"} gives {"A", "B"}.
        if (!t.empty() && seen.insert(t).second) out.push_back(t);
    }
    return out;
}

std::string words_text(const std::vector<std::string>& words) { return join(words, "・"); }

// An empty value is shown as "（無し）" so messages never carry a blank slot.
QString shown(const std::string& text) { return q(text.empty() ? "（無し）" : text); }

// Offsets into the line's QString, with end exclusive; ground is the background the span is
// painted on.
struct Span {
    int start, end;
    C ground;
};

// Every occurrence of word in line, any case, not overlapping.
void spans_of(const QString& line, const std::string& word, C ground, std::vector<Span>& out) {
    const QString w = q(word);
    // An empty word is found at every position and the search below would never move past it, so
    // it yields no spans.
    if (w.isEmpty()) return;
    // Each search resumes at the end of the previous match, so matches never overlap: "aa" in
    // "aaa" gives only 0–2.
    for (qsizetype at = line.indexOf(w, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(w, at + w.size(), Qt::CaseInsensitive))
        out.push_back({static_cast<int>(at), static_cast<int>(at + w.size()), ground});
}

// The detected asset's first place in the line, after full-width folding and upper-casing
// (both keep every character in its place).
void asset_span(const QString& line, std::vector<Span>& out) {
    // The asset is detected on the raw line. Only its position is searched here, in a folded copy.
    auto asset = intake::asset_of(text_of(line));
    if (!asset) return;
    QString folded = line;
    for (QChar& c : folded) {
        // Full-width ASCII U+FF01–U+FF5E maps to U+0021–U+007E by subtracting 0xFEE0 (e.g. "Ｕ"
        // becomes "U"). Each QChar is replaced by exactly one, so offsets in the copy equal
        // offsets in the line.
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) c = QChar(c.unicode() - 0xFEE0);
        c = c.toUpper();
    }
    // The search is case-sensitive, so a span is added only when the detected name appears in this
    // folded, upper-cased form. Otherwise the asset stays unlit.
    qsizetype at = folded.indexOf(q(*asset));
    if (at >= 0)
        out.push_back({static_cast<int>(at), static_cast<int>(at + asset->size()), C::GOLD});
}

// Writes text at the end of the sample.
void append(QTextEdit* sample, const QString& text, const QTextCharFormat& format) {
    // Uses a fresh cursor on the document rather than the widget's own cursor, and always inserts
    // at the end.
    QTextCursor cursor(sample->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

QTextCharFormat ink(C colour) {
    QTextCharFormat f;
    f.setForeground(theme::color(colour));
    return f;
}

QLineEdit* field(QWidget* parent, const char* name, int chars) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setFont(theme::ui(10));
    // The width fits `chars` digit zeros in the field's font plus 14 pixels for padding and
    // border. For example, 18 chars make room for eighteen "0"s.
    f->setFixedWidth(f->fontMetrics().horizontalAdvance(QString(chars, QChar('0'))) + 14);
    f->setStyleSheet(
        theme::css("QLineEdit{background:%1;color:%2;border:1px solid %3;"
                   "padding:3px 5px;}QLineEdit:focus{border:1px solid %4;}",
                   C::PANEL2, C::FG, C::LINE, C::GOLD));
    return f;
}

}  // namespace

std::vector<std::string> field_words(const std::string& text) {
    QString t = q(text);
    // "、" and "," count as the same separator as "・". For example, "買い、BUY, ・" yields {"買い",
    // "BUY"}, since empty pieces are dropped after trimming.
    t.replace(QStringLiteral("、"), QStringLiteral("・")).replace(',', QStringLiteral("・"));
    std::vector<std::string> out;
    for (const QString& piece : t.split(QStringLiteral("・"))) {
        std::string w = trim(text_of(piece));
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

std::optional<std::string> name_problem(const std::string& name, const char* read_from) {
    // The checks run in order, so a name with ":" or a space gets that specific message before the
    // general character rule.
    if (name.empty()) return "シグナル名を入れてください";
    if (name.find(':') != std::string::npos || name.find(' ') != std::string::npos)
        return "シグナル名に「:」や空白は使えません";
    // Only ASCII letters, digits and "_" pass. The c < 0x80 test rejects every byte of a
    // multi-byte UTF-8 character, whatever isalnum says for it. "MyIndi_1" passes; "買い" fails on
    // its first byte. read_from fills the %s of the message.
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_')
            return format(
                "シグナル名は半角の英字・数字・「_」で入れてください（例 MyIndi_1）。"
                "ほかの文字の名前は%sから読み取れず、取引されません",
                read_from);
    return std::nullopt;
}

AlertTab::AlertTab(QWidget* parent, std::vector<intake::AltRule> rules,
                   std::function<void()> on_save)
    : QWidget(parent), rules_(std::move(rules)), on_save_(std::move(on_save)) {
    setObjectName("alert_tab");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::css("QWidget#alert_tab{background:%1;}", C::BG));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 10, 20, 10);
    box->setSpacing(8);
    // On a screen lower than the tab, everything above the footer scrolls; the footer with
    // the save button never does.
    auto [outer, inner] = theme::scroll_area(this, "alert_body");
    outer->setObjectName("alert_scroll");
    auto* main_box = new QVBoxLayout(inner);
    main_box->setContentsMargins(0, 0, 0, 0);
    main_box->setSpacing(8);
    main_box->addWidget(build_top());

    auto [area, body] = theme::scroll_area(this, "alert_rows");
    rows_area_ = area;
    rows_area_->setObjectName("rows_area");
    rows_area_->setMinimumHeight(90);
    main_box->addWidget(rows_area_, 1);

    result_host_ = new QWidget(this);
    result_host_->setObjectName("result_host");
    result_host_->setAttribute(Qt::WA_StyledBackground);
    result_host_->setStyleSheet(theme::css("QWidget#result_host{background:%1;}", C::SUNK));
    result_host_box_ = new QVBoxLayout(result_host_);
    result_host_box_->setContentsMargins(12, 8, 12, 8);
    result_host_->setMinimumHeight(24);
    main_box->addWidget(result_host_);

    // The message line sits fixed above the footer: in the scrolling body it ran out of
    // sight below the rows on a laptop screen.
    message_ = theme::wrapped(this, QString(), theme::ui(10), C::SUB);
    message_->setObjectName("message");
    message_->setMaximumWidth(900);
    box->addWidget(outer, 1);
    box->addWidget(message_);
    box->addWidget(build_footer());

    // show_rows needs rows_area_, set just above. new_result_frame(false) leaves an empty frame
    // until a reading exists, and rebuild_chips then shows any saved rules.
    show_rows();
    new_result_frame(false);
    rebuild_chips();
}

AlertTab::~AlertTab() {
    // The grab job captures this and posts back to it, so the worker is stopped here, before the
    // tab's members are destroyed.
    if (worker_) worker_->stop();
}

QWidget* AlertTab::build_top() {
    auto* top = new QWidget(this);
    auto* box = new QVBoxLayout(top);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(5);
    box->addWidget(
        theme::label(top, QStringLiteral("アラート窓から読み取る"), theme::ui(14, true), C::FG));
    box->addWidget(
        theme::wrapped(top,
                       QStringLiteral("お使いのインジが出したアラートの文を貼り付けて、どれが"
                                      "「上」でどれが「下」かを押すだけです。言葉の登録は要り"
                                      "ません。"),
                       theme::ui(9), C::SUB));

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    bar->addWidget(theme::label(top, QStringLiteral("シグナル名"), theme::ui(10, true), C::FG));
    name_ = field(top, "name", 18);
    name_->setAccessibleName(QStringLiteral("シグナル名"));
    bar->addWidget(name_);
    bar->addWidget(
        theme::label(top, QStringLiteral("（お好きな名前で結構です）"), theme::ui(9), C::DIM));
    chips_box_ = new QWidget(top);
    chips_box_->setObjectName("rule_chips");
    chips_row_ = new QHBoxLayout(chips_box_);
    chips_row_->setContentsMargins(0, 0, 0, 0);
    chips_row_->setSpacing(6);
    chips_row_->addStretch(1);
    auto* chips_scroll = new QScrollArea(top);
    chips_scroll->setWidget(chips_box_);
    chips_scroll->setWidgetResizable(true);
    chips_scroll->setFrameShape(QFrame::NoFrame);
    chips_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chips_scroll->setStyleSheet(
        theme::css("QScrollArea,QWidget#rule_chips{background:%1;}", C::BG));
    chips_scroll->setFixedHeight(34);
    bar->addWidget(chips_scroll, 1);
    box->addLayout(bar);

    auto* paste_head = new QHBoxLayout;
    paste_head->setSpacing(12);
    paste_head->addWidget(
        theme::label(top, QStringLiteral("アラートの文（1行に1つ。コピーして貼り付けてください）"),
                     theme::ui(10, true), C::FG));
    paste_head->addWidget(theme::label(top,
                                       QStringLiteral("※ 前後の空白や時刻が付いていても構いません。"
                                                      "行の中の通貨ペアは自動で見つけます。"),
                                       theme::ui(8), C::DIM));
    paste_head->addStretch(1);
    box->addLayout(paste_head);
    paste_ = new QPlainTextEdit(top);
    paste_->setObjectName("paste");
    paste_->setAccessibleName(QStringLiteral("アラートの文"));
    paste_->setLineWrapMode(QPlainTextEdit::NoWrap);
    paste_->setFont(theme::ui(10));
    paste_->setStyleSheet(theme::css("QPlainTextEdit{background:%1;color:%2;border:1px solid %3;}",
                                     C::SUNK, C::FG, C::LINE));
    // Shows three lines of the paste font plus 14 pixels; more lines scroll.
    paste_->setFixedHeight(paste_->fontMetrics().lineSpacing() * 3 + 14);
    box->addWidget(paste_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* read = theme::plain_button(top, QStringLiteral("この文で読み取る"), C::GOLD, true);
    read->setObjectName("read_paste");
    connect(read, &QPushButton::clicked, this, [this] { from_paste(); });
    grab_button_ = theme::plain_button(top, QStringLiteral("アラート窓から取り込む"), C::FG);
    grab_button_->setObjectName("grab");
    connect(grab_button_, &QPushButton::clicked, this, [this] { grab(); });
    auto* note =
        theme::wrapped(top,
                       QStringLiteral("※「アラート」の窓は、インジが合図を出した時に自動で開きま"
                                      "す。閉じていると取り込めません。"),
                       theme::ui(8), C::DIM);
    row->addWidget(read);
    row->addWidget(grab_button_);
    row->addWidget(note, 1);
    box->addLayout(row);
    return top;
}

QWidget* AlertTab::build_footer() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 4, 0, 0);
    auto* remove_button = new QPushButton(QStringLiteral("− このシグナルを消す"), footer);
    remove_button->setObjectName("remove_rule");
    remove_button->setFlat(true);
    remove_button->setFont(theme::ui(9));
    remove_button->setCursor(Qt::PointingHandCursor);
    remove_button->setStyleSheet(
        theme::css("QPushButton{background:transparent;color:%1;border:0;padding:4px 2px;}"
                   "QPushButton:hover{color:%2;}",
                   C::SUB, C::RED));
    connect(remove_button, &QPushButton::clicked, this, [this] { remove(); });
    auto* save_button = new QPushButton(QStringLiteral("この読み方で保存"), footer);
    save_button->setObjectName("save_rule");
    save_button->setFont(theme::ui(11, true));
    save_button->setCursor(Qt::PointingHandCursor);
    save_button->setStyleSheet(theme::gold_button_sheet(7, 20));
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    row->addWidget(remove_button);
    row->addStretch(1);
    row->addWidget(save_button);
    return footer;
}

// ---- saved rules ------------------------------------------------------------------------

void AlertTab::rebuild_chips() {
    for (auto* chip : rule_chips_) chip->deleteLater();
    rule_chips_.clear();
    // Index 0 of the row is the stretch added in build_top and is kept. Everything after it
    // (caption and old chips) is taken out and deleted, and the kept stretch pushes the new
    // caption and chips to the right end.
    while (chips_row_->count() > 1) {
        QLayoutItem* item = chips_row_->takeAt(1);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // With no saved rules the row stays empty, without even the "登録済み" caption.
    if (rules_.empty()) return;
    auto* caption = theme::label(chips_box_, QStringLiteral("登録済み"), theme::ui(9), C::DIM);
    chips_row_->addWidget(caption);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const std::string& name = rules_[i].name;
        auto* chip =
            new IntakeChip(chips_box_, q(name.empty() ? "（名前なし）" : name), IntakeChip::rule());
        chip->setObjectName(q(format("rule_%d", static_cast<int>(i))));
        chip->setAccessibleName(q("登録済みの読み方 " + (name.empty() ? "（名前なし）" : name)));
        // A chip starts checked only after a pick or save has set picked_, and only the chip at
        // cur_.
        chip->setChecked(picked_ && static_cast<int>(i) == cur_);
        connect(chip, &QAbstractButton::clicked, this, [this, i] { pick(static_cast<int>(i)); });
        chips_row_->addWidget(chip);
        rule_chips_.push_back(chip);
    }
}

void AlertTab::pick(int index) {
    if (rules_.empty()) return;
    // Out-of-range indices are clamped, so with 3 rules pick(5) selects rule 2 and pick(-1)
    // selects rule 0.
    cur_ = std::clamp(index, 0, static_cast<int>(rules_.size()) - 1);
    picked_ = true;
    for (std::size_t i = 0; i < rule_chips_.size(); ++i)
        rule_chips_[i]->setChecked(static_cast<int>(i) == cur_);
    const intake::AltRule& rule = rules_[cur_];
    name_->setText(q(rule.name));
    // learned_ comes straight from the rule, so save works after a pick without marking any rows.
    // The pasted rows in lines_ are left as they are.
    learned_ = Reading{rule.high, rule.low, rule.match};
    // The result fields are recreated before being filled; the sample is cleared because no marked
    // lines have been replayed against this rule.
    new_result_frame(true);
    high_->setText(q(words_text(rule.high)));
    low_->setText(q(words_text(rule.low)));
    match_->setText(q(rule.match));
    sample_->clear();
    paint_mark_note(rule.match);
    set_message(q(format("「%s」の読み方を出しました。HIGH %s ／ LOW %s ／ 目印 %s", rule.name,
                         text_of(shown(words_text(rule.high))),
                         text_of(shown(words_text(rule.low))), text_of(shown(rule.match)))) +
                    QStringLiteral("\n下の欄をそのまま直すか、アラートの文を貼り付けて読み取り"
                                   "直してください。"),
                C::SUB);
}

// ---- sample lines ------------------------------------------------------------------------

void AlertTab::from_paste() {
    std::vector<std::string> raw;
    // Splitting on either "\r" or "\n" turns CRLF into an empty piece between lines, which
    // distinct_lines then drops.
    for (const QString& l : paste_->toPlainText().split(QRegularExpression("[\r\n]")))
        raw.push_back(text_of(l));
    auto lines = distinct_lines(raw);
    if (lines.empty()) {
        set_message(QStringLiteral("アラートの文を貼り付けてください（1行に1つ）。"), C::GOLD);
        return;
    }
    place(lines);
}

bool AlertTab::grabbing() const { return worker_ && worker_->busy(); }

void AlertTab::grab() {
    if (grabbing()) return;
    // The worker is created on first use and reused for later grabs; grabbing() stops a second
    // grab while one runs.
    if (!worker_) worker_ = std::make_unique<Worker>();
    // The button stays disabled until grabbed re-enables it on the window thread.
    grab_button_->setEnabled(false);
    worker_->run([this] {
        // This runs off the window thread. Only the first alert window found is read, up to
        // GRAB_ROWS rows, and the results are copied into the posted lambda rather than touching
        // widgets here.
        auto dialogs = platform::find_alert_windows();
        // When no window is found, complete stays true and texts stays empty, so grabbed tells the
        // two cases apart by `found` alone.
        bool found = !dialogs.empty(), complete = true;
        std::string why;
        std::vector<std::string> texts;
        if (found) {
            auto read = platform::read_rows(dialogs.front(), GRAB_ROWS);
            complete = read.complete;
            why = read.why;
            for (const auto& row : read.rows) texts.push_back(intake::pick_text(row));
        }
        post(this, [this, found, complete, why, texts] { grabbed(found, complete, why, texts); });
    });
}

void AlertTab::grabbed(bool found, bool complete, const std::string& why,
                       const std::vector<std::string>& texts) {
    grab_button_->setEnabled(true);
    // The checks go in order: no window (gold, with the paste route), then an incomplete read
    // (red, with its reason), then no usable lines (gold). Only after all three pass are the lines
    // placed.
    if (!found) {
        set_message(QStringLiteral("「アラート」の窓が見つかりません。\n"
                                   "この窓は、インジが合図を出した時に自動で開きます（メニューから"
                                   "は開けません）。\n"
                                   "閉じてしまった時は、アラートの文をコピーして上の欄に貼り付け、"
                                   "［この文で読み取る］を押してください。"),
                    C::GOLD);
        return;
    }
    if (!complete) {
        set_message(q(format("取り込めません … %s", why)), C::RED);
        return;
    }
    auto lines = distinct_lines(texts);
    if (lines.empty()) {
        set_message(QStringLiteral("アラート窓に行がありません。インジに合図を出させてから、もう"
                                   "一度押してください。"),
                    C::GOLD);
        return;
    }
    place(lines);
}

void AlertTab::place(const std::vector<std::string>& all) {
    lines_.clear();
    for (const auto& l : all) {
        // Only the first MAX_LINES distinct lines are kept, each with its mark cleared.
        if (static_cast<int>(lines_.size()) == MAX_LINES) break;
        lines_.push_back({l, ""});
    }
    show_rows();
    // The previous result fields and sample go, since their marks referred to the old lines.
    new_result_frame(false);
    set_message(q(format("%d行 並べました。上向きの行と下向きの行を1つずつ押してください。",
                         static_cast<int>(lines_.size()))),
                C::SUB);
}

void AlertTab::show_rows() {
    // The old chips belong to the old body that setWidget replaces, so the list is rebuilt. Index
    // i of row_chips_ always matches index i of lines_.
    row_chips_.clear();
    auto* body = new QWidget;
    body->setObjectName("alert_rows");
    body->setStyleSheet(theme::css("QWidget#alert_rows{background:%1;}", C::BG));
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(4, 4, 12, 4);
    box->setSpacing(4);
    if (lines_.empty()) {
        auto* empty = theme::label(body,
                                   QStringLiteral("上の欄にアラートの文を貼り付けて、\n"
                                                  "［この文で読み取る］を押してください。\n\n"
                                                  "例）　買いシグナル USDJPY\n"
                                                  "　　　売りシグナル USDJPY"),
                                   theme::ui(10), C::DIM);
        empty->setObjectName("rows_empty");
        empty->setAlignment(Qt::AlignCenter);
        box->addWidget(empty, 1);
    } else {
        auto* head = new QHBoxLayout;
        head->addWidget(
            theme::label(body, QStringLiteral("どちら向きのアラートか、行ごとに押してください"),
                         theme::ui(9, true), C::FG));
        head->addStretch(1);
        head->addWidget(theme::label(body, QStringLiteral("使わない行はそのままで結構です"),
                                     theme::ui(9), C::DIM));
        box->addLayout(head);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            const QString text = q(lines_[i].text);
            auto* up = new IntakeChip(body, QStringLiteral("▲ 上"), IntakeChip::mark(C::GREEN));
            auto* down = new IntakeChip(body, QStringLiteral("▼ 下"), IntakeChip::mark(C::RED));
            up->setObjectName(q(format("up_%d", static_cast<int>(i))));
            down->setObjectName(q(format("down_%d", static_cast<int>(i))));
            up->setAccessibleName(QStringLiteral("上向き ") + text);
            down->setAccessibleName(QStringLiteral("下向き ") + text);
            const int r = static_cast<int>(i);
            connect(up, &QAbstractButton::clicked, this, [this, r] { mark(r, "up"); });
            connect(down, &QAbstractButton::clicked, this, [this, r] { mark(r, "down"); });
            auto* label = theme::label(body, text, theme::ui(10), C::FG);
            label->setToolTip(text);
            // The Ignored horizontal policy stops a long alert line from widening the tab; the
            // tooltip shows the full text when it is cut off.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(up);
            row->addWidget(down);
            row->addSpacing(6);
            row->addWidget(label, 1);
            box->addLayout(row);
            row_chips_.emplace_back(up, down);
        }
        box->addStretch(1);
    }
    rows_area_->setWidget(body);  // the previous rows go with their body
}

IntakeChip* AlertTab::chip(int row, const std::string& side) const {
    if (row < 0 || row >= static_cast<int>(row_chips_.size())) return nullptr;
    // Any side other than "up" returns the down chip; rows outside the shown chips give nullptr.
    return side == "up" ? row_chips_[row].first : row_chips_[row].second;
}

void AlertTab::mark(int row, const std::string& side) {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return;
    std::string& m = lines_[row].mark;
    // Pressing the side already set clears it, and pressing the other side switches: a row marked
    // "up" becomes "" on ▲ and "down" on ▼. Both chips are then set from the mark, so at most one
    // stays checked.
    m = m == side ? "" : side;
    row_chips_[row].first->setChecked(m == "up");
    row_chips_[row].second->setChecked(m == "down");
    // A changed mark always reruns the learner (fresh = true).
    relearn(true);
}

// ---- the reading -------------------------------------------------------------------------

void AlertTab::new_result_frame(bool with_box) {
    if (result_frame_) {
        result_host_box_->removeWidget(result_frame_);
        // The old frame is hidden at once and deleted later, so it does not show in the host while
        // its deletion is pending.
        result_frame_->hide();
        result_frame_->deleteLater();
    }
    // The nulled pointers are how relearn knows to build the box again and how paint_mark_note,
    // mark_note and sample_text know there is none.
    high_ = low_ = match_ = nullptr;
    match_note_ = nullptr;
    sample_ = nullptr;
    auto* frame = new QWidget(result_host_);
    frame->setObjectName("result_frame");
    result_host_box_->addWidget(frame);
    result_frame_ = frame;
    if (with_box) build_result_box();
}

void AlertTab::build_result_box() {
    QWidget* frame = result_frame_;
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    box->addWidget(
        theme::label(frame, QStringLiteral("読み取りの結果"), theme::ui(10, true), C::FG));

    auto* words = new QHBoxLayout;
    words->setSpacing(6);
    words->addWidget(theme::label(frame, QStringLiteral("HIGHエントリー判別文字"),
                                  theme::ui(9, true), C::GREEN));
    high_ = field(frame, "high", 16);
    high_->setAccessibleName(QStringLiteral("HIGHエントリー判別文字"));
    words->addWidget(high_);
    words->addSpacing(10);
    words->addWidget(
        theme::label(frame, QStringLiteral("LOWエントリー判別文字"), theme::ui(9, true), C::RED));
    low_ = field(frame, "low", 16);
    low_->setAccessibleName(QStringLiteral("LOWエントリー判別文字"));
    words->addWidget(low_);
    words->addSpacing(10);
    words->addWidget(theme::label(frame, QStringLiteral("通貨ペア"), theme::ui(9, true), C::GOLD));
    words->addWidget(
        theme::label(frame, QStringLiteral("文の中から自動で見つけます"), theme::ui(9), C::DIM));
    words->addStretch(1);
    box->addLayout(words);

    auto* mark_row = new QHBoxLayout;
    mark_row->setSpacing(6);
    mark_row->addWidget(
        theme::label(frame, QStringLiteral("このシグナルの目印"), theme::ui(9, true), C::BLUE));
    match_ = field(frame, "mark", 16);
    match_->setAccessibleName(QStringLiteral("このシグナルの目印"));
    mark_row->addWidget(match_);
    match_note_ = theme::label(frame, QString(), theme::ui(9), C::DIM);
    match_note_->setObjectName("mark_note");
    mark_row->addWidget(match_note_, 1);
    box->addLayout(mark_row);

    box->addWidget(theme::label(
        frame,
        QStringLiteral("※ 違っていたら、上の欄を直してください（複数あるときは・で区切ります）。"),
        theme::ui(8), C::DIM));

    for (QLineEdit* f : {high_, low_, match_})
        connect(f, &QLineEdit::textEdited, this, [this] { relearn(false); });

    sample_ = new QTextEdit(frame);
    sample_->setObjectName("sample");
    sample_->setAccessibleName(QStringLiteral("読み取りの見本"));
    sample_->setReadOnly(true);
    sample_->setLineWrapMode(QTextEdit::NoWrap);
    sample_->setFont(theme::ui(10));
    sample_->setStyleSheet(theme::css("QTextEdit{background:%1;color:%2;border:1px solid %3;}",
                                      C::PANEL, C::FG, C::LINE));
    // The sample is sized to the number of lines, held between 2 and 6: with 9 lines it shows 6
    // and scrolls.
    const int n = std::clamp(static_cast<int>(lines_.size()), 2, 6);
    sample_->setFixedHeight(sample_->fontMetrics().lineSpacing() * n + 12);
    box->addWidget(sample_);
}

void AlertTab::relearn(bool fresh) {
    std::vector<std::string> ups, downs;
    for (const auto& l : lines_) {
        if (l.mark == "up") ups.push_back(l.text);
        if (l.mark == "down") downs.push_back(l.text);
    }
    // A pick, or the initial empty frame, may have left no result box; the first mark builds one
    // here.
    if (!sample_) build_result_box();
    // Both directions need at least one marked line before anything is learned or replayed; until
    // then the reading is dropped.
    if (ups.empty() || downs.empty()) {
        learned_.reset();
        sample_->clear();
        set_message(q(format("上の行と下の行を1つずつ押してください（いま 上%d行 / 下%d行）",
                             static_cast<int>(ups.size()), static_cast<int>(downs.size()))),
                    C::SUB);
        return;
    }
    bool problems = false;
    if (fresh) {
        auto l = intake::learn(ups, downs);
        high_->setText(q(words_text(l.high)));
        low_->setText(q(words_text(l.low)));
        match_->setText(q(l.match));
        // When the learner reports problems, its suggestions are cleared from the fields and its
        // problems become the message. paint is then told to keep that message instead of writing
        // its own.
        if (!l.problems.empty()) {
            problems = true;
            high_->clear();
            low_->clear();
            match_->clear();
            set_message(q(join(l.problems, "　")) +
                            QStringLiteral("\n別の行を押すか、下の欄に言葉を直接入れてください。"),
                        C::GOLD);
        }
    }
    // The fields are read back after any learner output, so learned_ always equals what the fields
    // show. HIGH and LOW are both required; the mark may be empty.
    auto high = field_words(text_of(high_->text()));
    auto low = field_words(text_of(low_->text()));
    std::string match = trim(text_of(match_->text()));
    if (!high.empty() && !low.empty())
        learned_ = Reading{high, low, match};
    else
        learned_.reset();
    paint(high, low, problems);
}

void AlertTab::paint(const std::vector<std::string>& high, const std::vector<std::string>& low,
                     bool keep_message) {
    sample_->clear();
    const std::string match = trim(text_of(match_->text()));
    intake::AltRule trial;
    trial.name = trim(text_of(name_->text()));
    // The trial rule needs a name; an empty name field is replaced by "MyIndi" only for this
    // replay, never saved.
    if (trial.name.empty()) trial.name = "MyIndi";
    if (!high.empty()) trial.high = high;
    if (!low.empty()) trial.low = low;
    trial.match = match;
    trial.duration = "15S";

    auto write = [this](const QString& text, C colour) { append(sample_, text, ink(colour)); };
    int marked = 0, correct = 0;
    // Every marked line is read with only the trial rule. It counts as correct when the resulting
    // alert contains "High" for an up line or "Low" for a down line, so a line read in the other
    // direction fails.
    for (const auto& l : lines_) {
        if (l.mark.empty()) continue;
        ++marked;
        auto t = intake::to_alert(l.text, {trial});
        const bool ok =
            t.alert && t.alert->find(l.mark == "up" ? "High" : "Low") != std::string::npos;
        if (ok) ++correct;
        QTextCharFormat sign = ink(ok ? C::GREEN : C::RED);
        sign.setFontWeight(QFont::Bold);
        append(sample_, ok ? QStringLiteral("  ○ ") : QStringLiteral("  ★ "), sign);
        write_line(l.text, high, low, match);
        write(QStringLiteral("\n"), C::FG);
        // A line that gave no alert shows the reader's reason; a line read the wrong way shows the
        // alert it produced.
        if (!ok && !t.alert) write(q("      " + t.why + "\n"), C::RED);
        if (!ok && t.alert)
            write(q(format("      逆の向きに読まれます（%s）\n", *t.alert)), C::RED);
    }
    paint_mark_note(match);
    if (keep_message) return;
    // The message goes by priority: no reading, then all lines correct but the mark empty (a
    // warning, since any indicator's alert would match), then all correct, then a count of correct
    // lines.
    if (!learned_) {
        set_message(QStringLiteral("HIGHエントリー判別文字とLOWエントリー判別文字の両方を入れてくだ"
                                   "さい。"),
                    C::GOLD);
    } else if (marked > 0 && correct == marked && match.empty()) {
        set_message(q(format("押した %d行とも読み取れました。ただし★「このシグナルの目印」が空で"
                             "す。このままだと、ほかのインジが出したアラートでもエントリーします。"
                             "インジ名など、この行にだけ入っている文字を入れてください。",
                             marked)),
                    C::GOLD);
    } else if (marked > 0 && correct == marked) {
        set_message(q(format("押した %d行とも正しく読み取れました。下の［この読み方で保存］を押して"
                             "ください。",
                             marked)),
                    C::GREEN);
    } else {
        set_message(q(format("押した %d行のうち %d行しか読み取れません。言葉を直してください。",
                             marked, correct)),
                    C::GOLD);
    }
}

void AlertTab::write_line(const std::string& line, const std::vector<std::string>& high,
                          const std::vector<std::string>& low, const std::string& match) {
    const QString text = q(line);
    std::vector<Span> spans;
    for (const auto& w : high) spans_of(text, w, C::GREEN, spans);
    for (const auto& w : low) spans_of(text, w, C::RED, spans);
    spans_of(text, match, C::BLUE, spans);
    asset_span(text, spans);
    // Spans sort by start, and at equal starts the shorter comes first.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    int at = 0;
    for (const Span& s : spans) {
        // A span starting inside the last painted one is skipped, so the earlier or shorter span
        // wins. For example, HIGH "買い" at 0–2 and mark "買いシグナル" at 0–6 paint only 0–2 in green.
        if (s.start < at) continue;
        append(sample_, text.mid(at, s.start - at), ink(C::FG));
        QTextCharFormat lit = ink(C::ONINK);
        lit.setBackground(theme::color(s.ground));
        append(sample_, text.mid(s.start, s.end - s.start), lit);
        at = s.end;
    }
    append(sample_, text.mid(at), ink(C::FG));
}

void AlertTab::paint_mark_note(const std::string& match) {
    // Without a result box there is no note to set.
    if (!match_note_) return;
    const bool empty = match.empty();
    match_note_->setText(
        empty ? QStringLiteral("★空です … どのインジのアラートでも建ててしまいます")
              : QStringLiteral("この文字が入っている行だけ、このシグナルとして扱います"));
    match_note_->setStyleSheet(
        theme::css("color:%1;background:transparent;", empty ? C::RED : C::DIM));
}

void AlertTab::set_message(const QString& text, C colour) {
    message_->setText(text);
    // The colour is kept beside the text, since the label's style sheet alone does not expose it
    // as a value.
    message_colour_ = colour;
    message_->setStyleSheet(theme::css("color:%1;background:transparent;", colour));
}

QString AlertTab::message() const { return message_->text(); }
QString AlertTab::mark_note() const { return match_note_ ? match_note_->text() : QString(); }
// Both accessors return an empty string while no result box exists.
QString AlertTab::sample_text() const { return sample_ ? sample_->toPlainText() : QString(); }

// ---- saving and deleting -----------------------------------------------------------------

void AlertTab::save() {
    const std::string name = trim(text_of(name_->text()));
    // Checks run in order: a valid name, then a reading, and only then the two stores on disk.
    if (auto why = name_problem(name)) {
        set_message(q(*why), C::GOLD);
        return;
    }
    if (!learned_) {
        set_message(QStringLiteral("先に上下の行を押してください"), C::GOLD);
        return;
    }
    // Both stores must be readable before either is written: a store that cannot be read
    // holds the user's own entries and is repaired by hand, never replaced.
    StoreRead rules_read, settings_read;
    auto stored = intake::load(intake::rules_path(), rules_read);
    auto cfgs = decision::load(decision::store_path(), settings_read);
    for (const StoreRead* read : {&rules_read, &settings_read}) {
        if (read->unreadable()) {
            set_message(
                q(read->why + "\n上書きしないよう、保存をやめました（ファイルはそのままです）。"),
                C::RED);
            return;
        }
    }
    // A rule of this name is changed in its place, keeping what this tab does not show (a
    // hand-written regex, a disabled state, its duration); a new one goes last.
    const auto same = [&](const intake::AltRule& r) { return r.name == name; };
    auto at = std::find_if(stored.begin(), stored.end(), same);
    // The index is taken before any erase; only entries after `at` are erased, so it still points
    // at this rule when cur_ is set.
    const std::size_t index = static_cast<std::size_t>(at - stored.begin());
    intake::AltRule rule;
    if (at != stored.end())
        rule = *at;
    else
        rule.duration = "15S";  // the traded duration comes from the family's settings
    rule.name = name;
    rule.high = learned_->high;
    rule.low = learned_->low;
    rule.match = learned_->match;
    if (at != stored.end()) {
        *at = rule;
        // Only the first rule of this name is kept and updated; any later duplicates are removed.
        stored.erase(std::remove_if(at + 1, stored.end(), same), stored.end());
    } else {
        stored.push_back(rule);
    }
    // If the rules store fails to save, the tab's copy of the rules and the chips stay as they
    // were.
    if (auto saved = intake::save(stored); !saved) {
        set_message(q(saved.why), C::RED);
        return;
    }
    rules_ = stored;
    cur_ = static_cast<int>(index);
    picked_ = true;
    rebuild_chips();
    // A family is added only when the settings have none under this name; an existing family is
    // left untouched.
    const bool added = !cfgs.count(name);
    if (added) {
        cfgs.emplace(name, waiting_family(decision::new_signal(name)));
        // The rules are already written at this point. Pressing save again finds the rule and
        // still no family, so it retries adding the family. on_save_ runs because the rules store
        // did change.
        if (!decision::save(cfgs)) {
            set_message(q(format("★「%s」の読み方は保存しましたが、シグナルの設定を保存できません"
                                 "でした（%s）。もう一度［この読み方で保存］を押してください。",
                                 name, path_text(decision::store_path()))),
                        C::RED);
            if (on_save_) on_save_();
            return;
        }
    }
    std::string said = format("「%s」を保存しました。BELNOX の一覧に出ます。", name);
    if (added) said += std::string("\n") + WAITING_NOTE;
    if (!rule.regex.empty())
        said +=
            "\n※ この読み方には手で書いた正規表現があり、そちらで読み取ります（そのまま残し"
            "ました）。";
    if (!rule.enabled) said += "\n※ この読み方は「使わない」になっています（そのまま残しました）。";
    set_message(q(said), C::GREEN);
    if (on_save_) on_save_();
}

decision::Record waiting_family(decision::Record record) {
    // Only "enabled" is set to false; every other field of the new family's record is kept.
    record["enabled"] = decision::Value{false};
    return record;
}

void AlertTab::remove() {
    // The rule to remove is named by the name field, not the checked chip, so a typed name that
    // matches a stored rule is removed too.
    const std::string name = trim(text_of(name_->text()));
    StoreRead read;
    auto stored = intake::load(intake::rules_path(), read);
    if (read.unreadable()) {
        set_message(
            q(read.why + "\n上書きしないよう、消すのをやめました（ファイルはそのままです）。"),
            C::RED);
        return;
    }
    const auto same = [&](const intake::AltRule& r) { return r.name == name; };
    if (name.empty() || std::none_of(stored.begin(), stored.end(), same)) {
        set_message(QStringLiteral("消す読み方を選んでください"), C::GOLD);
        return;
    }
    if (!dialogs::ask(this, q(format("「%s」の読み方を消します。よろしいですか？", name)))) return;
    // Every stored rule with this name goes, duplicates included.
    std::erase_if(stored, same);
    if (auto saved = intake::save(stored); !saved) {
        set_message(q(saved.why), C::RED);
        return;
    }
    rules_ = stored;
    // After removal nothing is picked and the reading is dropped, so save needs new marks or a new
    // pick.
    cur_ = 0;
    picked_ = false;
    name_->clear();
    learned_.reset();
    rebuild_chips();
    set_message(q(format("「%s」を消しました。", name)), C::SUB);
    if (on_save_) on_save_();
}

}  // namespace belnox::app
