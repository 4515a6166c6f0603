/*
 * Compares one family's settings with thresholds drawn from the broker's terms and turns each
 * match into a warning tagged with a level and the settings key it concerns. It also keeps fixed
 * notes that apply to every user and builds a plain-text listing for the command line. Settings
 * are read through num, which accepts whole numbers, finite decimals and numeric text, and
 * otherwise uses the value these rules assume. check looks at one record; all_warnings runs it
 * over the enabled families and tags each warning with the family name; listing joins the source,
 * a summary, common() and a closing line.
 */
#include "decision/terms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/endpoints.hpp"
#include "common/format.hpp"
#include "common/text.hpp"

namespace belnox::decision::terms {

namespace {

// A setting read as a decimal; absent or not a number gives `fallback` (the values these
// rules assume when nothing usable is stored, which are not all the settings defaults).
double num(const Record& cfg, const char* key, double fallback) {
    // A missing key gives the fallback before any type is looked at.
    auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    if (const auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
    // A stored NaN or infinity counts as unusable, so a NaN retry_wait reads as 0.3.
    if (const auto* d = std::get_if<double>(&it->second)) return std::isfinite(*d) ? *d : fallback;
    if (const auto* s = std::get_if<std::string>(&it->second))
        if (auto v = parse_number(*s)) return *v;
    return fallback;
}

// Counts shown with %d: whole, and kept within range for the conversion.
long long whole(double v) {
    constexpr double lim = static_cast<double>(std::numeric_limits<int>::max());
    // Clamping to the int range before truncating keeps the %d conversion in range: 1e12 prints as
    // 2147483647, and 4.9 prints as 4.
    return static_cast<long long>(std::trunc(std::clamp(v, -lim, lim)));
}

}  // namespace

std::string source_url() { return endpoints().terms_page; }

std::vector<Warning> check(const Record& cfg) {
    // Each fallback below stays under its own numeric threshold, so a missing numeric setting
    // never raises its warning by itself.
    const double retry_n = num(cfg, "retry_n", 0);
    const double retry_wait = num(cfg, "retry_wait", 0.3);
    const double max_open = num(cfg, "max_open", 1);
    const double max_age = num(cfg, "max_age", 3.0);
    const double slip_favor_max = num(cfg, "slip_favor_max", 0);
    // Upper-casing makes "15s" and "15S" compare alike.
    const std::string duration = upper_ascii(get_text(cfg, "duration"));

    std::vector<Warning> out;
    if (retry_n >= 5) {
        out.push_back(
            {NOTE, "retry_n",
             format("1つのシグナルで最大 %d回 送り直します。再送もリクエスト数に数えられます。",
                    whole(retry_n))});
    }
    // Both conditions must hold: 3 retries 0.1 s apart warn, while 3 retries 0.11 s apart do not.
    if (retry_n >= 3 && retry_wait <= 0.1) {
        out.push_back(
            {WARN, "retry_wait",
             format("%.2f秒 おきに %d回 送り直します。短い間隔での連続送信はリクエスト制限に"
                    "当たりやすくなります。",
                    retry_wait, whole(retry_n))});
    }
    // The three branches exclude each other: a fixed short duration or one taken from the alert
    // warns from 5 open trades, and any other duration only gets a note from 15.
    if ((duration == "15S" || duration == "30S") && max_open >= 5) {
        out.push_back(
            {WARN, "max_open",
             format("判定時間が短い取引を同時に %d本 持ちます。theoption は「プラットフォームの"
                    "安定性を損なう高頻度取引戦略」での API 利用を停止できると定めています。",
                    whole(max_open))});
    } else if ((duration.empty() || duration == "AUTO") && max_open >= 5) {
        // Following the alert's duration, the family trades 15 or 30 seconds whenever its
        // alerts say so.
        out.push_back(
            {WARN, "max_open",
             format("シグナルの判定時間が短い（15秒・30秒）なら、その取引を同時に %d本 持ちます。"
                    "theoption は「プラットフォームの安定性を損なう高頻度取引戦略」での API "
                    "利用を停止できると定めています。",
                    whole(max_open))});
    } else if (max_open >= 15) {
        out.push_back(
            {NOTE, "max_open",
             format("同時に %d本 持ちます。取引の頻度が高くなります。", whole(max_open))});
    }
    // A cap of 0 counts as no cap, so an absent or zero slip_favor_max warns only when both
    // switches are on.
    if (get_bool(cfg, "slip_on") && get_bool(cfg, "slip_favor") && slip_favor_max == 0) {
        out.push_back(
            {WARN, "slip_favor_max",
             "有利な方向のズレを上限なしで受け入れます。theoption は「約定処理速度の差から"
             "利益を得ようとする試み」を禁止行為に挙げています。上限を決めておくことを"
             "おすすめします。"});
    }
    // Printed with %.0f, so 30.4 shows as 30.
    if (max_age >= 30) {
        out.push_back(
            {NOTE, "max_age",
             format("%.0f秒 前のシグナルでも発注します。theoption は「レートの遅延を狙ったと"
                    "見受けられる不自然な取引」を禁止行為に挙げています。",
                    max_age)});
    }
    return out;
}

const std::vector<Note>& common() {
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::vector<Note> notes = {
        {WARN, "口座は1つにしてください",
         "theoption は「複数アカウントを介して調整された取引」と「同一IPアドレスもしくは単一の"
         "デバイスから複数の取引口座へのログイン」を禁止行為に挙げています。1台のパソコンで"
         "複数の口座を動かさないでください。"},
        {NOTE, "API キーはご自身のものを",
         "API キーはお客様ご自身が theoption から取得したものをお使いください。BELNOX はキーを"
         "このパソコンの中だけに暗号化して保存し、外部へ送りません。"},
        {NOTE, "約定は取り消せません",
         "theoption は「API を通じて送信されたすべての取引は最終的で取り消し不可」と定めています。"
         "本番口座で動かす前に、デモ口座で設定をお確かめください。"},
        {NOTE, "止まることがあります",
         "theoption は API について、中断のないアクセス・遅延なし・リアルタイムでの執行精度を"
         "保証しないと定めています。"},
    };
    return notes;
}

std::vector<FamilyWarning> all_warnings(const Signals& cfgs) {
    std::vector<FamilyWarning> out;
    for (const auto& [family, cfg] : cfgs) {  // std::map: name order
        if (!get_bool(cfg, "enabled")) continue;
        // Each warning is moved out of check's temporary result and gets the family name in front.
        for (auto& w : check(cfg)) out.push_back({family, w.level, w.key, std::move(w.message)});
    }
    return out;
}

std::string listing() {
    std::string out;
    out += format("■ %s\n", std::string(SOURCE));
    out += format("  %s\n", source_url());
    out +=
        "■ 規約が認めていること\n"
        "  API "
        "の利用は取引の執行と相場データの取得に限って許されています（自動売買そのものは想定の内）。"
        "\n"
        "  自動売買・アルゴリズム・他社ソフトでの取引の高いリスクは利用者が負います。\n"
        "■ API の利用を止められる使い方\n"
        "  リクエスト制限を超えること／プラットフォームの安定性を損なう高頻度取引戦略／"
        "相場操縦・レイテンシー裁定などの不正\n"
        "■ 禁止行為（口座の凍結や利益の取り消しにつながります）\n"
        "  約定処理速度の差から利益を得ようとする試み／レートの遅延や先回りを狙ったと見受けられる"
        "不自然な取引\n"
        "  複数アカウントを介して調整された取引／同一IPアドレスや1台の機器から複数の取引口座への"
        "ログイン\n"
        "■ どなたにも当てはまること\n";
    // The common notes follow the fixed summary in their declared order, each as a heading line
    // and an indented message line.
    for (const auto& n : common()) {
        out += format("  [%s] %s\n", std::string(n.level), n.heading);
        out += format("      %s\n", n.message);
    }
    out +=
        "★リクエスト制限の具体的な数字は公開されていません（規約にも応答の見出しにも無いことを"
        "実測で確認済み）。\n";
    return out;
}

}  // namespace belnox::decision::terms
