// The signal rail and the pane holder: one card per family, exactly one pane shown, the
// unsaved-changes question before leaving a pane, adding, deleting and reloading families.
#include "app/intake/intake_window.hpp"
#include "app/main/main_window.hpp"
#include "app/panes/signal_pane.hpp"
#include "app/panes/software_pane.hpp"
#include "app/theme.hpp"
#include "app/widgets/chips.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/worker.hpp"
#include "common/files.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace belnox::app {
using theme::C;
using theme::q;

namespace {

// Built-in families first, then the others; each group by code-point order.
std::vector<std::string> rail_order(const decision::Signals& cfgs) {
    std::vector<std::string> known, others;
    for (const auto& [name, cfg] : cfgs) {
        // Membership in decision::KNOWN only picks the group; a name's position inside KNOWN plays
        // no part, so within each group the names keep the order in which cfgs is iterated.
        bool builtin = std::find(decision::KNOWN.begin(), decision::KNOWN.end(), name) !=
                       decision::KNOWN.end();
        (builtin ? known : others).push_back(name);
    }
    // Built-in names come first, then the rest: with cfgs holding "a" (not built-in) and "b"
    // (built-in), the result is ["b", "a"].
    known.insert(known.end(), others.begin(), others.end());
    return known;
}

}  // namespace

void App::build_cards() {
    // Every card is thrown away and made again, so a card never outlives its family after a reload
    // or a removal.
    for (auto& [name, card] : cards_) delete card;
    cards_.clear();
    const auto order = rail_order(cfgs_);
    int at = 0;
    for (const auto& name : order) {
        auto* card = new Card(rail_, q(name));
        card->setObjectName(q("card_" + name));
        card->on_click([this, name] { pick(name); });
        // Inserting at 0, 1, 2… puts the cards above whatever rail_box_ already holds below them.
        rail_box_->insertWidget(at++, card);
        cards_[name] = card;
    }
    // With no families there is nothing to select, so the holder shows the guide instead of a
    // pane.
    if (order.empty()) {
        cur_.reset();
        show_guide();
        return;
    }
    // Keeps the current family while it is still stored, otherwise falls back to the first one in
    // rail order.
    std::string chosen = cur_ && cfgs_.count(*cur_) ? *cur_ : order.front();
    // While the software pane is showing and no family is current, that pane stays up and only the
    // cards are repainted.
    if (software_ && software_->isVisible() && !cur_) {
        refresh_cards();
        return;
    }
    // forced skips the unsaved-changes question, because the map has just been rebuilt from the
    // store.
    pick(chosen, true);
}

void App::refresh_cards() {
    auto src = sources();
    for (auto& [name, card] : cards_) {
        const auto& cfg = cfgs_.at(name);
        QString source;
        // sources() may be empty before the first recount, and a family may have no terminal; in
        // both cases the card shows no source.
        if (src) {
            auto it = src->by_family.find(name);
            if (it != src->by_family.end()) source = q(it->second);
        }
        card->set(cur_ && *cur_ == name, decision::get_bool(cfg, "enabled"), source);
    }
}

void App::show_guide() {
    for (auto& [name, pane] : panes_)
        if (pane) pane->hide();
    if (software_) software_->hide();
    // Clears out any earlier guide first, so repeated calls leave only one in the holder.
    tidy_holder();
    auto* guide = new QWidget(holder_);
    guide->setObjectName("guide");
    auto* box = new QVBoxLayout(guide);
    box->setContentsMargins(0, 24, 0, 0);
    box->setSpacing(12);
    box->addWidget(theme::label(guide, QStringLiteral("シグナルがまだありません"),
                                theme::ui(14, true), C::FG));
    auto* text =
        theme::label(guide,
                     QStringLiteral("左下の「＋ 追加」から、シグナルの受け取り方を選んで足して"
                                    "ください。\nファイルで受け取る／読み取りインジを入れる／"
                                    "アラート窓から読み取る の3通りがあります。"),
                     theme::ui(10), C::SUB);
    text->setWordWrap(true);
    box->addWidget(text);
    auto* add = new QPushButton(QStringLiteral("＋ シグナルを足す"), guide);
    add->setObjectName("guide_add");
    add->setFont(theme::ui(11, true));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(theme::gold_button_sheet(7, 18));
    connect(add, &QPushButton::clicked, this, [this] { add_family(); });
    auto* line = new QHBoxLayout;
    line->addWidget(add);
    line->addStretch(1);
    box->addLayout(line);
    box->addStretch(1);
    holder_box_->addWidget(guide);
    guide->show();
    guide_ = guide;
}

void App::tidy_holder() {
    // Exactly one pane is ever visible: whatever else sits in the holder goes.
    for (QWidget* child : holder_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A pane counts as kept only if it is the software pane or is still listed in panes_; a
        // pane dropped from panes_ but not yet destroyed is removed here too.
        bool kept = child == software_;
        for (auto& [name, pane] : panes_)
            if (pane == child) kept = true;
        if (!kept) {
            holder_box_->removeWidget(child);
            child->hide();
            // Hidden at once so it disappears now, while the deletion itself waits for the event
            // loop.
            child->deleteLater();
        }
    }
}

SignalPane* App::pane(const std::string& name) const {
    auto it = panes_.find(name);
    // A QPointer turns null once its pane is destroyed, so a destroyed pane reads as missing even
    // when its key is still in the map.
    return it == panes_.end() ? nullptr : it->second.data();
}

bool App::may_leave() {
    SignalPane* shown = cur_ ? pane(*cur_) : nullptr;
    // Nothing to lose when no family pane is current or the shown pane has no edits.
    if (!shown || !shown->dirty()) return true;
    QString answer = dialogs::unsaved(this, q(*cur_));
    if (answer == "save") {
        shown->save();
        // A save that leaves the pane dirty counts as failed, and the user stays on the pane.
        return !shown->dirty();
    }
    if (answer == "revert") {
        auto it = cfgs_.find(*cur_);
        // Revert falls back to a fresh record when the family was never stored.
        shown->load(it != cfgs_.end() ? it->second : decision::new_signal(*cur_));
        shown->set_message(QStringLiteral("元に戻しました"), theme::color(C::SUB));
        return true;
    }
    // Any other answer cancels the move.
    return false;
}

void App::pick(const std::string& name, bool forced) {
    // The question is asked only when moving to a different family. Re-clicking the current card
    // never asks. On refusal the cards are repainted so the highlight stays where it was.
    if (!forced && (!cur_ || *cur_ != name) && !may_leave()) {
        refresh_cards();
        return;
    }
    cur_ = name;
    for (auto& [n, p] : panes_)
        if (p) p->hide();
    if (software_) software_->hide();
    SignalPane* shown = pane(name);
    // Panes are built on first pick and afterwards only hidden, so edits survive switching between
    // families.
    if (!shown) {
        shown = new SignalPane(holder_, name, *this);
        auto it = cfgs_.find(name);
        shown->load(it != cfgs_.end() ? it->second : decision::new_signal(name));
        holder_box_->addWidget(shown);
        panes_[name] = shown;
    }
    shown->show();
    paint_about_button(false);
    refresh_cards();
    tidy_holder();
}

void App::show_about() {
    if (!may_leave()) return;
    cur_.reset();
    for (auto& [n, p] : panes_)
        if (p) p->hide();
    if (!software_) {
        // Built once. The last callback reports whether a run is active or still ending.
        software_ = new SoftwarePane(
            holder_, [this](const std::string& line) { log(line); },
            [this](const std::string& name) { restart_for_theme(name); }, *tasks_,
            [this] { return running_ || !run_ended(); });
        holder_box_->addWidget(software_);
    } else {
        software_->refresh();
    }
    software_->show();
    paint_about_button(true);
    refresh_cards();
    tidy_holder();
}

std::optional<std::string> App::store_family(const std::string& name,
                                             const decision::Record& record) {
    // The store exists but could not be read, so writing the map would replace that file.
    if (store_unreadable_)
        return "★設定ファイルが読めないため、上書きせずに止めています（ファイルはそのままです）";
    std::optional<decision::Record> previous;
    if (auto it = cfgs_.find(name); it != cfgs_.end()) previous.emplace(it->second);
    // Keys missing from record keep their stored values: previous {enabled:true, mode:m} with
    // record {enabled:false} gives {enabled:false, mode:m}.
    decision::Record merged = previous.value_or(decision::new_signal(name));
    for (const auto& [key, value] : record) merged[key] = value;
    put(cfgs_, name, merged);
    // A failed write rolls the map back, so cfgs_ keeps matching the store.
    if (!decision::save(cfgs_)) {
        if (previous)
            put(cfgs_, name, *previous);
        else
            cfgs_.erase(name);
        return "★設定を保存できません（" + path_text(decision::store_path()) + "）";
    }
    // A running run gets the new set through run_signals, so held-back families stay disabled in
    // it.
    if (running_) run_->set_signals(run_signals());
    refresh_cards();
    return std::nullopt;
}

decision::Signals App::run_signals() {
    decision::Signals out = cfgs_;
    for (auto& [name, cfg] : out) {
        // A family that is disabled, or whose duration has no problem, leaves held_told_, so if it
        // breaks again later it is reported again.
        if (!decision::get_bool(cfg, "enabled") || !duration_problem(cfg)) {
            held_told_.erase(name);
            continue;
        }
        // Only the copy is changed; cfgs_ and the store keep the family enabled. A family with no
        // duration is logged on the first call and silent on the next ones.
        cfg["enabled"] = decision::Value{false};
        if (held_told_.insert(name).second)
            log(
                format("★「%s」は判定時間が決まっていないため、取引に加えていません。"
                       "シグナルの設定で「判定時間」を選んでください。",
                       name));
    }
    return out;
}

void App::reload_cfgs() {
    StoreRead read;
    cfgs_ = decision::load(decision::store_path(), read);
    store_unreadable_ = read.unreadable();
    if (store_unreadable_) log(read.why);
    (void)decision::force_hidden(cfgs_, !store_unreadable_);
    // A pane with unsaved edits stays as it is (the intake window reloads after every rule
    // it saves, while the user may be in the middle of an edit); the others are rebuilt
    // from the store.
    std::map<std::string, QPointer<SignalPane>> kept;
    for (auto& [name, p] : panes_) {
        if (!p) continue;
        if (p->dirty() && cfgs_.count(name))
            kept.emplace(name, p);
        else
            p->deleteLater();
    }
    panes_ = std::move(kept);
    // A current family that vanished from the store is dropped, so build_cards falls back to the
    // first family or the guide.
    if (cur_ && !cfgs_.count(*cur_)) cur_.reset();
    if (running_) run_->set_signals(run_signals());
    build_cards();
}

void App::added(const std::string& name) {
    reload_cfgs();
    // build_cards runs inside reload_cfgs and again here. Clearing cur_ first makes that rebuild
    // fall back to the first family before the forced pick shows the new one.
    if (!pane(name) && cfgs_.count(name)) {
        cur_.reset();
    }
    build_cards();
    pick(name, true);
}

void App::add_family() {
    // Adding reloads every pane from the store: unsaved edits are settled first.
    if (!may_leave()) return;
    // The callback gets the new name, or nothing when none was added; the store is reloaded either
    // way.
    open_add(this, cfgs_, [this](const std::optional<std::string>& name) {
        if (name)
            added(*name);
        else
            reload_cfgs();
    });
}

void App::remove_family() {
    if (!cur_) return;
    const std::string name = *cur_;
    if (!dialogs::ask(this, q(format("「%s」の設定を消します。よろしいですか？", name)))) return;
    if (store_unreadable_) {
        dialogs::warn(this, QStringLiteral("★設定ファイルが読めないため、消せません。"));
        return;
    }
    // Keeps the record so a failed write can put it back. The pane and the cards are left
    // untouched until the write succeeds.
    decision::Record removed = cfgs_[name];
    cfgs_.erase(name);
    if (!decision::save(cfgs_)) {
        put(cfgs_, name, removed);
        dialogs::warn(this,
                      q("★設定を保存できません（" + path_text(decision::store_path()) + "）"));
        return;
    }
    // Only after the store write is the pane dropped. build_cards then shows the first remaining
    // family or the guide.
    if (auto p = pane(name)) p->deleteLater();
    panes_.erase(name);
    cur_.reset();
    if (running_) run_->set_signals(run_signals());
    build_cards();
}

}  // namespace belnox::app
