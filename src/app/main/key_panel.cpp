/*
 * A collapsible panel with one row each for the practice and live API keys: a masked field, a
 * check-and-save button, a show toggle, a paste button and a state label. check_key is the hub
 * that the check and paste buttons, the context menu's clear and load_keys all go through. It
 * judges the trimmed text with key_kind, stores a key that matches its row, and then refreshes the
 * header summary and calls changed_. The fields are wired to eventFilter, so pasting strips blanks
 * and copying is refused while a key is masked.
 */
#include "app/main/key_panel.hpp"

#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "local/key_store.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace belnox::app {
using theme::C;
using theme::q;

namespace {

// Any env other than "live", including an unrecognised kind, is shown with the demo word.
const char* env_word(const std::string& env) { return env == "live" ? "本番" : "デモ"; }

// Drops every whitespace character, not only those at the ends: "ab c\n" becomes "abc", so a key
// broken by spaces or line breaks pastes as one piece.
QString without_blanks(QString text) {
    QString out;
    for (QChar c : text)
        if (!c.isSpace()) out += c;
    return out;
}

}  // namespace

KeyPanel::KeyPanel(QWidget* parent, Log log, std::filesystem::path store)
    : QWidget(parent), log_(std::move(log)), store_(std::move(store)) {
    setObjectName("key_panel");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(14, 6, 14, 6);
    box->setSpacing(4);

    auto* head = new QHBoxLayout;
    toggle_ = new QPushButton(this);
    toggle_->setObjectName("keys_toggle");
    toggle_->setFont(theme::ui(9, true));
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFlat(true);
    toggle_->setStyleSheet(
        theme::css("QPushButton{color:%1;border:0;text-align:left;padding:2px 0;}", C::FG));
    // Clicking the header flips the body's visibility, and update_header redraws the arrow to
    // match.
    connect(toggle_, &QPushButton::clicked, this, [this] { set_open(!open_); });
    summary_ = new QLabel(this);
    summary_->setObjectName("keys_summary");
    summary_->setFont(theme::ui(9));
    head->addWidget(toggle_);
    head->addSpacing(12);
    head->addWidget(summary_);
    head->addStretch(1);
    box->addLayout(head);

    body_ = new QWidget(this);
    auto* grid = new QVBoxLayout(body_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    box->addWidget(body_);
    // The rows are added before the help text, so they sit above it in body_'s layout.
    add_row("practice");
    add_row("live");
    auto* help = new QLabel(
        QStringLiteral("キーを貼り付けて「確認して保存」を押してください。両方入れておけば、"
                       "デモと本番を切り替えても入れ直しは要りません"),
        body_);
    help->setObjectName("keys_help");
    help->setFont(theme::ui(9));
    help->setWordWrap(true);
    help->setStyleSheet(theme::css("color:%1;", C::DIM));
    grid->addWidget(help);
    // This runs after both rows exist, because update_header reads the practice and live rows by
    // name.
    update_header();
}

void KeyPanel::add_row(const std::string& env) {
    const bool live = env == "live";
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* label = new QLabel(
        live ? QStringLiteral("本番口座のAPIキー") : QStringLiteral("デモ口座のAPIキー"), body_);
    label->setFont(theme::ui(9, true));
    label->setStyleSheet(theme::css("color:%1;", live ? C::RED : C::GREEN));
    // A fixed width computed from font metrics rather than from the label's own text, so both
    // rows' fields start at the same place.
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(QString(16, QChar(0x3000))) / 2 +
                         label->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 4);

    auto* field = new QLineEdit(body_);
    field->setObjectName(q("key_" + env));
    field->setAccessibleName(label->text());
    field->setEchoMode(QLineEdit::Password);
    field->setFont(theme::mono(10));
    field->setProperty("own_paste", true);
    field->setStyleSheet(
        theme::css("QLineEdit{background:%1;color:%2;border:1px solid %3;padding:3px 6px;"
                   "lineedit-password-character:9679;selection-background-color:%4;"
                   "selection-color:%5;}",
                   C::PANEL2, C::FG, C::LINE, C::GOLD, C::ONINK));
    // Routes this field's key presses and context menu to eventFilter.
    field->installEventFilter(this);

    // Each button names its row for assistive technology ("デモ口座のAPIキーを確認して保存");
    // the visible text stays short.
    auto* check = theme::plain_button(body_, QStringLiteral("確認して保存"), C::GOLD);
    check->setObjectName(q("check_" + env));
    check->setAccessibleName(label->text() + QStringLiteral("を") + check->text());
    connect(check, &QPushButton::clicked, this, [this, env] { check_key(env, false); });
    auto* show = theme::plain_button(body_, QStringLiteral("表示"), C::SUB);
    show->setObjectName(q("show_" + env));
    show->setAccessibleName(label->text() + QStringLiteral("を") + show->text());
    connect(show, &QPushButton::clicked, this, [field] {
        field->setEchoMode(field->echoMode() == QLineEdit::Normal ? QLineEdit::Password
                                                                  : QLineEdit::Normal);
    });
    auto* paste_button = theme::plain_button(body_, QStringLiteral("貼り付け"), C::SUB);
    paste_button->setObjectName(q("paste_" + env));
    paste_button->setAccessibleName(label->text() + QStringLiteral("を") + paste_button->text());
    // Pasting checks at once with the same call the check button makes, so a pasted key is judged
    // and stored without a second click.
    connect(paste_button, &QPushButton::clicked, this, [this, env, field] {
        field->setFocus();
        paste(env);
        check_key(env, false);
    });
    auto* state = new QLabel(QStringLiteral("未入力"), body_);
    state->setObjectName(q("key_state_" + env));
    state->setFont(theme::ui(9, true));
    state->setStyleSheet(theme::css("color:%1;", C::DIM));
    state->setMinimumWidth(state->fontMetrics().horizontalAdvance(QString(11, QChar(0x3000))));

    row->addWidget(label);
    row->addWidget(field, 1);
    row->addWidget(check);
    row->addWidget(show);
    row->addWidget(paste_button);
    row->addWidget(state);
    static_cast<QVBoxLayout*>(body_->layout())->addLayout(row);
    // The row is recorded only after its widgets exist; check_key, paste and eventFilter find a
    // field only through rows_.
    rows_[env] = Row{field, state, {}, false};
}

void KeyPanel::set_open(bool open) {
    open_ = open;
    body_->setVisible(open);
    update_header();
}

void KeyPanel::update_header() {
    // Only the passed flags drive the header: for example, practice passed and live not gives "デモ
    // のみ登録済み" in gold.
    const bool practice = rows_["practice"].passed, live = rows_["live"].passed;
    const QString arrow = open_ ? QStringLiteral("▼  ") : QStringLiteral("▶  ");
    toggle_->setText(arrow + (practice && live ? QStringLiteral("APIキー")
                                               : QStringLiteral("APIキーを入力する")));
    std::vector<std::string> unsaved;
    for (const auto& [env, row] : rows_)
        if (row.save_failed) unsaved.push_back(env_word(env));
    // A failed save outranks every other state, so the red warning is never covered by a
    // "registered" message.
    if (!unsaved.empty()) {
        summary_->setText(
            q(format("★保存できません（%s のキーは次の起動で読めません）", join(unsaved, "・"))));
        summary_->setStyleSheet(theme::css("color:%1;", C::RED));
    } else if (practice && live) {
        summary_->setText(QStringLiteral("デモ・本番とも登録済み"));
        summary_->setStyleSheet(theme::css("color:%1;", C::GREEN));
    } else if (practice || live) {
        summary_->setText(
            q(format("%s のみ登録済み（もう一方は未登録）", practice ? "デモ" : "本番")));
        summary_->setStyleSheet(theme::css("color:%1;", C::GOLD));
    } else {
        summary_->setText(QStringLiteral("ここに theoption の API キーを貼り付けてください"));
        summary_->setStyleSheet(theme::css("color:%1;", C::GOLD));
    }
}

// Resets passed and save_failed before judging, so each call reflects only the current text;
// checked keeps the trimmed text that was judged. Returns whether the text is a key of this row's
// own kind.
bool KeyPanel::check_key(const std::string& env, bool quiet, bool save) {
    Row& row = rows_.at(env);
    const std::string text = row.field->text().trimmed().toStdString();
    row.checked = text;
    row.passed = false;
    auto set_state = [&](const QString& s, C c) {
        row.state->setText(s);
        row.state->setStyleSheet(theme::css("color:%1;", c));
        row.state->setAccessibleName(s);
    };
    row.save_failed = false;
    if (text.empty()) {
        set_state(QStringLiteral("未入力"), C::DIM);
        // Emptying the field and asking to save it is how a stored key is removed: never
        // without asking, and the log says which account's key went.
        if (save && !quiet && !remove_stored(env)) {
            row.field->setText(q(stored_key(env)));  // kept: the field shows it again
            // Re-checks quietly and without saving, so the restored key is judged again; because
            // save is false, this branch cannot recurse a second time.
            return check_key(env, true, false);
        }
    } else {
        auto kind = local::keys::key_kind(text);
        if (kind.kind == "unknown") {
            set_state(QStringLiteral("★読み取れません"), C::RED);
        } else if (kind.kind != env) {
            set_state(q(format("★%s のキーです", env_word(kind.kind))), C::RED);
            log_(format("★%s の欄に入れたキーは %s のものです。入れ替えてください。", env_word(env),
                        env_word(kind.kind)));
        } else {
            row.passed = true;
            set_state(QStringLiteral("○ 確認しました"), env == "live" ? C::GOLD : C::GREEN);
            // quiet only silences the success log line; store logs a caught failure either way.
            if (save && !store({{env, text}}, quiet)) {
                // The key works for now, but the next start would not find it.
                row.save_failed = true;
                set_state(QStringLiteral("★保存できません"), C::RED);
            }
        }
    }
    update_header();
    // changed_ fires after every check, passed or not, once the header is up to date.
    if (changed_) changed_();
    return row.passed;
}

// Any std::exception from save_keys becomes false, with its text in the log; quiet suppresses only
// the success line.
bool KeyPanel::store(const std::map<std::string, std::string>& keys, bool quiet) {
    try {
        local::keys::save_keys(keys, std::nullopt, store_);
        if (!quiet) log_("キーを保存しました（このパソコンでだけ読める形に暗号化しています）");
        return true;
    } catch (const std::exception& e) {
        log_(std::string("★キーを保存できません: ") + e.what());
        return false;
    }
}

// Reads the store afresh on each call; a missing entry gives an empty string, and read is filled
// but not consulted here.
std::string KeyPanel::stored_key(const std::string& env) const {
    StoreRead read;
    auto [keys, settings] = local::keys::load_keys(store_, &read);
    auto it = keys.find(env);
    return it == keys.end() ? std::string() : it->second;
}

// Returns false only when the user declines the dialog. With nothing stored there is nothing to
// ask, so it returns true. A failed write is logged by store and still returns true.
bool KeyPanel::remove_stored(const std::string& env) {
    if (stored_key(env).empty()) return true;
    const std::string account = env == "live" ? "本番口座" : "デモ口座";
    if (!dialogs::ask(this, q(format("%sのAPIキーを消します。よろしいですか？", account))))
        return false;
    if (store({{env, ""}}, true)) log_(format("%sのAPIキーを消しました", account));
    return true;
}

void KeyPanel::load_keys() {
    StoreRead read;
    auto [keys, settings] = local::keys::load_keys(store_, &read);
    if (read.unreadable()) log_(read.why);
    // Every field first, then the checks, so no check runs before both fields are filled.
    for (auto& [env, row] : rows_) row.field->setText(q(keys[env]));
    for (auto& [env, row] : rows_)
        if (!row.field->text().isEmpty()) check_key(env, true, false);
    // The panel folds away only when both loaded keys pass.
    if (passed("practice") && passed("live")) set_open(false);
}

void KeyPanel::paste(const std::string& env) {
    QLineEdit* field = rows_.at(env).field;
    QString text = without_blanks(QApplication::clipboard()->text());
    // An empty or all-blank clipboard leaves the field and its selection as they were.
    if (text.isEmpty()) return;
    field->insert(text);  // replaces the selection
}

void KeyPanel::clear(const std::string& env) {
    rows_.at(env).field->clear();
    // Runs the same check as the button, now on the empty field.
    check_key(env, false);
}

bool KeyPanel::eventFilter(QObject* watched, QEvent* event) {
    std::string env;
    for (auto& [e, row] : rows_)
        if (row.field == watched) env = e;
    // Only the key fields are handled; events for anything else pass through untouched.
    if (env.empty()) return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        // The paste shortcut is taken over, so pasted text goes through paste's blank stripping.
        if (theme::is_paste_key(key)) {
            paste(env);
            return true;
        }
        // A key leaves the field only when it is shown.
        if (ctrl && (key->key() == Qt::Key_C || key->key() == Qt::Key_X) &&
            rows_[env].field->echoMode() != QLineEdit::Normal)
            return true;
    } else if (event->type() == QEvent::ContextMenu) {
        auto* field = rows_[env].field;
        field->setFocus(Qt::MouseFocusReason);
        QMenu menu(field);
        menu.setStyleSheet(theme::menu_sheet());
        menu.addAction(QStringLiteral("貼り付け"), [this, env] { paste(env); });
        menu.addAction(QStringLiteral("全部消す"), [this, env] { clear(env); });
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Returning true after showing this menu keeps the field's default menu from opening as
        // well.
        return true;
    }
    return false;
}

}  // namespace belnox::app
