// The settings pane on a real window: rows, refusals with the settings' reasons, products
// narrowing durations and pairs, hours kept as typed, the masked credentials.
#include "app/panes/signal_pane.hpp"
#include "app/intake/alert_tab.hpp"
#include "app/intake/intake_window.hpp"
#include "app/panes/history_pane.hpp"
#include "app/panes/rows.hpp"
#include "app/widgets/inputs.hpp"
#include "app_fixture.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "decision/market.hpp"
#include "intake/rules.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QTabWidget>
#include <QWheelEvent>

#include <set>

namespace belnox::app {
namespace {
using namespace testing;
namespace d = belnox::decision;

// Fixture for most tests here: it builds the app with the families Kestrel and Orbit, opens it and
// keeps Kestrel's settings pane. Its helpers reach an editor by setting key, read what the combo
// boxes offer, click chips and read what collect produces for one key.
class Pane : public AppFixture {
protected:
    // Set in SetUp to Kestrel's pane; a test may point it at another family's pane, as the
    // accessibility test does for Orbit, and the helpers then read that pane's editors.
    SignalPane* pane = nullptr;

    // The families must be declared before open() so the window is built with them; a fatal ASSERT
    // here stops the test body from running on a null pane.
    void SetUp() override {
        families({"Kestrel", "Orbit"});
        open();
        pane = app->pane("Kestrel");
        ASSERT_NE(pane, nullptr);
    }
    // These casts do no checking, so each helper may only be given keys whose editor really is
    // that widget type, such as a text entry for "amount" or a combo box for "product".
    QLineEdit* entry(const char* key) { return static_cast<QLineEdit*>(pane->editor(key)); }
    QComboBox* box(const char* key) { return static_cast<QComboBox*>(pane->editor(key)); }
    Chips* chips(const char* key) { return static_cast<Chips*>(pane->editor(key)); }
    Toggle* toggle(const char* key) { return static_cast<Toggle*>(pane->editor(key)); }
    // Looks the item up by its stored data, not by its shown text, so "15S" finds the item shown
    // as 15秒. A failed ASSERT returns only from this helper, and the test goes on with the old
    // choice.
    void choose(const char* key, const std::string& value) {
        QComboBox* b = box(key);
        int i = b->findData(QString::fromStdString(value));
        ASSERT_GE(i, 0) << key << " " << value;
        b->setCurrentIndex(i);
    }
    // Returns the data of every item in list order, so the "unselected" item shows up as "" and
    // "follow the signal" as "auto".
    std::vector<std::string> offered(const char* key) {
        std::vector<std::string> out;
        for (int i = 0; i < box(key)->count(); ++i)
            out.push_back(box(key)->itemData(i).toString().toStdString());
        return out;
    }
    // A header click toggles its section, so only closed sections are clicked; clicking an open
    // one would close it again.
    void open_all() {
        for (Section* s : pane->sections())
            if (!s->is_open()) QTest::mouseClick(s->header(), Qt::LeftButton);
    }
    // Clicks the centre of the chip widget for that code; a missing chip fails the ASSERT and
    // skips the click.
    void click_chip(const char* key, const std::string& chip) {
        QWidget* c = chips(key)->chip(chip);
        ASSERT_NE(c, nullptr) << chip;
        QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
    }
    // collect leaves a refused value out of the record and reports a problem instead, so a missing
    // key is shown as "<refused>". Any other key comes back as the value's text, as the store
    // would hold it.
    std::string collected(const char* key) {
        auto [record, problems] = pane->collect();
        auto it = record.find(key);
        return it == record.end() ? "<refused>" : d::value_text(it->second);
    }
};

// Checks the layout against the settings spec: each key appears once, each live setting has a row,
// each choice list holds its default, and each label fits its column.
TEST_F(Pane, every_setting_has_one_row_in_one_section) {
    std::set<std::string> placed;
    for (const auto& s : rows::SECTIONS())
        for (const auto& key : s.keys) {
            // insert reports false for a key that is already in the set, so a key listed in two
            // sections fails here.
            EXPECT_TRUE(placed.insert(key).second) << key << " twice";
            EXPECT_NE(d::spec_of(key), nullptr) << key;
        }
    std::set<std::string> retired;
    for (const auto& [key, why] : d::RETIRED) retired.insert(key);
    // Both counts are 0 or 1, so "not equal" means each spec key is either placed or retired,
    // never both and never neither.
    for (const auto& spec : d::ALL)
        EXPECT_NE(placed.count(spec.key), retired.count(spec.key)) << spec.key;
    // A fresh record must show a real choice: the default's text has to be one of that key's
    // choices, otherwise the box would have nothing to select.
    for (const auto& [key, choices] : rows::CHOICES()) {
        const std::string def = d::value_text(d::DEFAULTS.at(key));
        EXPECT_TRUE(std::any_of(choices.begin(), choices.end(), [&](const rows::Choice& c) {
            return c.value == def;
        })) << key;
    }
    EXPECT_EQ(rows::label_width(), 24);
    int typed = 0, chosen = 0;
    for (const auto& key : placed) {
        Field* f = pane->field(key);
        ASSERT_NE(f, nullptr) << key;
        // Number rows must carry a unit or notes, so the user can see what the number means.
        auto kind = rows::kind_of(key);
        if (kind == rows::Kind::num) {
            EXPECT_TRUE(!rows::row(key).unit.empty() || !rows::notes_of(key).empty()) << key;
        }
        (kind == rows::Kind::text ? typed : chosen) += 1;
        // Label and input sit side by side in one grid row, and the label fits its column.
        auto* grid =
            static_cast<QGridLayout*>(f->label()->parentWidget()->layout()->itemAt(0)->layout());
        // rs and cs receive the spans and are not checked; they are shared by both calls.
        int label_row, label_col, input_row, input_col, rs, cs;
        grid->getItemPosition(grid->indexOf(f->label()), &label_row, &label_col, &rs, &cs);
        grid->getItemPosition(grid->indexOf(f->area()), &input_row, &input_col, &rs, &cs);
        EXPECT_EQ(label_row, input_row) << key;
        EXPECT_EQ(label_col, 0);
        EXPECT_EQ(input_col, 1);
        // Compares the label text's pixel width with the label's width, so a label too long for
        // column 0 would be cut off and fails here.
        EXPECT_LE(f->label()->fontMetrics().horizontalAdvance(f->label()->text()),
                  f->label()->width())
            << key;
    }
    // Only two settings are typed as free text (notify_discord among them); all the others are
    // numbers or choices and must outnumber them.
    EXPECT_EQ(typed, 2);
    EXPECT_GT(chosen, typed);
    EXPECT_TRUE(rows::kind_of("notify_discord") == rows::Kind::text);
    // Only the first section is open at first; a header click opens and closes one.
    ASSERT_EQ(pane->sections().front()->title(), "基本設定");
    // Only the front section starts open.
    for (Section* s : pane->sections()) EXPECT_EQ(s->is_open(), s == pane->sections().front());
    // Index 3 is the risk section, whose header is named リスク上限 in the accessibility test.
    Section* risk = pane->sections()[3];
    QTest::mouseClick(risk->header(), Qt::LeftButton);
    EXPECT_TRUE(risk->is_open());
    EXPECT_TRUE(risk->body()->isVisible());
    // The second click on the same header closes it again, so the header toggles.
    QTest::mouseClick(risk->header(), Qt::LeftButton);
    EXPECT_FALSE(risk->is_open());
}

// A family made from new_signal has no duration, so its first save is refused with a dialog; once
// a duration is chosen it saves, and no dialog appears.
TEST_F(Pane, a_new_family_needs_a_duration_then_saves_without_a_warning) {
    // Built directly rather than through app->pane, so the test deletes it itself at the end.
    auto* marsh = new SignalPane(app.get(), "Marsh", *app);
    marsh->load(d::new_signal("Marsh"));
    auto* duration = static_cast<QComboBox*>(marsh->editor("duration"));
    // new_signal leaves duration unselected, and the box shows its placeholder.
    EXPECT_EQ(duration->currentText(), "選択してください");
    // The dialog that answer catches is read through warning->seen and warning->text after save
    // returns.
    auto warning = answer("OK");
    EXPECT_FALSE(marsh->save());
    EXPECT_TRUE(warning->seen);
    EXPECT_TRUE(warning->text.contains(
        "「判定時間」… 選択してください（シグナルが判定時間を伝える場合は「シグナルに従う」）"))
        << warning->text;
    EXPECT_TRUE(marsh->dirty());
    // A refused save writes nothing: the store still has no Marsh.
    EXPECT_EQ(d::load().count("Marsh"), 0u);

    duration->setCurrentIndex(duration->findData("1M"));
    EXPECT_TRUE(marsh->dirty());
    EXPECT_EQ(marsh->message(), "未保存");
    // A 500 ms window for a dialog; the 600 ms wait outlasts it, so an unseen answer shows that
    // the good save raised no dialog.
    auto none = answer("OK", 500);
    EXPECT_TRUE(marsh->save());
    QTest::qWait(600);
    EXPECT_FALSE(none->seen) << none->text;
    EXPECT_FALSE(marsh->dirty());
    EXPECT_EQ(marsh->message(), "保存しました");
    auto stored = d::load().at("Marsh");
    EXPECT_EQ(d::get_text(stored, "duration"), "1M");
    // Values the user never touched are saved from new_signal's defaults: parallel_orders 8 and
    // close_early off.
    EXPECT_EQ(d::get_int(stored, "parallel_orders"), 8);
    EXPECT_FALSE(d::get_bool(stored, "close_early"));

    // "auto" (follow the signal) is a valid duration too, so collect reports no problem.
    duration->setCurrentIndex(duration->findData("auto"));
    EXPECT_EQ(marsh->collect().second.size(), 0u);
    delete marsh;
}

// For each bad number, collect drops the key and names the reason, save is refused with that
// reason as the dialog's ending, the typed text stays in the field, and the store is left as it
// was.
TEST_F(Pane, refused_numbers_keep_the_reason_and_the_store) {
    const auto before = d::load();
    struct Case {
        const char* key;
        const char* text;
        const char* problem;
    };
    // amount must lie in 1000–1000000 (500 is below it, "abc" is not a number); retry_wait must
    // lie in 0.05–5.0, and 9 is above it.
    const Case cases[] = {
        {"amount", "500", "「1回の購入額」… 1000〜1000000 の範囲で入れてください"},
        {"amount", "abc", "「1回の購入額」… 数字で入れてください"},
        {"retry_wait", "9", "「やり直しの間隔」… 0.05〜5.0 の範囲で入れてください"},
    };
    for (const auto& c : cases) {
        // Each case reloads the stored record, so only the one field typed in this case can be
        // wrong.
        pane->load(before.at("Kestrel"));
        entry(c.key)->setText(c.text);
        auto [record, problems] = pane->collect();
        ASSERT_EQ(problems.size(), 1u) << c.key << " " << c.text;
        EXPECT_EQ(problems[0], c.problem);
        EXPECT_EQ(record.count(c.key), 0u);
        auto warning = answer("OK");
        EXPECT_FALSE(pane->save());
        EXPECT_TRUE(warning->text.endsWith(QString::fromUtf8(c.problem))) << warning->text;
        EXPECT_EQ(entry(c.key)->text(), c.text);  // never corrected
    }
    // After all three refused saves the store equals its earlier state.
    EXPECT_EQ(d::load(), before);

    // A fixed amount above the upper limit is a problem although the limit row is hidden.
    pane->load(before.at("Kestrel"));
    // 50000 lies within amount's own range but above the stored stake limit of 10,000. That row is
    // hidden in fixed mode (see the rows test), yet collect still reports the problem under
    // amount.
    entry("amount")->setText("50000");
    EXPECT_FALSE(pane->field("stake_max")->shown());
    auto problems = pane->collect().second;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(
        problems[0],
        "「1回の購入額」… 購入額の上限 10,000円 を超えています（このままだと上限額で購入します）");
    // The lateness limit is always shown and 0 is accepted.
    entry("amount")->setText("1000");
    // A lateness limit of 0 passes, and the amount of 1000 typed just before is within range, so
    // collect finds no problems at all.
    entry("max_age")->setText("0");
    EXPECT_TRUE(pane->field("max_age")->shown());
    EXPECT_TRUE(pane->collect().second.empty());
}

TEST_F(Pane, numbers_typed_with_the_japanese_input_method_read_as_the_number) {
    // Full-width digits, minus and point (NFKC, and the minus sign U+2212) and thousands
    // separators between groups of three digits; anything else keeps the field's reason.
    struct Case {
        const char* key;
        const char* text;
        const char* value;    // collected, or nullptr when refused
        const char* problem;  // the refusal's reason
    };
    // "<range>" marks text that reads as a number but falls outside the range, e.g. "１，２３４，５６７"
    // reads as 1234567, above 1000000. The two full-width and U+2212 minus cases read as -1000, so
    // they also get the range reason and not "not a number". "1,00" and "10,00,000" have groups
    // that are not three digits long, so they are not numbers.
    const Case cases[] = {
        {"amount", "１０００", "1000", ""},
        {"amount", "1,000", "1000", ""},
        {"amount", "１，２３４，５６７", "<range>", "1000〜1000000 の範囲で入れてください"},
        {"amount", "　２０００　", "2000", ""},
        {"amount", "−１０００", nullptr, "1000〜1000000 の範囲で入れてください"},
        {"amount", "－１０００", nullptr, "1000〜1000000 の範囲で入れてください"},
        {"retry_wait", "０．５", "0.5", ""},
        {"amount", "1,00", nullptr, "数字で入れてください"},
        {"amount", "10,00,000", nullptr, "数字で入れてください"},
        {"amount", "１０００円", nullptr, "数字で入れてください"},
        {"amount", "千", nullptr, "数字で入れてください"},
    };
    const auto before = d::load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pane->load(before.at("Kestrel"));
        entry(c.key)->setText(QString::fromUtf8(c.text));
        auto [record, problems] = pane->collect();
        // Cases with a real value must collect it with no problem; "<range>" and the nullptr cases
        // expect exactly one problem holding the reason.
        if (c.value && std::string(c.value) != "<range>") {
            EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
            EXPECT_EQ(collected(c.key), c.value);
        } else {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_TRUE(problems[0].find(c.problem) != std::string::npos) << problems[0];
        }
    }
}

// Saving a rule from the intake window reloads the families from the store; the pane's typed,
// unsaved amount must still be there, and the selected family must stay the same.
TEST_F(Pane, a_rule_saved_in_the_intake_window_keeps_the_panes_unsaved_edits) {
    // Typical: edit the pane, open "この読み方を直す", save the rule; the window reloads the
    // families from the store.
    entry("amount")->setText("2000");
    ASSERT_TRUE(pane->dirty());
    app->open_intake("Kestrel", true);
    IntakeWindow* window = nullptr;
    // Searches the top-level widgets for a visible intake window; if more than one is visible, the
    // last one found is used.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* i = dynamic_cast<IntakeWindow*>(w); i && i->isVisible()) window = i;
    ASSERT_NE(window, nullptr);
    AlertTab* tab = window->alert_tab();
    tab->name_field()->setText("MyIndi");
    tab->paste_box()->setPlainText(QStringLiteral("買いシグナル USDJPY\n売りシグナル EURJPY"));
    QTest::mouseClick(tab->findChild<QPushButton*>("read_paste"), Qt::LeftButton);
    QTest::mouseClick(tab->findChild<QAbstractButton*>("up_0"), Qt::LeftButton);
    QTest::mouseClick(tab->findChild<QAbstractButton*>("down_1"), Qt::LeftButton);
    QTest::mouseClick(tab->findChild<QPushButton*>("save_rule"), Qt::LeftButton);
    // MyIndi now appears among the app's configs, which shows the families were reloaded after the
    // rule was saved.
    ASSERT_TRUE(app->cfgs().count("MyIndi"));  // reloaded
    window->close();
    SignalPane* shown = app->pane("Kestrel");
    ASSERT_NE(shown, nullptr);
    // The pane fetched again after the reload still shows the unsaved 2000 and is still dirty.
    EXPECT_EQ(static_cast<QLineEdit*>(shown->editor("amount"))->text(), "2000");
    EXPECT_TRUE(shown->dirty());
    EXPECT_EQ(app->current(), "Kestrel");
}

// HIGHLOW offers 15S and SPREAD and TOUCH do not; a product the pane does not know keeps its name
// and offers every duration.
TEST_F(Pane, each_product_offers_its_durations_and_an_unknown_one_all) {
    auto has_15s = [&] {
        auto o = offered("duration");
        return std::find(o.begin(), o.end(), "15S") != o.end();
    };
    for (auto [product, fifteen] :
         {std::pair{"HIGHLOW", true}, std::pair{"SPREAD", false}, std::pair{"TOUCH", false}}) {
        choose("product", product);
        EXPECT_EQ(has_15s(), fifteen) << product;
    }
    auto record = d::load().at("Kestrel");
    // Sets an unknown product straight in the record, since the product box does not offer it as a
    // choice.
    record["product"] = d::Value{std::string("NEWKIND")};
    pane->load(record);
    EXPECT_EQ(box("product")->currentText(), "NEWKIND");
    EXPECT_EQ(offered("duration").size(), 11u);  // unselected, nine durations, follow the signal
    // collect passes the unknown product through unchanged.
    EXPECT_EQ(collected("product"), "NEWKIND");
}

TEST_F(Pane, a_product_narrows_durations_and_pairs_and_says_what_it_dropped) {
    choose("product", "HIGHLOW");
    choose("duration", "15S");
    // Only the pairs tradable for this product and duration are enabled as chips, and the note
    // says which product and duration it is limiting to.
    const auto offered_15s = d::market::assets("HIGHLOW", "15S");
    EXPECT_EQ(chips("pairs")->enabled_keys(), offered_15s);
    EXPECT_TRUE(
        pane->field("pairs")->limit_note()->text().startsWith("HIGHLOW・15秒 で取引できる銘柄"));
    // Section 1 holds the pairs and must be open before its chips can be clicked.
    QTest::mouseClick(pane->sections()[1]->header(), Qt::LeftButton);
    click_chip("pairs", "USDJPY");
    click_chip("pairs", "EURJPY");
    // After the two chips are clicked by hand, all_on still selects every enabled chip, and a full
    // selection collects as the empty text.
    QTest::mouseClick(pane->findChild<QPushButton*>("all_on_pairs"), Qt::LeftButton);
    EXPECT_EQ(chips("pairs")->get(), offered_15s);
    EXPECT_EQ(collected("pairs"), "");

    // TOUCH has no 15 seconds: the duration goes back to unselected with a remark, and
    // the four durations it offers come with "unselected" and "follow the signal".
    chips("pairs")->set({"USDJPY", "EURJPY", "GBPJPY"});
    // 15S was chosen under HIGHLOW, and TOUCH has no 15S, so the choice is cleared and a note says
    // so.
    choose("product", "TOUCH");
    EXPECT_EQ(offered("duration"), (std::vector<std::string>{"", "30S", "1M", "3M", "5M", "auto"}));
    EXPECT_EQ(box("duration")->currentText(), "選択してください");
    EXPECT_TRUE(pane->field("duration")->note().contains("ありません"))
        << pane->field("duration")->note();
    choose("duration", "30S");
    const auto touch = d::market::assets("TOUCH", "30S");
    // Any pair the pane keeps must be tradable for TOUCH at 30S.
    for (const auto& kept : chips("pairs")->get())
        EXPECT_NE(std::find(touch.begin(), touch.end(), kept), touch.end()) << kept;
    std::vector<std::string> dropped;
    for (const char* code : {"USDJPY", "EURJPY", "GBPJPY"})
        if (std::find(touch.begin(), touch.end(), code) == touch.end()) dropped.push_back(code);
    // Which of the three pairs are dropped depends on the market table, so the dropped-pairs
    // remark is checked only when at least one pair was dropped.
    if (!dropped.empty()) {
        EXPECT_TRUE(pane->field("pairs")->limit_note()->text().contains(
            QString::fromStdString("（" + join(dropped, "・") + " を外しました）")))
            << pane->field("pairs")->limit_note()->text();
    }

    // A 15-second choice forced into the box is still refused by collect.
    box("duration")->addItem("15秒", "15S");
    // Selects the injected last item, bypassing the narrowing of the list.
    box("duration")->setCurrentIndex(box("duration")->count() - 1);
    auto problems = pane->collect().second;
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "「判定時間」… TOUCH に 15S の取引はありません"),
              problems.end());

    // Remarks follow the duration; TOUCH rows show only for TOUCH.
    choose("product", "HIGHLOW");
    choose("duration", "1H");
    // A 1H duration explains its fixed judging times, 1M has no note, and "auto" says it only
    // works when the signal carries a duration.
    EXPECT_TRUE(pane->field("duration")->note().startsWith("決まった時刻に判定する枠"));
    choose("duration", "1M");
    EXPECT_EQ(pane->field("duration")->note(), "");
    choose("duration", "auto");
    EXPECT_TRUE(pane->field("duration")->note().contains("シグナルが判定時間を伝える場合のみ"));
    // Section 5 holds the TOUCH rows; it is not live for HIGHLOW and becomes live when TOUCH is
    // chosen.
    EXPECT_FALSE(pane->sections()[5]->live());
    choose("product", "TOUCH");
    EXPECT_TRUE(pane->sections()[5]->live());
    EXPECT_TRUE(pane->field("touch_c")->shown());
}

// Hours shown as chips come back exactly as stored while untouched, even when the chips cannot
// show them. Once a chip is clicked, the value is rewritten from the chips.
TEST_F(Pane, hours_chips_round_trip_and_keep_what_they_cannot_show) {
    QTest::mouseClick(pane->sections()[1]->header(), Qt::LeftButton);
    auto record = d::load().at("Kestrel");
    struct Case {
        const char* stored;
        bool note;
    };
    // "08:00-10:59" and "" fit whole-hour chips, so no note is shown. "08:30-10:15", "08:00-12:00"
    // and "abc" cannot be shown exactly and get the note.
    for (const Case& c : {Case{"08:00-10:59", false}, Case{"", false}, Case{"08:30-10:15", true},
                          Case{"08:00-12:00", true}, Case{"abc", true}}) {
        record["hours"] = d::Value{std::string(c.stored)};
        pane->load(record);
        // Untouched means loaded and not clicked since.
        EXPECT_EQ(collected("hours"), c.stored);  // untouched: exactly as stored
        EXPECT_EQ(pane->field("hours")->hours_note()->isVisible(), c.note) << c.stored;
    }
    // Touching the chips writes what they show, and the note goes.
    record["hours"] = d::Value{std::string("08:00-12:00")};
    pane->load(record);
    // The stored end of 12:00 shows chip 12 as on, so the click turns it off, and the chips write
    // 8 to 11 as "08:00-11:59".
    click_chip("hours", "12");
    EXPECT_EQ(collected("hours"), "08:00-11:59");
    EXPECT_FALSE(pane->field("hours")->hours_note()->isVisible());
    // Only 9; every hour; no hour at all is refused instead of meaning "all day".
    QTest::mouseClick(pane->findChild<QPushButton*>("all_off_hours"), Qt::LeftButton);
    click_chip("hours", "9");
    // One hour chip covers its whole hour, :00 to :59.
    EXPECT_EQ(collected("hours"), "09:00-09:59");
    QTest::mouseClick(pane->findChild<QPushButton*>("all_on_hours"), Qt::LeftButton);
    // Every hour selected collects as "", the same text a record with no hours limit holds.
    EXPECT_EQ(collected("hours"), "");
    QTest::mouseClick(pane->findChild<QPushButton*>("all_off_hours"), Qt::LeftButton);
    // With every chip off, collect refuses the value.
    auto problems = pane->collect().second;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].starts_with("「取引時間帯」… ひとつも選ばれていません")) << problems[0];

    // Days: empty shows every chip; deselecting Sunday keeps Monday.
    record["hours"] = d::Value{std::string()};
    record["days"] = d::Value{std::string()};
    pane->load(record);
    // Empty days shows every chip selected; deselecting Sunday writes the other six days starting
    // with Mon.
    EXPECT_TRUE(chips("days")->all_selected());
    click_chip("days", "Sun");
    EXPECT_EQ(collected("days"), "Mon,Tue,Wed,Thu,Fri,Sat");
    record["days"] = d::Value{std::string("Mon,Tue")};
    pane->load(record);
    // A stored list loads as exactly those days.
    EXPECT_EQ(chips("days")->get(), (std::vector<std::string>{"Mon", "Tue"}));
}

// Loading a record with every kind of value and collecting it returns the same texts; pairs is the
// one exception, as collect returns it in a different order.
TEST_F(Pane, a_full_record_loads_and_collects_unchanged) {
    auto record = d::load().at("Kestrel");
    record["amount"] = d::Value{5000LL};
    record["max_age"] = d::Value{2.5};
    record["product"] = d::Value{std::string("SPREAD")};
    record["duration"] = d::Value{std::string("1M")};
    record["pairs"] = d::Value{std::string("USDJPY,EURJPY")};
    record["hours"] = d::Value{std::string("08:00-10:59")};
    record["days"] = d::Value{std::string("Mon,Tue")};
    record["news"] = d::Value{std::string("21:30,23:00")};
    record["on_limit"] = d::Value{std::string("stop")};
    record["notify_events"] = d::Value{std::string("エントリー,判定")};
    pane->load(record);
    // Loading alone must not mark the pane as edited.
    EXPECT_FALSE(pane->dirty());
    auto [shown, problems] = pane->collect();
    EXPECT_TRUE(problems.empty()) << join(problems, "\n");
    for (const auto& [key, value] : shown) {
        // Stored as USDJPY,EURJPY but collected as EURJPY,USDJPY, so pairs is compared on its own.
        if (key == "pairs") {
            EXPECT_EQ(d::value_text(value), "EURJPY,USDJPY");
            continue;
        }
        // Every other collected key must come from the record and match its text.
        ASSERT_TRUE(record.count(key)) << key;
        EXPECT_EQ(d::value_text(value), d::value_text(record.at(key))) << key;
    }
    // The news rows show with times; news list add and remove reach collect.
    EXPECT_TRUE(pane->field("news_before")->shown());
    auto* news = static_cast<NewsList*>(pane->editor("news"));
    // Removing both news times empties the list and hides news_before, whose row shows only while
    // times exist.
    news->remove("", "21:30");
    news->remove("", "23:00");
    EXPECT_EQ(collected("news"), "");
    EXPECT_FALSE(pane->field("news_before")->shown());
    news->hour_box()->setCurrentText("08");
    news->minute_box()->setCurrentText("30");
    // A time added through the hour and minute boxes reaches collect and marks the pane dirty.
    QTest::mouseClick(news->add_button(), Qt::LeftButton);
    EXPECT_EQ(collected("news"), "08:30");
    EXPECT_TRUE(pane->dirty());
}

TEST_F(Pane, rows_follow_the_switches_and_choices) {
    struct Case {
        const char* key;
        std::string value;
        std::vector<const char*> shown, hidden;
    };
    // The cases run in sequence on one pane, so the stake_base cases run with stake_mode still
    // pct, which keeps stake_base shown; the order_type cases do not depend on the others.
    const Case cases[] = {
        {"stake_mode", "fixed", {"amount"}, {"stake_round", "stake_min", "stake_max"}},
        {"stake_mode", "pct", {"stake_round", "stake_min", "stake_max", "stake_base"}, {}},
        {"stake_base", "now", {}, {"stake_base_fix"}},
        {"stake_base", "fix", {"stake_base_fix"}, {}},
        {"order_type", "market", {}, {"limit_fallback"}},
        {"order_type", "limit", {"limit_fallback"}, {}},
    };
    for (const auto& c : cases) {
        choose(c.key, c.value);
        for (const char* k : c.shown) EXPECT_TRUE(pane->field(k)->shown()) << c.key << " " << k;
        for (const char* k : c.hidden) EXPECT_FALSE(pane->field(k)->shown()) << c.key << " " << k;
    }
    // mart_mult is hidden until mart_on is switched on; section 2 is opened first so the toggle
    // can be clicked.
    EXPECT_FALSE(pane->field("mart_mult")->shown());
    EXPECT_TRUE(pane->field("mart_on")->shown());
    QTest::mouseClick(pane->sections()[2]->header(), Qt::LeftButton);
    QTest::mouseClick(toggle("mart_on"), Qt::LeftButton);
    EXPECT_TRUE(pane->field("mart_mult")->shown());
    // Sections that keep a shown row stay in order.
    std::vector<std::string> live;
    // Sections with a shown row keep their order; only the first three titles are checked.
    for (Section* s : pane->sections())
        if (s->live()) live.push_back(s->title());
    EXPECT_EQ(std::vector<std::string>(live.begin(), live.begin() + 3),
              (std::vector<std::string>{"基本設定", "対象銘柄・取引時間", "購入額の増減"}));
}

TEST_F(Pane, martingale_and_terms_lines_after_load_and_save) {
    auto record = d::load().at("Kestrel");
    record["mart_on"] = d::Value{true};
    record["amount"] = d::Value{1000LL};
    record["mart_mult"] = d::Value{2.0};
    record["mart_steps"] = d::Value{3LL};
    record["mart_cap"] = d::Value{20000LL};
    record["stake_round"] = d::Value{100LL};
    // A fixed stake of 1000 with three doubling steps risks 1000+2000+4000+8000 = 15,000, which
    // stays under the 20,000 cap.
    pane->load(record);
    EXPECT_TRUE(pane->mart_line()->text().contains("合計 15,000円")) << pane->mart_line()->text();
    // 2% of the balance, held to the stake's upper limit of 10,000: with no balance read yet,
    // the most four losses can take, not the fixed amount's run.
    record["stake_mode"] = d::Value{std::string("pct")};
    record["stake_pct"] = d::Value{2.0};
    pane->load(record);
    EXPECT_TRUE(pane->mart_line()->text().contains("多くて 40,000円")) << pane->mart_line()->text();
    record["stake_mode"] = d::Value{std::string("fixed")};
    record["mart_on"] = d::Value{false};
    pane->load(record);
    // With martingale off, the line is empty.
    EXPECT_EQ(pane->mart_line()->text(), "");

    record["duration"] = d::Value{std::string("15S")};
    record["max_open"] = d::Value{8LL};
    // A 15S duration with 8 open orders shows the terms warning in max_open's note rather than in
    // terms_line; after 1 is saved, the note goes back to the plain range.
    pane->load(record);
    EXPECT_TRUE(pane->field("max_open")->note().startsWith("【規約】"))
        << pane->field("max_open")->note();
    EXPECT_TRUE(pane->field("max_open")->note().contains("高頻度"));
    EXPECT_EQ(pane->terms_line()->text(), "");
    entry("max_open")->setText("1");
    ASSERT_TRUE(pane->save());
    EXPECT_EQ(pane->field("max_open")->note(), "1〜50");  // its range again
    EXPECT_EQ(d::get_int(d::load().at("Kestrel"), "max_open"), 1);

    // Enabled starts on (the accessibility test finds it checked), so one press and a save turn
    // the family off.
    toggle("enabled")->press();
    ASSERT_TRUE(pane->save());
    EXPECT_EQ(pane->mode_label()->text(), "休止中");
}

// Credential fields start masked and each has a reveal button; copying from a masked field leaves
// the clipboard alone; collect returns the full text either way.
TEST_F(Pane, credentials_are_masked_until_shown_and_never_copied_masked) {
    auto record = d::load().at("Kestrel");
    record["notify"] = d::Value{true};
    record["notify_discord"] = d::Value{std::string("https://discord.com/api/webhooks/1/secret")};
    pane->load(record);
    QTest::mouseClick(pane->sections().back()->header(), Qt::LeftButton);
    for (const char* key : {"notify_discord", "notify_telegram"}) {
        EXPECT_EQ(entry(key)->echoMode(), QLineEdit::Password) << key;
        EXPECT_NE(pane->field(key)->reveal(), nullptr) << key;
    }
    // The clipboard is seeded first, so an unchanged "before" shows that Ctrl+C copied nothing
    // from the masked field.
    QApplication::clipboard()->setText("before");
    QLineEdit* discord = entry("notify_discord");
    discord->setFocus();
    discord->selectAll();
    QTest::keyClick(discord, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    // The reveal button switches the echo mode both ways.
    QTest::mouseClick(pane->field("notify_discord")->reveal(), Qt::LeftButton);
    EXPECT_EQ(discord->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(pane->field("notify_discord")->reveal(), Qt::LeftButton);
    EXPECT_EQ(discord->echoMode(), QLineEdit::Password);
    EXPECT_EQ(collected("notify_discord"), "https://discord.com/api/webhooks/1/secret");

    // No event chosen would silently mean the default events while notifying.
    chips("notify_events")->all_off();
    // While notify is on, an empty event list is refused; after notify is turned off, the same
    // empty list passes.
    auto problems = pane->collect().second;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].starts_with("「通知する項目」… ひとつも選ばれていません"));
    toggle("notify")->press();
    EXPECT_TRUE(pane->collect().second.empty());
}

// ±120 is one wheel notch each way, sent straight to the box; neither the index nor the pane's
// edited state may change.
TEST_F(Pane, the_wheel_over_a_choice_box_changes_nothing) {
    for (const char* key : {"product", "duration"}) {
        QComboBox* b = box(key);
        const int before = b->currentIndex();
        for (int delta : {-120, 120}) {
            QWheelEvent wheel(QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), {}, {0, delta},
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(b, &wheel);
        }
        EXPECT_EQ(b->currentIndex(), before) << key;
    }
    EXPECT_FALSE(pane->dirty());
}

// A store that cannot be parsed must not be overwritten: the save is refused with its own warning,
// the pane stays dirty, and the file keeps its bytes.
TEST_F(Pane, a_store_that_cannot_be_written_is_reported_as_not_saved) {
    ASSERT_TRUE(write_file_atomic(d::store_path(), "{broken"));
    app->reload_cfgs();  // the store now reads as unusable: nothing may overwrite it
    auto* marsh = new SignalPane(app.get(), "Marsh", *app);
    auto record = d::new_signal("Marsh");
    record["duration"] = d::Value{std::string("1M")};
    marsh->load(record);
    auto warning = answer("OK");
    EXPECT_FALSE(marsh->save());
    EXPECT_TRUE(warning->text.startsWith("★設定ファイルが読めない")) << warning->text;
    EXPECT_NE(marsh->message(), "保存しました");
    EXPECT_TRUE(marsh->dirty());
    // The broken text is still there byte for byte.
    EXPECT_EQ(read_file(d::store_path()), "{broken");
    delete marsh;
}

// Cards, section headers and toggles are drawn by the pane, and each must report its name and
// checked state to accessibility tools and react to their press action.
TEST_F(Pane, painted_parts_tell_assistive_technology_their_state) {
    auto state = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state(); };
    auto* kestrel = find<QWidget>("card_Kestrel");
    auto* orbit = find<QWidget>("card_Orbit");
    // Kestrel is the current family at start, so only its card is checked.
    EXPECT_TRUE(state(kestrel).checked);
    EXPECT_FALSE(state(orbit).checked);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(orbit);
    // The press action on Orbit's card selects Orbit, just as a click would.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(app->current(), "Orbit");
    EXPECT_TRUE(state(orbit).checked);

    // pane now points at Orbit's pane, so toggle("enabled") below reads Orbit's editor.
    pane = app->pane("Orbit");
    Section* risk = pane->sections()[3];
    EXPECT_EQ(QAccessible::queryAccessibleInterface(risk->header())->text(QAccessible::Name),
              "リスク上限");
    EXPECT_FALSE(state(risk->header()).checked);
    // The press action on a section header opens the section, just as a click would.
    QAccessible::queryAccessibleInterface(risk->header())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(risk->is_open());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle("enabled"))->text(QAccessible::Name),
              "有効");
    EXPECT_TRUE(state(toggle("enabled")).checked);
}

// Without an alert rule, a family is read from the indicator or a file. Saving a rule named after
// it switches the label and button to the alert-window wording, and the button opens the intake
// window on its alert tab.
TEST_F(Pane, the_intake_line_says_how_the_family_arrives_and_opens_its_window) {
    EXPECT_EQ(pane->findChild<QLabel*>("intake_label")->text(),
              "読み取りインジ／ファイルから受け取る");
    auto* button = pane->findChild<QPushButton*>("intake_open");
    EXPECT_EQ(button->text(), "受け取り方を開く");

    // The rule's name ties it to the Orbit family.
    intake::AltRule rule;
    rule.name = "Orbit";
    rule.match = "シグナル";
    ASSERT_TRUE(intake::save({rule}).ok);
    click("card_Orbit");
    SignalPane* orbit = app->pane("Orbit");
    EXPECT_EQ(orbit->findChild<QLabel*>("intake_label")->text(), "アラート窓から読み取る");
    button = orbit->findChild<QPushButton*>("intake_open");
    EXPECT_EQ(button->text(), "この読み方を直す");
    QTest::mouseClick(button, Qt::LeftButton);
    IntakeWindow* window = nullptr;
    // Searched among the app's children, unlike the top-level search in the edit-keeping test.
    for (QObject* child : app->children())
        if (auto* w = dynamic_cast<IntakeWindow*>(child)) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tabs()->currentIndex(), 1);  // the alert tab
    window->close();
}

// The tabs are QLabels, and a click on one shows its page and hides the other.
TEST_F(Pane, tabs_switch_between_settings_and_history) {
    QTest::mouseClick(pane->findChild<QLabel*>("tab_history"), Qt::LeftButton);
    EXPECT_FALSE(pane->settings_area()->isVisible());
    EXPECT_TRUE(pane->history()->isVisible());
    QTest::mouseClick(pane->findChild<QLabel*>("tab_settings"), Qt::LeftButton);
    EXPECT_TRUE(pane->settings_area()->isVisible());
    EXPECT_FALSE(pane->history()->isVisible());
}

TEST_F(Pane, no_visible_text_names_a_performance_term_or_a_code) {
    // Every section is opened so their labels count as visible; the short wait lets pending layout
    // and show events run first.
    open_all();
    QTest::qWait(20);
    QStringList texts;
    // Only labels visible within the app are read, but every item of every combo box is read,
    // whether or not it is shown.
    for (QLabel* l : app->findChildren<QLabel*>())
        if (l->isVisibleTo(app.get())) texts << l->text();
    for (QComboBox* b : app->findChildren<QComboBox*>())
        for (int i = 0; i < b->count(); ++i) texts << b->itemText(i);
    for (const QString& t : texts)
        for (const char* word : {"勝率", "的中率", "期待値", "分岐点", "月利", "実力", "余裕",
                                 "late_paper", "stake_mode=", "=fixed"})
            EXPECT_FALSE(t.contains(QString::fromUtf8(word))) << t;
}

}  // namespace
}  // namespace belnox::app
