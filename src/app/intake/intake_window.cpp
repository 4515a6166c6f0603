/*
 * Builds the intake window with its three tabs and the add window that opens it. The intake window
 * shows the reader indicator's install steps, the alert tab holding the saved rules, and the file
 * way's notes. Its reader tab copies the bundled indicator source to a chosen place or into a
 * found MT4 terminal. The add window picks a way from cards, and for the reader and file ways it
 * checks the name, reloads the settings store, adds a family record and saves it before calling
 * back. The reader way then opens the intake window on its reader tab with a note. open_window
 * reuses a visible intake window so two never edit the rules at once.
 */
#include "app/intake/intake_window.hpp"

#include "app/intake/alert_tab.hpp"
#include "app/intake/intake_chips.hpp"
#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"
#include "intake/mt4.hpp"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace belnox::app {
namespace fs = std::filesystem;
using theme::C;
using theme::q;

namespace {

// The PANEL band at the top of both windows: a title and a line under it.
QWidget* header(QWidget* parent, const char* name, const QString& title, const QString& sub) {
    auto* head = new QWidget(parent);
    head->setObjectName(name);
    head->setAttribute(Qt::WA_StyledBackground);
    // arg(name, "%1") writes the object name into %1 and turns %2 into %1, so theme::css can fill
    // that slot with the colour. The #name selector keeps the ground off child widgets.
    head->setStyleSheet(
        theme::css(QString("QWidget#%1{background:%2;}").arg(name, "%1"), C::PANEL));
    auto* box = new QVBoxLayout(head);
    box->setContentsMargins(24, 12, 24, 12);
    box->setSpacing(2);
    box->addWidget(theme::label(head, title, theme::ui(15, true), C::FG));
    box->addWidget(theme::label(head, sub, theme::ui(9), C::SUB));
    return head;
}

QWidget* line(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(1);
    w->setAttribute(Qt::WA_StyledBackground);
    // A 1 px rule in the LINE colour, used under each window's header band.
    w->setStyleSheet(theme::css("background:%1;", C::LINE));
    return w;
}

// A page of the notebook: BG ground and the usual margins.
QWidget* page(QWidget* parent, const char* name, QVBoxLayout*& box) {
    auto* p = new QWidget(parent);
    p->setObjectName(name);
    p->setAttribute(Qt::WA_StyledBackground);
    p->setStyleSheet(theme::css(QString("QWidget#%1{background:%2;}").arg(name, "%1"), C::BG));
    // The layout comes back through `box`, so callers can fill the page right away.
    box = new QVBoxLayout(p);
    box->setContentsMargins(24, 18, 24, 16);
    box->setSpacing(8);
    return p;
}

QWidget* panel(QWidget* parent, const char* name) {
    auto* p = new QWidget(parent);
    p->setObjectName(name);
    p->setAttribute(Qt::WA_StyledBackground);
    p->setStyleSheet(
        theme::css(QString("QWidget#%1{background:%2;border:1px solid %3;}").arg(name, "%1", "%2"),
                   C::PANEL, C::LINE));
    return p;
}

QPushButton* gold_button(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFont(theme::ui(10, true));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(theme::gold_button_sheet(6, 18));
    return b;
}

// Escaped so that any "<" or "&" in the text shows as text inside the HTML built below.
QString html(const std::string& text) { return q(text).toHtmlEscaped(); }

QString coloured(const std::string& text, C colour, bool bold = false) {
    return QString("<span style=\"color:%1;%2\">%3</span>")
        .arg(theme::hex(colour), bold ? "font-weight:bold;" : "", html(text));
}

// The steps of the reader tab, numbers in gold.
QString reader_steps() {
    const std::array<const char*, 5> steps = {
        "上の「ダウンロード」を押して、ファイルを保存します。",
        "MT4 のメニューから［ファイル］→［データフォルダを開く］→ MQL4 → Indicators を開き、"
        "保存したファイルを入れます。",
        "MT4 を再起動します。MT4 は起動する時に、入れたファイル（.mq4）を自分で組み立てて"
        "（コンパイルして）、ナビゲーターに出します。",
        "合図を出したいインジが表示されているチャートに、BELNOX_Reader をドラッグします。",
        "出てきた画面で、下の4つを入れます。"};
    const std::array<std::pair<const char*, const char*>, 4> inputs = {{
        {"シグナル名",
         "お好きな名前で結構です。BELNOX の一覧にこの名前で出ます（半角の英字・数字・"
         "「_」で入れてください）"},
        {"対象インジ名", "合図を出したいインジのファイル名（.ex4 を除いたもの）"},
        {"上（買い）の矢印が入る番号 / 下（売り）の矢印が入る番号",
         "MT4 のデータウィンドウ（Ctrl+D）で、左から 0, 1, 2 … と数えます"},
        {"監視する通貨ペア",
         "空ならそのチャートの通貨ペアだけ。カンマ区切りで書くと、1つのチャート"
         "から複数の通貨を見られます"},
    }};
    QString out;
    // Numbers start at 1, each in bold gold, followed by two non-breaking spaces and the step.
    for (std::size_t i = 0; i < steps.size(); ++i)
        out += coloured(std::to_string(i + 1), C::GOLD, true) + "&nbsp;&nbsp;" +
               coloured(steps[i], C::FG) + "<br><br>";
    for (const auto& [name, explanation] : inputs)
        out += coloured("・", C::FG) + coloured(name, C::GOLD, true) + "<br>" +
               "&nbsp;&nbsp;&nbsp;&nbsp;" + coloured(explanation, C::SUB) + "<br><br>";
    out +=
        coloured("入れると、チャートの左上に「◯◯ のシグナルを △△ として監視中」と出ます。", C::FG);
    return out;
}

// For makers of indicators: where and how to write a signal file.
QString file_format() {
    return QStringLiteral(
        "端末共通フォルダの KAVO_API に、1件1ファイルで置いてください。\n"
        "  %APPDATA%\\MetaQuotes\\Terminal\\Common\\Files\\KAVO_API\n"
        "MQL4 からは FileOpen(..., FILE_COMMON) で書けます。\n"
        "\n"
        "ファイル名  sig_<GMT秒>_<ChartID>_<連番>.txt\n"
        "\n"
        "中身（2行・ANSI）\n"
        "  1792537314\n"
        "  Kestrel:USDJPY High 15sec\n"
        "\n"
        "1行目 … シグナルが出た時刻（1970年からの秒・GMT）\n"
        "2行目 … シグナル名 : 銘柄 向き 判定時間\n"
        "向き … High / Low\n"
        "判定時間 … 15sec / 30sec / 1min / 3min / 5min / 15min のどれかを必ず書いてください\n"
        "  （BELNOX のシグナル設定で満期を決めてある時は、その満期で取引します）\n"
        "シグナル名 … 半角の英字・数字・_ だけ\n"
        "\n"
        "読み終えたファイルは BELNOX が done フォルダへ移します。");
}

fs::path start_folder() {
    std::error_code ec;
    fs::path home = text_path(QDir::homePath().toStdString());
    fs::path desktop = home / "Desktop";
    // A failing directory check sets ec instead of throwing, so the start folder falls back to
    // home.
    return fs::is_directory(desktop, ec) ? desktop : home;
}

std::optional<fs::path> ask_save_dialog(QWidget* parent, const fs::path& suggested) {
    QFileDialog dialog(parent, QStringLiteral("読み取りインジの保存先"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(q(path_text(suggested.parent_path())));
    dialog.selectFile(q(path_text(suggested.filename())));
    // A name typed without an extension gets ".mq4" added.
    dialog.setDefaultSuffix(QStringLiteral("mq4"));
    dialog.setNameFilters(
        {QStringLiteral("MT4 インジケーター (*.mq4)"), QStringLiteral("すべて (*.*)")});
    // Cancel, or an accept with no file, gives nullopt; the caller then does nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return text_path(dialog.selectedFiles().front().toStdString());
}

const char* const AFTER_COPY =
    "MT4 を再起動してください（起動する時に MT4 がこのファイルを組み立てて、ナビゲーターに"
    "出します）。";

}  // namespace

fs::path reader_path() { return folders::res({"mql4", std::string(intake::mt4::READER_SOURCE)}); }

std::optional<std::string> copy_reader(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An existing file at the destination is replaced, so installing again updates it.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        // The copy takes the source's modification time; the same ec carries any error from these
        // two calls.
        auto stamp = fs::last_write_time(from, ec);
        if (!ec) fs::last_write_time(to, stamp, ec);
    }
    // The system's error text is returned for the user's warning; nullopt means the copy
    // succeeded.
    if (ec) return ec.message();
    return std::nullopt;
}

// ---- the intake window -------------------------------------------------------------------

IntakeWindow::IntakeWindow(QWidget* parent, std::function<void()> on_save)
    : QWidget(parent, Qt::Window), on_save_(std::move(on_save)), ask_save_(ask_save_dialog) {
    setObjectName("intake_window");
    // Closing deletes the window, so each open_window after a close builds a fresh one with
    // freshly loaded rules.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::css("QWidget#intake_window{background:%1;}", C::BG));
    setWindowTitle(QStringLiteral("シグナルの受け取り方"));
    dialogs::fit_to_screen(this, {980, 790});

    StoreRead read;
    // The rules are read once here and moved into the alert tab, which owns them from then on.
    auto rules = intake::load(intake::rules_path(), read);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(header(this, "intake_head", QStringLiteral("シグナルの受け取り方"),
                          QStringLiteral("シグナルをどうやって受け取るかを決めます")));
    box->addWidget(line(this));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->setFont(theme::ui(10));
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setDrawBase(false);
    // The order the tabs are added fixes the indices select(int) sets; show_added relies on the
    // reader tab being index 0.
    tabs_->addTab(build_reader_tab(), QStringLiteral("  ① 読み取りインジを入れる  "));
    // The wrapper checks on_save_ each time, so an empty callback is never called.
    alert_ = new AlertTab(tabs_, std::move(rules), [this] {
        if (on_save_) on_save_();
    });
    tabs_->addTab(alert_, QStringLiteral("  ② アラート窓から読み取る  "));
    tabs_->addTab(build_file_tab(), QStringLiteral("  ③ ファイルで受け取る  "));
    box->addWidget(tabs_, 1);
    // This comes after the alert tab exists because the failure is shown on its message line.
    if (read.unreadable()) alert_->set_message(q(read.why), C::RED);
}

const std::vector<intake::AltRule>& IntakeWindow::rules() const { return alert_->rules(); }

QWidget* IntakeWindow::build_reader_tab() {
    QVBoxLayout* box = nullptr;
    QWidget* tab = page(tabs_, "reader_tab", box);
    box->addWidget(
        theme::label(tab, QStringLiteral("読み取りインジを入れる"), theme::ui(14, true), C::FG));
    box->addWidget(
        theme::wrapped(tab,
                       QStringLiteral("お使いのインジの矢印を直接読んで、BELNOX へ渡す小さなイ"
                                      "ンジケーターです。アラート窓を開けておく必要がなく、取"
                                      "りこぼしも起きません。"),
                       theme::ui(9), C::SUB));

    // Hidden until show_added fills it with the added name.
    reader_note_ = theme::wrapped(tab, QString(), theme::ui(10, true), C::GREEN);
    reader_note_->setObjectName("reader_note");
    reader_note_->hide();
    box->addWidget(reader_note_);

    QWidget* file = panel(tab, "reader_file");
    auto* row = new QHBoxLayout(file);
    row->setContentsMargins(16, 12, 16, 12);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(
        theme::label(file, q(intake::mt4::READER_SOURCE), theme::mono(12, true), C::GOLD));
    names->addWidget(theme::label(file,
                                  QStringLiteral("MT4 に入れるファイルです（MQL4 の元のファイル。"
                                                 "MT4 が起動する時に自分で組み立てます）"),
                                  theme::ui(9), C::SUB));
    row->addLayout(names, 1);
    auto* download = gold_button(file, QStringLiteral("ダウンロード"), "download");
    connect(download, &QPushButton::clicked, this, [this] { export_reader(); });
    row->addWidget(download);
    // The install button is offered only if terminals were found when the tab was built;
    // install_reader lists them again when pressed.
    if (!intake::mt4::list_terminals().empty()) {
        install_ = theme::plain_button(file, QStringLiteral("MT4 を選んで入れる"), C::GOLD, true);
        install_->setObjectName("install");
        connect(install_, &QPushButton::clicked, this, [this] { install_reader(); });
        row->addWidget(install_);
    }
    box->addWidget(file);

    box->addSpacing(6);
    box->addWidget(theme::label(tab, QStringLiteral("入れかた"), theme::ui(12, true), C::FG));
    auto* steps = new QTextBrowser(tab);
    steps->setObjectName("reader_steps");
    steps->setFont(theme::ui(10));
    steps->setStyleSheet(theme::css("QTextBrowser{background:%1;border:1px solid %2;padding:8px;}",
                                    C::SUNK, C::LINE));
    steps->setHtml(reader_steps());
    box->addWidget(steps, 1);
    return tab;
}

QWidget* IntakeWindow::build_file_tab() {
    QVBoxLayout* box = nullptr;
    QWidget* tab = page(tabs_, "file_tab", box);
    box->addWidget(
        theme::label(tab, QStringLiteral("ファイルで受け取る"), theme::ui(14, true), C::FG));
    box->addWidget(theme::label(tab,
                                QStringLiteral("BELNOX に対応したシグナル専用の受け取り方です。"),
                                theme::ui(9), C::SUB));

    QWidget* note = panel(tab, "file_panel");
    auto* inner = new QVBoxLayout(note);
    inner->setContentsMargins(16, 12, 16, 12);
    inner->setSpacing(6);
    inner->addWidget(theme::label(note, QStringLiteral("お客様の設定は要りません"),
                                  theme::ui(11, true), C::GREEN));
    inner->addWidget(
        theme::wrapped(note,
                       QStringLiteral("お使いのシグナル側で「BELNOX 連携」を 入 にしていた"
                                      "だくと、BELNOX が自動で受け取ります。\n入れかたは、"
                                      "そのシグナルの取扱説明書をご覧ください。\n\nここで置"
                                      "き場やファイルを触っていただく必要はありません。"),
                       theme::ui(10), C::FG));
    box->addWidget(note);
    box->addSpacing(6);
    box->addWidget(
        theme::label(tab, QStringLiteral("名前を合わせてください"), theme::ui(11, true), C::FG));
    box->addWidget(
        theme::wrapped(tab,
                       QStringLiteral("シグナル側で決めた名前と、BELNOX の一覧に出す名前を同じ"
                                      "にしてください。違うと受け取れません。"),
                       theme::ui(10), C::SUB));
    box->addSpacing(6);

    const QString closed = QStringLiteral("▸ インジケーターを作る方へ（ファイルの形）");
    const QString open = QStringLiteral("▾ インジケーターを作る方へ（ファイルの形）");
    auto* toggle = new QPushButton(closed, tab);
    toggle->setObjectName("format_toggle");
    toggle->setFlat(true);
    toggle->setCheckable(true);
    toggle->setFont(theme::ui(10));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setStyleSheet(
        theme::css("QPushButton{background:transparent;color:%1;border:0;"
                   "text-align:left;padding:4px 0;}QPushButton:hover{color:%2;}",
                   C::SUB, C::GOLD));
    auto* format_text = new QPlainTextEdit(tab);
    format_text->setObjectName("format_text");
    format_text->setReadOnly(true);
    format_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    format_text->setFont(theme::mono(10));
    format_text->setStyleSheet(
        theme::css("QPlainTextEdit{background:%1;color:%2;border:1px solid %3;padding:6px;}",
                   C::SUNK, C::FG, C::LINE));
    format_text->setPlainText(file_format());
    format_text->hide();
    // The two labels are captured by value, so the lambda does not depend on this function's
    // locals once it returns.
    connect(toggle, &QPushButton::toggled, this, [toggle, format_text, closed, open](bool shown) {
        toggle->setText(shown ? open : closed);
        format_text->setVisible(shown);
    });
    box->addWidget(toggle, 0, Qt::AlignLeft);
    box->addWidget(format_text, 1);
    box->addStretch(0);
    return tab;
}

bool IntakeWindow::select(const QString& name) {
    // Names are compared with the TABS entries in order; the matching position becomes the tab
    // index.
    for (std::size_t i = 0; i < TABS.size(); ++i)
        if (name == q(TABS[i])) return select(static_cast<int>(i));
    // An unknown name is only logged and leaves the current tab as it is.
    qWarning().noquote() << q(format("★どの画面か分かりません … %r", name.toStdString()));
    return false;
}

bool IntakeWindow::select(int index) {
    // Any index outside TABS is refused with the same warning, and nothing changes.
    if (index < 0 || index >= static_cast<int>(TABS.size())) {
        qWarning().noquote() << q(format("★どの画面か分かりません … %r", std::to_string(index)));
        return false;
    }
    tabs_->setCurrentIndex(index);
    return true;
}

void IntakeWindow::show_added(const std::string& name) {
    // The name appears twice: once as the list entry and once as what goes into the reader's
    // signal-name input. WAITING_NOTE follows because the reader way adds its family disabled.
    reader_note_->setText(q(format("「%s」を BELNOX の一覧に足しました。読み取りインジの「シグナル"
                                   "名」には %s と入れてください。\n",
                                   name, name) +
                            WAITING_NOTE));
    reader_note_->show();
    select(0);
}

void IntakeWindow::export_reader() {
    const fs::path from = reader_path();
    std::error_code ec;
    // The bundled source is checked before the dialog opens, so the user is never asked for a
    // destination that cannot be filled.
    if (!fs::is_regular_file(from, ec)) {
        dialogs::warn(this, q(format("元のファイルがありません … %s", path_text(from))));
        return;
    }
    // The suggestion is the Desktop, or home, plus the source's own file name.
    auto to = ask_save_(this, start_folder() / std::string(intake::mt4::READER_SOURCE));
    if (!to) return;
    if (auto why = copy_reader(from, *to)) {
        dialogs::warn(this, q(format("保存できません … %s", *why)));
        return;
    }
    dialogs::inform(this, q("保存しました。\n\n" + path_text(*to) +
                            "\n\nMT4 の［ファイル］→［データフォルダを開く］→ MQL4 → Indicators に"
                            "入れてから、" +
                            AFTER_COPY));
}

void IntakeWindow::install_reader() {
    // Listed again here rather than taken from when the tab was built.
    const auto terminals = intake::mt4::list_terminals();
    if (terminals.empty()) {
        dialogs::warn(this, QStringLiteral("MT4 が見つかりません。"));
        return;
    }
    const fs::path from = reader_path();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
        dialogs::warn(this, QStringLiteral("元のファイルがありません。"));
        return;
    }
    // A modal dialog on the stack: exec() below blocks, so the lambdas' reference to chooser stays
    // valid while any button can fire.
    QDialog chooser(this);
    chooser.setObjectName("chooser");
    chooser.setWindowTitle(QStringLiteral("どの MT4 に入れますか"));
    chooser.setModal(true);
    chooser.setMinimumWidth(420);
    chooser.setStyleSheet(theme::css("QDialog#chooser{background:%1;}", C::BG));
    auto* box = new QVBoxLayout(&chooser);
    box->setContentsMargins(20, 16, 20, 16);
    box->setSpacing(8);
    box->addWidget(theme::label(&chooser, QStringLiteral("入れる MT4 を選んでください"),
                                theme::ui(12, true), C::FG));
    box->addWidget(
        theme::label(&chooser,
                     QStringLiteral("入れたあと、MT4 を再起動してください（MT4 が起動する"
                                    "時に組み立てます）。"),
                     theme::ui(9), C::SUB));
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        const auto& t = terminals[i];
        auto* b = theme::plain_button(&chooser, q(t.name), C::FG, true);
        b->setObjectName(q(format("terminal_%d", static_cast<int>(i))));
        b->setMinimumHeight(34);
        // The terminal is copied into the lambda. A failed copy warns and leaves the chooser open
        // so another terminal can be tried; success closes it first, then reports on the intake
        // window.
        connect(b, &QPushButton::clicked, &chooser, [this, &chooser, t, from] {
            if (auto why =
                    copy_reader(from, t.indicators / std::string(intake::mt4::READER_SOURCE))) {
                dialogs::warn(&chooser, q(format("入れられません … %s", *why)));
                return;
            }
            chooser.accept();
            dialogs::inform(this, q(format("「%s」に入れました。\n\n", t.name) + AFTER_COPY));
        });
        box->addWidget(b);
    }
    auto* cancel = theme::plain_button(&chooser, QStringLiteral("やめる"), C::SUB);
    cancel->setObjectName("cancel");
    connect(cancel, &QPushButton::clicked, &chooser, &QDialog::reject);
    box->addWidget(cancel, 0, Qt::AlignRight);
    chooser.exec();
}

IntakeWindow* open_window(QWidget* parent, std::function<void()> on_save,
                          std::optional<QString> tab, std::optional<std::string> rule) {
    // One intake window per main window: a second one would show rules the first has
    // already changed.
    IntakeWindow* window = nullptr;
    // Only visible IntakeWindow children of parent count; with no parent a new window is always
    // built.
    if (parent)
        for (QObject* child : parent->children())
            if (auto* open = dynamic_cast<IntakeWindow*>(child); open && open->isVisible())
                window = open;
    // When an open window is reused, the on_save given here is dropped and the window keeps the
    // callback it was built with.
    if (!window) window = new IntakeWindow(parent, std::move(on_save));
    if (tab) window->select(*tab);
    if (rule) {
        const auto& rules = window->rules();
        // The first rule with that name is brought back; no match leaves the alert tab as it was.
        for (std::size_t i = 0; i < rules.size(); ++i)
            if (rules[i].name == *rule) {
                window->alert_tab()->pick(static_cast<int>(i));
                break;
            }
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

IntakeWay intake_of(const std::string& name, const fs::path& rules_file) {
    StoreRead read;
    // The result of read is not looked at: whatever load returns is searched, and a name with no
    // rule counts as the other ways.
    for (const auto& rule : intake::load(rules_file, read))
        if (rule.name == name) return {"alert", "アラート窓から読み取る"};
    return {"other", "読み取りインジ／ファイルから受け取る"};
}

// ---- the add window ----------------------------------------------------------------------

AddWindow::AddWindow(QWidget* parent, decision::Signals cfgs, OnAdd on_add)
    : QDialog(parent), cfgs_(std::move(cfgs)), on_add_(std::move(on_add)) {
    setObjectName("add_window");
    // Both deleted on close and modal, so the callbacks copied in go() must outlive this object.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setWindowTitle(QStringLiteral("シグナルを足す"));
    setStyleSheet(theme::css("QDialog#add_window{background:%1;}", C::BG));
    dialogs::fit_to_screen(this, {760, 560});

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(header(this, "add_head", QStringLiteral("シグナルを足す"),
                          QStringLiteral("どうやって受け取るかを選んでください")));
    box->addWidget(line(this));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 16, 24, 16);
    body->setSpacing(10);
    const std::array<std::pair<const char*, const char*>, 3> texts = {{
        {"読み取りインジを入れる（おすすめ）",
         "お使いのインジケーターの値を直接読んで、合図を書き出す専用のインジケーターを MT4 に入れ"
         "ます。\nアラート窓を開けておく必要がなく、文面も関係ありません。取りこぼしも起きません"
         "。"},
        {"アラート窓から読み取る",
         "MT4 のアラート窓に出た文を読み取ります。\nインジケーターを足せない場合の方法です。"},
        {"ファイルで受け取る（提携シグナル専用）",
         "★ BELNOX 提携シグナル向けの方法です。\n提携シグナル以外はこれを選ばないでください。通常"
         "は上の2つのどちらかを使います。"},
    }};
    // WAYS and texts are paired by position, so WAYS must keep the same order and have no more
    // entries than texts.
    for (std::size_t i = 0; i < WAYS.size(); ++i) {
        const std::string way(WAYS[i]);
        auto* card = new WayCard(this, q(texts[i].first), q(texts[i].second));
        card->setObjectName(q("way_" + way));
        connect(card, &QAbstractButton::clicked, this, [this, way] { choose(way); });
        body->addWidget(card);
        cards_[way] = card;
    }

    name_row_ = new QWidget(this);
    auto* name_box = new QHBoxLayout(name_row_);
    name_box->setContentsMargins(0, 4, 0, 0);
    name_box->addWidget(
        theme::label(name_row_, QStringLiteral("シグナル名"), theme::ui(10, true), C::FG));
    name_ = new QLineEdit(name_row_);
    name_->setObjectName("add_name");
    name_->setAccessibleName(QStringLiteral("シグナル名"));
    name_->setFont(theme::ui(10));
    // Wide enough for 24 digit widths plus padding, whatever the font.
    name_->setFixedWidth(name_->fontMetrics().horizontalAdvance(QString(24, QChar('0'))) + 14);
    name_->setStyleSheet(
        theme::css("QLineEdit{background:%1;color:%2;border:1px solid %3;"
                   "padding:3px 5px;}QLineEdit:focus{border:1px solid %4;}",
                   C::PANEL2, C::FG, C::LINE, C::GOLD));
    name_box->addWidget(name_);
    name_box->addStretch(1);
    body->addWidget(name_row_);

    hint_ = theme::wrapped(this, QString(), theme::ui(9), C::SUB);
    hint_->setObjectName("add_hint");
    body->addWidget(hint_);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = theme::plain_button(this, QStringLiteral("やめる"), C::SUB);
    cancel->setObjectName("add_cancel");
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    main_ = gold_button(this, QString(), "add_go");
    main_->setDefault(true);
    main_->setFont(theme::ui(11, true));
    connect(main_, &QPushButton::clicked, this, [this] { go(); });
    buttons->addWidget(cancel);
    buttons->addWidget(main_);
    body->addLayout(buttons);
    box->addLayout(body, 1);

    // Chosen at the end so one card is checked and the name row, button text and hint all match it
    // before the first show.
    choose("reader");
}

void AddWindow::choose(const std::string& way) {
    // A way with no card is ignored, and the previous choice stands.
    if (!cards_.count(way)) return;
    way_ = way;
    cards_.at(way)->setChecked(true);
    const bool file = way == "file";
    // The reader writes the name it is given: the family of that name is added here first,
    // or its files would be left alone by every run.
    const bool named = file || way == "reader";
    name_row_->setVisible(named);
    main_->setText(file ? QStringLiteral("この名前で足す") : QStringLiteral("進む"));
    if (way == "reader")
        hint_->setText(
            QStringLiteral("読み取りインジの「シグナル名」に入れる名前です。BELNOX の一覧にこの"
                           "名前で出ます。足したあと、読み取りインジの入れ方と設定の画面に進み"
                           "ます。"));
    else if (way == "alert")
        hint_->setText(
            QStringLiteral("アラート文の読み方を登録する画面に進みます。名前はそこで決"
                           "めます。"));
    else
        hint_->setText(
            QStringLiteral("シグナル側で決めた名前を入れてください。名前は合図の文の"
                           "「:」より前の部分です（例 Kestrel:USDJPY High 15sec なら "
                           "Kestrel）。"));
    if (named) name_->setFocus();
}

void AddWindow::go() {
    if (way_ == "alert") {
        QWidget* host = parentWidget();
        // Host and callback are copied to locals because this window is deleted after close(),
        // while the new window's callback outlives it.
        OnAdd on_add = on_add_;
        close();
        open_window(
            host,
            [on_add] {
                if (on_add) on_add(std::nullopt);
            },
            QStringLiteral("alert"));
        return;
    }
    // The name is trimmed first, so surrounding spaces never reach the check or the store.
    const std::string name = trim(name_->text().toStdString());
    if (auto why = name_problem(name, FROM_FILE)) {
        // name_problem returns its reason without the closing "。", which is added here.
        dialogs::warn(this, q(*why + "。"));
        return;
    }
    StoreRead read;
    // The settings file is reloaded from disk rather than trusted from cfgs_, so the save below
    // writes everything now on disk plus the new family.
    auto stored = decision::load(decision::store_path(), read);
    // An unreadable store stops here, before anything is written, so the file on disk is left
    // untouched.
    if (read.unreadable()) {
        dialogs::warn(this, q(read.why + "\n上書きしないよう、足すのをやめました（ファイルはその"
                                         "ままです）。"));
        return;
    }
    // A name is refused if it is in the snapshot given at opening or in the store just read.
    if (cfgs_.count(name) || stored.count(name)) {
        dialogs::warn(this, QStringLiteral("その名前はもうあります。"));
        return;
    }
    const bool reader = way_ == "reader";
    auto record = decision::market::fresh_signal(name);
    // Reader families carry no duration in their signals, so they are added disabled through
    // waiting_family; file families are added as fresh records.
    stored.emplace(name, reader ? waiting_family(std::move(record)) : std::move(record));
    if (!decision::save(stored)) {
        dialogs::warn(this, q(format("★設定を保存できません（%s）。シグナルは足していません。",
                                     path_text(decision::store_path()))));
        return;
    }
    QWidget* host = parentWidget();
    OnAdd on_add = on_add_;
    close();
    // The new name is reported before the intake window opens, and only after the save succeeded.
    if (on_add) on_add(name);
    if (!reader) return;
    IntakeWindow* window = open_window(
        host,
        [on_add] {
            if (on_add) on_add(std::nullopt);
        },
        QStringLiteral("reader"));
    window->show_added(name);
}

AddWindow* open_add(QWidget* parent, const decision::Signals& cfgs, AddWindow::OnAdd on_add) {
    // Unlike open_window, every call builds a new add window; being modal keeps the user in the
    // one just shown.
    auto* window = new AddWindow(parent, cfgs, std::move(on_add));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace belnox::app
