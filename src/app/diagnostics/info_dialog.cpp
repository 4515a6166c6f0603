/*
 * Builds a separate top-level window of three read-only tabs and a button that opens the terms
 * page. The first tab lists the broker's products, durations, asset counts and closed hours. The
 * second summarises its terms, and the third shows the terms remarks found in the given settings.
 * Each tab is a Page, a thin writer over a QTextEdit whose kept cursor appends one formatted block
 * per call. The page functions fill one Page each, then finish() returns each view to its top
 * before the edit goes to the tab widget. Column alignment on the first tab relies on page_columns
 * and pad_right counting screen columns rather than characters.
 */
#include "app/diagnostics/info_dialog.hpp"

#include "app/panes/rows.hpp"
#include "app/theme.hpp"
#include "app/widgets/dialogs.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"
#include "decision/terms.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace belnox::app {
using theme::C;
using theme::q;
namespace d = belnox::decision;

namespace {

// Padded to columns of the monospaced page, where "秒" or "枠" takes two: padded by
// characters, "15秒" and "15分枠" would push the next column to different places.
// Marks such as "★" are of ambiguous width and Japanese fonts draw them two columns wide.
std::size_t page_columns(const std::string& s) {
    // Starts from display_width and then adds one more column for each listed mark, so a line
    // holding "★" is measured as the fonts draw it rather than as display_width alone counts it.
    std::size_t n = display_width(s);
    for (char32_t c : to_u32(s))
        if (std::u32string_view(U"★☆■□●○◆◇※").find(c) != std::u32string_view::npos) ++n;
    return n;
}

std::string pad_right(const std::string& s, std::size_t columns) {
    const std::size_t have = page_columns(s);
    // Never truncates: a string already at least as wide as columns comes back unchanged and
    // pushes later columns right. Otherwise spaces fill the gap, so a label 4 columns wide padded
    // to 6 gets two spaces.
    return have >= columns ? s : s + std::string(columns - have, ' ');
}

// A read-only page with the three looks: heading, warning, dim.
class Page {
public:
    // The QTextEdit is parented to the given widget, so it outlives the stack-held Page, which
    // keeps only a cursor into the edit's document.
    explicit Page(QWidget* parent) : edit_(new QTextEdit(parent)) {
        edit_->setReadOnly(true);
        edit_->setFont(theme::mono(10));
        edit_->setLineWrapMode(QTextEdit::WidgetWidth);
        edit_->setFrameShape(QFrame::NoFrame);
        edit_->setStyleSheet(theme::css(
            "QTextEdit{background:%1;color:%2;border:0;padding:14px 16px;}", C::SUNK, C::FG));
        // One cursor is kept across every put call, so blocks land in the order the page functions
        // call the writers.
        cursor_ = QTextCursor(edit_->document());
    }
    QTextEdit* widget() const { return edit_; }

    void text(const std::string& line) { put(line, theme::mono(10), C::FG, 0, 0, 0, 0); }
    // Headings use the bold UI font and 10 pixels above, 4 below, to set each section off from the
    // lines before it.
    void heading(const std::string& line) { put(line, theme::ui(11, true), C::GOLD, 0, 0, 10, 4); }
    void warning(const std::string& line) { put(line, theme::mono(10), C::RED, 30, -12, 0, 0); }
    void dim(const std::string& line) { put(line, theme::ui(9), C::DIM, 18, 0, 0, 0); }
    void line(const std::string& s, bool warn) { warn ? warning(s) : text(s); }
    // `head` then `rest`, the lines `rest` wraps onto starting under its own start.
    void hanging(const std::string& head, const std::string& rest) {
        const QFont font = theme::mono(10);
        // The head's width in the same font becomes the left margin, and the equal negative indent
        // pulls the first line back to zero. With a head 100 pixels wide, the first line starts at
        // 0 and every wrapped line at 100, under the start of `rest`.
        const int width = static_cast<int>(QFontMetricsF(font).horizontalAdvance(q(head)));
        put(head + rest, font, C::FG, width, -width, 0, 0);
    }
    // Puts the edit's own cursor at the document start and makes that position visible, so each
    // tab shows its page from the top.
    void finish() { edit_->moveCursor(QTextCursor::Start); }

private:
    void put(const std::string& line, const QFont& font, C colour, int margin, int indent,
             int above, int below) {
        QTextBlockFormat block;
        block.setLeftMargin(margin);
        block.setTextIndent(indent);
        block.setTopMargin(above);
        block.setBottomMargin(below);
        // LineDistanceHeight adds 2 pixels between the lines of the block, including wrapped
        // lines.
        block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
        QTextCharFormat chars;
        chars.setFont(font);
        chars.setForeground(theme::color(colour));
        // A new document already holds one empty block. The first call formats that block instead
        // of inserting another, so the page has no blank first line.
        if (first_) {
            cursor_.setBlockFormat(block);
            first_ = false;
        } else {
            cursor_.insertBlock(block);
        }
        cursor_.insertText(q(line), chars);
    }

    QTextEdit* edit_;
    QTextCursor cursor_;
    bool first_ = true;
};

// Finds the label the settings pane's "duration" choices give a code. A code with no matching
// choice is shown as the code itself.
std::string duration_label(const std::string& code) {
    for (const auto& c : *rows::choices_of("duration"))
        if (c.value == code) return c.label;
    return code;
}

void offerings_page(Page& p) {
    p.heading("判定のしかたは2種類あります");
    p.hanging("  判定時間 … ", "購入してから決まった長さで判定します（15秒・30秒・1分・3分・5分）");
    p.hanging("  判定時刻 … ",
              "決まった時刻に判定します。購入のタイミングで持つ時間が変わります"
              "（15分枠・1時間枠・22時間枠・23時間枠）");
    p.heading("商品ごとに取引できるもの");
    // The label column is as wide as the widest label ("22時間枠（判定時刻）" takes 20).
    std::size_t label_columns = 14;
    for (const auto& product : d::market::products())
        for (const auto& code : d::market::durations(product))
            label_columns = std::max(label_columns, page_columns(duration_label(code)));
    for (const auto& product : d::market::products()) {
        p.text("");
        p.text("  " + product);
        for (const auto& code : d::market::durations(product)) {
            auto assets = d::market::assets(product, code);
            // Each row is an indent, then the label padded to the widest label, then a six-column
            // slot holding "★時刻" only for fixed-time codes. The asset count follows in two digits,
            // and the asset names are the hanging rest, so wrapped names line up under the first
            // one.
            p.hanging("    " + pad_right(duration_label(code), label_columns) + " " +
                          pad_right(d::market::is_fixed_time(code) ? "★時刻" : "", 6) + " " +
                          format("%2d銘柄", static_cast<int>(assets.size())) + "  ",
                      join(assets, " "));
        }
    }
    p.heading("取引できない時間帯");
    std::vector<std::string> hours;
    // The closed hours are joined with "・", so hours 6 and 7 would read "日本時間 6・7時".
    for (int h : d::market::CLOSED_HOURS) hours.push_back(std::to_string(h));
    p.text(format("  日本時間 %s時", join(hours, "・")));
    p.dim(std::string(d::market::CLOSED_WHY));
    p.dim(
        "  この表は API から受け取った契約を記録したものです。theoption の提供内容が変われば"
        "変わります。");
}

void terms_page(Page& p) {
    p.heading("自動売買について");
    p.text(
        "theoption の利用規約は、取引の執行と市場データの取得のために API を使う、限られた"
        "使用許諾を与えています。そして、API を通じて使う自動システム・アルゴリズム・他の人が"
        "作ったソフトウェアによる取引については、利用者がすべての責任を負うと定めています。"
        "つまり BELNOX のような執行ツールを使うことは想定されていて、大切なのはその使い方です。");
    p.heading("API の利用を止められる場合");
    for (const char* item :
         {"定められたリクエスト制限を超えたとき",
          "プラットフォームの安定性を損なう高頻度取引戦略を使ったとき",
          "市場操作、レイテンシー・アービトラージ、その他の不正行為に使ったとき"})
        p.warning(format("  ・%s", item));
    p.dim(
        "theoption はリクエスト制限の具体的な数字を公開していません（規約にも、API の応答にも"
        "ありません）。そのため BELNOX は「この数字までなら安全」とは言わず、強めの設定に印を"
        "付けるだけにしています。");
    p.heading("禁止行為のうち、自動売買で当たりうるもの");
    for (const char* item : {"約定処理速度の差から利益を得ようとする試み",
                             "レートの遅延やフロントランニングを狙ったと見受けられる不自然な取引",
                             "複数アカウントを介して調整された取引（タンデム取引を含む）",
                             "同一IPアドレスもしくは単一のデバイスから複数の取引口座へのログイン"})
        p.warning(format("  ・%s", item));
    p.warning("  違反と判断された場合、口座の凍結と利益の無効化があります。");
    p.heading("どなたにも当てはまる注意");
    for (const auto& note : d::terms::common()) {
        p.text("");
        p.text("  ■ " + note.heading);
        // The message is drawn red only when its level is WARN, otherwise in the normal colour.
        p.line("     " + note.message, note.level == d::terms::WARN);
    }
    p.dim("出どころ … " + std::string(d::terms::SOURCE));
    p.dim(d::terms::source_url());
}

void remarks_page(Page& p, const d::Signals& cfgs) {
    auto remarks = d::terms::all_warnings(cfgs);
    // With no remarks, this single line stands alone, the loop below adds nothing, and the closing
    // note still follows.
    if (remarks.empty()) p.text("有効なシグナルの設定に、規約へ触れうる点は見つかりませんでした。");
    for (const auto& r : remarks) {
        // The setting by the label the pane shows, not by its internal key.
        p.heading(
            format("■ %s … %s", r.family, rows::has_row(r.key) ? rows::label_of(r.key) : r.key));
        p.line("   " + r.message, r.level == d::terms::WARN);
    }
    p.dim("※ これは設定の値だけを見た確認です。実際の取引量や使い方までは分かりません。");
}

}  // namespace

InfoDialog::InfoDialog(QWidget* parent, const d::Signals& cfgs,
                       std::function<void(const std::string&)> log)
    : QWidget(parent, Qt::Window) {
    theme::ground(this, "info_dialog", C::BG);
    setWindowTitle(QStringLiteral("theoption の取引情報・注意事項"));
    dialogs::fit_to_screen(this, {980, 760});
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(16, 14, 16, 14);
    box->setSpacing(10);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("info_pages");
    pages_->setFont(theme::ui(10));
    // The three Pages are locals. After the constructor returns, only their edits remain, as
    // children of pages_.
    Page offerings(pages_), terms(pages_), remarks(pages_);
    offerings_page(offerings);
    terms_page(terms);
    remarks_page(remarks, cfgs);
    // Tab order fixes the indices page_text sees: 0 for offerings, 1 for terms, 2 for remarks.
    // Each page is finished before its edit is added, with two spaces padding the title on each
    // side.
    for (auto [page, title] :
         {std::pair{&offerings, "取引できる種類と時間"}, std::pair{&terms, "規約と注意事項"},
          std::pair{&remarks, "いまの設定で触れうる点"}}) {
        page->finish();
        pages_->addTab(page->widget(), q(std::string("  ") + title + "  "));
    }
    box->addWidget(pages_, 1);
    auto* open = new QPushButton(QStringLiteral("利用規約を開く"), this);
    open->setObjectName("open_terms");
    open->setFont(theme::ui(9));
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(theme::css("QPushButton{background:%1;color:%2;border:0;padding:5px 12px;}",
                                   C::PANEL, C::GOLD));
    connect(open, &QPushButton::clicked, this,
            [log] { dialogs::open_page(d::terms::source_url(), log); });
    auto* row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch(1);
    box->addLayout(row);
}

QString InfoDialog::page_text(int i) const {
    // Every tab added in the constructor is a Page's QTextEdit, so the cast holds for indices 0 to
    // 2.
    auto* edit = static_cast<QTextEdit*>(pages_->widget(i));
    return edit->toPlainText();
}

}  // namespace belnox::app
