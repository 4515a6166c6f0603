/*
 * Static tables for the signal settings form, with functions that derive display text from them.
 * ROWS gives each setting key its labels, unit, hint texts and an optional predicate on a Record
 * that decides whether the row applies to the current values. CHOICES lists fixed value/label
 * pairs, and SECTIONS groups keys under titled headings. INDEX maps keys to ROWS positions for row
 * and has_row. kind_of picks the editor kind, and label_of, range_text and notes_of build label
 * and hint text. dwidth, label_width and choice_width measure text in display columns. Each table
 * is a function-local static built on its first call.
 */
#include "app/panes/rows.hpp"

#include "common/text.hpp"

#include <QString>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace belnox::app::rows {
namespace d = belnox::decision;

namespace {

// True only when the stored mode equals STAKE_FIXED exactly. A mode that is neither fixed nor pct
// makes both helpers false, so pct-only rows stay off while !fixed_mode rows stay on.
bool fixed_mode(const d::Record& r) { return d::get_text(r, "stake_mode") == d::STAKE_FIXED; }
bool pct_mode(const d::Record& r) { return d::get_text(r, "stake_mode") == d::STAKE_PCT; }

// The row order here is the position INDEX records for each key. SECTIONS names keys separately,
// so a key added here also needs a place there to be shown in a section.
const std::vector<Row>& ROWS() {
    static const std::vector<Row> rows{
        // 基本設定
        {"enabled", "", "", false, "", nullptr,
         "このシグナルを使うかどうか。切ると、シグナルが来ても何もしません。"},
        {"product", "", "", false, "", nullptr,
         "theoption の商品です。\nHIGHLOW … 判定の時に購入時の価格より上か下か。\n"
         "SPREAD … 購入時の価格の上下に幅（スプレッド）を取り、その外にあるか。\n"
         "TOUCH … 判定までに、示された価格に一度でも触れるか。"},
        {"duration", "", "", false, "", nullptr,
         "判定のしかたは2種類あります。\n"
         "判定時間 … 購入してから決まった長さで判定します（15秒〜5分）。\n"
         "判定時刻（〜枠）… 決まった時刻に判定します。枠の終わり近くに買うと、数秒で判定される"
         "ことがあります。\n選んだ商品で取引できるものだけを出しています。\n"
         "「シグナルに従う」は、シグナルが判定時間を伝える場合だけ働きます。アラート窓の文には"
         "たいてい入っていません。"},
        {"amount", "1回の購入額", "円", false, "", nullptr,
         "1回に購入する金額です。theoption の最低額は 1,000円 です。\n"
         "購入額の下限と上限の間に収まるように扱います。"},
        {"stake_round", "丸め単位", "円", false, "",
         [](const d::Record& r) { return !fixed_mode(r); },
         "計算した購入額を、この単位で切り捨てます（例 100円）。固定額では使いません。"},
        {"stake_min", "購入額の下限", "円", false, "",
         [](const d::Record& r) { return !fixed_mode(r); },
         "計算した購入額がこれより小さい時は、この額に引き上げます。固定額では下限は働きません。"},
        {"stake_max", "購入額の上限", "円", false, "",
         [](const d::Record& r) { return !fixed_mode(r); },
         "計算した購入額がこれより大きい時は、この額に抑えます。1回の購入額より低い上限は、"
         "購入額より優先します。"},
        {"max_open", "同時保有数", "本", false, "", nullptr,
         "このシグナルで同時に持つ取引の数です。上限に達している間に来たシグナルは購入しません。"},
        {"max_age", "発注をやめる遅延", "秒", true, "これを超えて届いたシグナルは発注しません",
         nullptr,
         "シグナルの時刻からこの秒数を過ぎたものは、古すぎるので購入をやめます。0 にすると"
         "見ません。\n通信が止まったり PC "
         "が固まったりした後に、古い価格で買ってしまうのを防ぎます。"},
        {"retry_n", "エントリーのやり直し", "回", false, "", nullptr,
         "注文が theoption に断られた時、何回までやり直すか。\n"
         "同じ瞬間に複数の注文が重なると、1回目が断られることがあります（実測では約26%）。\n"
         "0 にすると、断られた時点でそのシグナルを見送ります。\n"
         "※ やり直しても無駄な断られ方（残高不足など）は、やり直しません。"},
        {"retry_wait", "やり直しの間隔", "秒", false, "", nullptr,
         "やり直す前に待つ時間です。短すぎるとまた断られ、長すぎると価格が離れていきます。"},
        // 対象銘柄・取引時間
        {"pairs", "対象通貨ペア", "", false, "", nullptr,
         "購入する通貨ペア。押した銘柄だけが対象です。\n"
         "ひとつも押していない状態は「しばりなし（全銘柄）」と同じ扱いです。"},
        {"hours", "取引時間帯", "", false, "", nullptr,
         "購入する時間帯です（日本時間・1時間単位）。全部選ぶと終日です。\n"
         "日本時間の5時〜7時台は theoption の取引時間外です。"},
        {"days", "取引する曜日", "", false, "", nullptr,
         "購入する曜日です。ひとつも選ばない状態は、毎日と同じ扱いです。"},
        {"news", "停止する時刻", "", false, "", nullptr,
         "指標の発表などの時刻の前後は購入を止めます。毎日の時刻と、日付を決めた時刻の両方を"
         "登録できます。"},
        {"news_before", "指標前の停止", "分", false, "",
         [](const d::Record& r) { return !trim(d::get_text(r, "news")).empty(); },
         "登録した時刻の何分前から購入を止めるかです。"},
        {"news_after", "指標後の停止", "分", false, "",
         [](const d::Record& r) { return !trim(d::get_text(r, "news")).empty(); },
         "登録した時刻の何分後まで購入を止めるかです。"},
        // 購入額の増減
        {"stake_mode", "購入額の決め方", "", false, "", nullptr,
         "固定額 … 毎回「1回の購入額」で購入します。\n"
         "残高に対する比率 … 残高の決まった割合で購入します。固定額の時は比率の設定を使いません。"},
        {"stake_pct", "残高比率", "％", false, "残高に対する割合", pct_mode,
         "購入額にする、残高に対する割合です。"},
        {"stake_base", "", "", false, "複利計算の基準", pct_mode,
         "割合を掛ける元です。現在残高（theoption から取った今の残高）、当日の開始残高、"
         "または指定金額。"},
        {"stake_base_fix", "基準金額", "円", false, "",
         [](const d::Record& r) { return pct_mode(r) && d::get_text(r, "stake_base") == "fix"; },
         "「指定金額」を選んだ時に、割合を掛ける金額です。"},
        {"mart_on", "", "", false, "負けた次の購入額を増やします", nullptr,
         "負けた次の購入額を増やします。連敗が続くと合計の購入額が大きくなります。入れると、"
         "1連敗で購入する合計を画面の上に出します。"},
        {"mart_mult", "倍率", "倍", false, "",
         [](const d::Record& r) { return d::get_bool(r, "mart_on"); },
         "負けるごとに購入額を何倍にするかです。"},
        {"mart_steps", "段数の上限", "段", false, "",
         [](const d::Record& r) { return d::get_bool(r, "mart_on"); },
         "何連敗まで増やし続けるかです。"},
        {"mart_cap", "1回の上限額", "円", false, "",
         [](const d::Record& r) { return d::get_bool(r, "mart_on"); },
         "増やした購入額の上限です。"},
        {"anti_on", "逆マーチンゲール", "", false, "勝った次の購入額を増やします", nullptr,
         "勝った次の購入額を増やします。"},
        {"anti_mult", "倍率", "倍", false, "",
         [](const d::Record& r) { return d::get_bool(r, "anti_on"); },
         "勝つごとに購入額を何倍にするかです。"},
        // リスク上限
        {"day_max_n", "1日の取引回数", "回", true, "", nullptr,
         "1日にこの回数を購入したら、その日は止めます。"},
        {"day_max_loss", "1日の損失上限", "円", true, "", nullptr,
         "1日の損失の合計がこの額に達したら、その日は止めます。"},
        {"day_max_win", "1日の利益目標", "円", true, "", nullptr,
         "1日の利益の合計がこの額に達したら、その日は止めます。"},
        {"week_max_loss", "週間の損失上限", "円", true, "", nullptr,
         "1週間の損失の合計がこの額に達したら、その週は止めます。"},
        {"streak_n", "連敗での停止", "連敗", true, "", nullptr,
         "この回数続けて負けたら、しばらく止めます。"},
        {"streak_min", "停止する時間", "分", false, "",
         [](const d::Record& r) {
             // The row applies only when streak_n parses as a number above zero. Blank or
             // unparsable text, or 0, leaves it off.
             auto n = parse_number(d::value_text(d::get_by_name(r, "streak_n")));
             return n && *n > 0;
         },
         "連敗で止めた後、この分数が過ぎたら再開します。"},
        {"balance_floor", "残高の下限", "円", true, "", nullptr,
         "残高がこれを下回ったら購入をやめます。"},
        {"on_limit", "上限到達時の動作", "", false, "", nullptr,
         "上限に達した時にどうするかです。\n完全に停止 … このシグナルを止めます。\n"
         "その日は停止 … 日付が変わるまで止めます。\n"
         "発注をやめ記録のみ続ける … 発注はせず、シグナルと結果の記録は続けます。"},
        // 注文方法と価格のズレ
        {"order_type", "注文方法", "", false, "指値＝提示条件とズレた場合は発注しません", nullptr,
         "成行 … 今の条件で購入します。確実に約定します。\n"
         "指値 … theoption が今出している権利行使価格を指定して購入します。価格がズレていたら"
         "購入しません（滑り止め）。価格が到達するまで待つ注文ではありません。"},
        {"limit_fallback", "価格が不明な時", "", false, "",
         [](const d::Record& r) { return d::get_text(r, "order_type") == "limit"; },
         "指値にしたいのに、theoption の権利行使価格がまだ届いていない時にどうするかです。"},
        {"limit_max_age", "価格の有効期限", "秒", false, "",
         [](const d::Record& r) { return d::get_text(r, "order_type") == "limit"; },
         "受け取った権利行使価格がこれより古ければ使いません。"},
        {"slip_on", "価格ズレの監視", "", false, "", nullptr,
         "シグナルの時の価格と、購入する時の価格を比べます。"},
        {"slip_adverse_pips", "不利方向の許容", "pips", false, "",
         [](const d::Record& r) { return d::get_bool(r, "slip_on"); },
         "不利な方向へのズレを何 pips まで許すかです。"},
        {"slip_favor", "有利方向は許可", "", false, "",
         [](const d::Record& r) { return d::get_bool(r, "slip_on"); },
         "有利な方向へのズレは、そのまま購入します。"},
        {"slip_favor_max", "有利方向の上限", "pips", true, "",
         [](const d::Record& r) {
             // Needs both switches on: the favourable-side cap means nothing unless favourable
             // slips are allowed at all.
             return d::get_bool(r, "slip_on") && d::get_bool(r, "slip_favor");
         },
         "有利な方向でも、これより離れていたら購入しません。"},
        {"slip_need_ref", "比較先が無い時は見送る", "", false, "",
         [](const d::Record& r) { return d::get_bool(r, "slip_on"); },
         "シグナルの時の価格が分からない時は購入しません。切ると、比べずに購入します。"},
        {"slip_measure", "ズレを記録のみ", "", false, "取引は停止せず、記録のみ行います",
         [](const d::Record& r) { return d::get_bool(r, "slip_on"); },
         "ズレを記録するだけで、購入は止めません。測るための設定です。"},
        // TOUCH（ワンタッチ）専用
        {"touch_c", "タッチ許容幅", "倍", false, "",
         [](const d::Record& r) { return d::get_text(r, "product") == "TOUCH"; },
         "TOUCH だけ：theoption の目標価格までの距離が、いまの値動きのこの倍数以下の時だけ"
         "購入します。"},
        {"presub_dur", "権利行使価格の事前取得", "", false, "起動時にタッチ条件を先に取得します",
         [](const d::Record& r) { return d::get_text(r, "product") == "TOUCH"; },
         "TOUCH だけ：開始した時に、この判定時間の権利行使価格を先に取っておき、購入を速く"
         "します。"},
        // 購入を見送る条件
        {"min_payout", "ペイアウト下限", "倍", true, "", nullptr,
         "ペイアウトがこれより低い時は購入しません（例 1.8）。"},
        {"cool_min", "同じ通貨ペアの待ち時間", "分", true, "", nullptr,
         "購入した後、同じ通貨ペアをもう一度買うまで待つ時間です。"},
        {"no_opposite", "同じ通貨ペアの両建て", "", false, "", nullptr,
         "同じ通貨ペアで、上と下を同時に持たないようにします。"},
        {"no_dup_sec", "同じシグナルの重複", "秒", false, "", nullptr,
         "この秒数の間に同じシグナルが重なって届いたら、最初の1つだけ購入します。"},
        {"warmup_sec", "起動直後の様子見", "秒", true, "", nullptr,
         "開始してからこの秒数は購入しません。止めている間にたまったシグナルを買わないためです。"},
        // 通知設定
        {"notify", "通知", "", false, "", nullptr, "エントリーや判定を知らせます。"},
        {"notify_discord", "Discord", "", false, "Webhook URL を貼り付けてください",
         [](const d::Record& r) { return d::get_bool(r, "notify"); },
         "Discord の Webhook URL を貼り付けます。このアドレスは書き込みだけができ、過去の"
         "メッセージは読めません。\n人に見せないでください。"},
        {"notify_toast", "デスクトップ通知", "", false, "",
         [](const d::Record& r) { return d::get_bool(r, "notify"); },
         "この PC の画面の右下に通知を出します。"},
        {"notify_telegram", "Telegram", "", false, "トークン:送信先ID（任意）",
         [](const d::Record& r) { return d::get_bool(r, "notify"); },
         "Telegram のボットのトークンと送信先IDを「:」でつないで入れます。空のままでも"
         "かまいません。\n人に見せないでください。"},
        {"notify_events", "通知する項目", "", false, "",
         [](const d::Record& r) { return d::get_bool(r, "notify"); }, "知らせる出来事を選びます。"},
        {"notify_mask", "通知内容を伏せる", "", false, "銘柄・方向・価格を伏せて通知します",
         [](const d::Record& r) { return d::get_bool(r, "notify"); },
         "通知から銘柄・方向・価格を抜きます。他の人も読める送り先に使います。"},
    };
    // Function-local static, built on the first call.
    return rows;
}

// The transparent comparator lets find and count take a string_view without building a
// std::string.
const std::map<std::string, std::size_t, std::less<>>& INDEX() {
    static const auto index = [] {
        std::map<std::string, std::size_t, std::less<>> m;
        // If a key appeared twice, the later position would overwrite the earlier one.
        for (std::size_t i = 0; i < ROWS().size(); ++i) m[ROWS()[i].key] = i;
        return m;
    }();
    return index;
}

// Shortest text of a bound: 1000, 0.05, 5.
std::string bound_text(const d::Value& v) {
    // Integers print as they are, for example 1000.
    if (auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    // Uses 15 significant digits in 'g' form, which drops trailing zeros: 0.05 gives "0.05" and
    // 5.0 gives "5".
    if (auto* x = std::get_if<double>(&v)) return QString::number(*x, 'g', 15).toStdString();
    // Any other kind of value falls back to value_text.
    return d::value_text(v);
}

}  // namespace

// Each list is in display order. A key listed here makes kind_of return Kind::choice unless an
// earlier special case catches it first.
const std::vector<std::pair<std::string, Choices>>& CHOICES() {
    static const std::vector<std::pair<std::string, Choices>> choices{
        {"product",
         {{"HIGHLOW", "HIGHLOW（ハイロー）"},
          {"SPREAD", "SPREAD（スプレッド）"},
          {"TOUCH", "TOUCH（ワンタッチ）"}}},
        {"duration",
         {{"", "選択してください"},
          {"15S", "15秒"},
          {"30S", "30秒"},
          {"1M", "1分"},
          {"3M", "3分"},
          {"5M", "5分"},
          {"15M", "15分枠（判定時刻）"},
          {"1H", "1時間枠（判定時刻）"},
          {"22H", "22時間枠（判定時刻）"},
          {"23H", "23時間枠（判定時刻）"},
          {"auto", "シグナルに従う"}}},
        {"presub_dur", {{"", "取得しない"}, {"30S", "30秒"}, {"1M", "1分"}, {"5M", "5分"}}},
        {"stake_mode", {{"fixed", "固定額"}, {"pct", "残高に対する比率"}}},
        {"stake_base", {{"now", "現在残高"}, {"day", "当日の開始残高"}, {"fix", "指定金額"}}},
        {"on_limit",
         {{"stop", "完全に停止"},
          {"day", "その日は停止（翌日再開）"},
          {"shrink", "発注をやめ記録のみ続ける"}}},
        {"order_type", {{"market", "成行"}, {"limit", "指値（スリッページ防止）"}}},
        {"limit_fallback", {{"skip", "見送り"}, {"market", "成行で発注"}}},
    };
    return choices;
}

// A linear search over the few keys; nullptr means the key has no fixed choices.
const Choices* choices_of(std::string_view key) {
    for (const auto& [k, c] : CHOICES())
        if (k == key) return &c;
    return nullptr;
}

// Each section holds a title, a flag, a subtitle line and its keys in display order.
const std::vector<Section>& SECTIONS() {
    static const std::vector<Section> sections{
        {"基本設定",
         true,
         "ここだけ決めれば動きます",
         {"enabled", "product", "duration", "amount", "stake_round", "stake_min", "stake_max",
          "max_open", "max_age", "retry_n", "retry_wait"}},
        {"対象銘柄・取引時間",
         false,
         "通貨ペアと時間帯で対象を絞ります",
         {"pairs", "hours", "days", "news", "news_before", "news_after"}},
        {"購入額の増減",
         false,
         "勝ち負けで購入額を変える場合だけ",
         {"stake_mode", "stake_pct", "stake_base", "stake_base_fix", "mart_on", "mart_mult",
          "mart_steps", "mart_cap", "anti_on", "anti_mult"}},
        {"リスク上限",
         false,
         "ここに達した時点で取引を停止します",
         {"day_max_n", "day_max_loss", "day_max_win", "week_max_loss", "streak_n", "streak_min",
          "balance_floor", "on_limit"}},
        {"注文方法と価格のズレ",
         false,
         "どう注文するか、価格がズレていたらどうするか",
         {"order_type", "limit_fallback", "limit_max_age", "slip_on", "slip_adverse_pips",
          "slip_favor", "slip_favor_max", "slip_need_ref", "slip_measure"}},
        {"TOUCH（ワンタッチ）専用",
         false,
         "商品でワンタッチを選んだ時だけ使います",
         {"touch_c", "presub_dur"}},
        {"購入を見送る条件",
         false,
         "こういう時は購入しません",
         {"min_payout", "cool_min", "no_opposite", "no_dup_sec", "warmup_sec"}},
        {"通知設定",
         false,
         "Discord の Webhook URL を登録するとスマートフォンに届きます",
         {"notify", "notify_discord", "notify_toast", "notify_telegram", "notify_events",
          "notify_mask"}},
    };
    return sections;
}

// Throws out_of_range for a key missing from ROWS; use has_row to test first.
const Row& row(std::string_view key) {
    auto it = INDEX().find(key);
    if (it == INDEX().end()) throw std::out_of_range("no row for " + std::string(key));
    return ROWS()[it->second];
}

bool has_row(std::string_view key) { return INDEX().count(key) > 0; }

// The order of checks matters. The five named keys win first, then any key with choices, and only
// then the type of the spec's default value. For example, stake_mode is a choice even if its
// default is text.
Kind kind_of(std::string_view key) {
    if (key == "pairs") return Kind::pairs;
    if (key == "hours") return Kind::hours;
    if (key == "days") return Kind::days;
    if (key == "notify_events") return Kind::events;
    if (key == "news") return Kind::times;
    if (choices_of(key)) return Kind::choice;
    const d::KeySpec* spec = d::spec_of(key);
    // A key that is neither special, a choice, nor known to spec_of throws.
    if (!spec) throw std::out_of_range("unknown setting " + std::string(key));
    if (std::holds_alternative<bool>(spec->def)) return Kind::flag;
    if (std::holds_alternative<std::string>(spec->def)) return Kind::text;
    // Any default that is neither bool nor string counts as a number.
    return Kind::num;
}

std::string label_of(std::string_view key) {
    const Row& r = row(key);
    // A non-empty short label wins. Otherwise the shared long label is used, cut before its first
    // full-width or ASCII opening parenthesis.
    if (!r.short_label.empty()) return r.short_label;
    std::string long_label = d::LABELS.at(std::string(key));
    // When neither bracket is present both finds give npos, so substr keeps the whole label.
    // LABELS.at throws for a key missing there.
    std::size_t cut = std::min(long_label.find("（"), long_label.find('('));
    return trim(long_label.substr(0, cut));
}

std::string range_text(std::string_view key) {
    auto it = d::RANGES.find(key);
    // Empty for keys without a range and for non-numeric kinds.
    if (it == d::RANGES.end() || kind_of(key) != Kind::num) return "";
    // For example, a long long low of 1 and a double high of 5.0 give "1〜5".
    return bound_text(it->second.low) + "〜" + bound_text(it->second.high);
}

std::vector<std::string> notes_of(std::string_view key) {
    const Row& r = row(key);
    std::vector<std::string> notes;
    // On a numeric row whose zero-means-off flag is set, the 0＝見ない hint takes the place of the
    // range.
    if (kind_of(key) == Kind::num) {
        if (r.zero_off)
            notes.push_back("0＝見ない");
        else if (std::string range = range_text(key); !range.empty())
            notes.push_back(range);
    }
    // The row's own note, if any, always comes last.
    if (!r.note.empty()) notes.push_back(r.note);
    return notes;
}

int dwidth(std::string_view text) {
    int w = 0;
    // Code points above 0x2E80 count as two columns and the rest as one, so "15秒" measures 1 + 1 +
    // 2 = 4.
    for (char32_t c : to_u32(text)) w += c > 0x2E80 ? 2 : 1;
    return w;
}

// Rows without a short label are skipped. The result is the widest label plus two columns of
// space.
int label_width() {
    int widest = 0;
    for (const auto& r : ROWS())
        if (!r.short_label.empty()) widest = std::max(widest, dwidth(r.short_label));
    return widest + 2;
}

// Never below 14 columns. Choices whose widest label is "固定額" (6 columns) give 8, which rises to
// 14.
int choice_width(const Choices& choices) {
    int widest = 0;
    for (const auto& c : choices) widest = std::max(widest, dwidth(c.label));
    return std::max(14, widest + 2);
}

}  // namespace belnox::app::rows
