/*
 * Tests the API key panel: one field, check button and state label per environment ("practice" and
 * "live"), a header with a toggle and a summary, and a key store file inside a per-test home
 * directory. Each test may seed the store with keys::save_keys before make() builds the panel. It
 * then drives the panel through field text, button clicks, the clipboard or accessibility actions.
 * Results are read back from the store through keys::load_keys, from the widgets, and from the log
 * lines the panel hands to its callback. Stored keys reach the fields only when a test calls
 * load_keys() itself.
 */
#include "app/main/key_panel.hpp"

#include "common/files.hpp"
#include "gui_support.hpp"
#include "local/key_store.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <set>

namespace belnox::app {
namespace {
using namespace testing;
namespace keys = local::keys;

// Every test gets its own Home, so the store path never holds keys left by another test; the panel
// is built only by make(), so a test can write the store first.
class KeyPanelTest : public ::testing::Test {
protected:
    Home home;
    std::filesystem::path store = home.dir / "kavo_api_setting.dat";
    // Collects every line the panel logs through the callback given in make(); logged() searches
    // these.
    std::vector<std::string> lines;
    std::unique_ptr<KeyPanel> panel;

    // The panel has no parent and is shown, so the isVisible checks on its children depend only on
    // the panel's own open or closed state.
    void make() {
        panel = std::make_unique<KeyPanel>(
            nullptr, [this](const std::string& l) { lines.push_back(l); }, store);
        panel->show();
    }
    // Finds the button by the object name "check_" + env, so renaming those buttons breaks every
    // test that uses this helper.
    void type_and_check(const std::string& env, const std::string& key) {
        panel->field(env)->setText(QString::fromStdString(key));
        QTest::mouseClick(panel->findChild<QPushButton*>(QString::fromStdString("check_" + env)),
                          Qt::LeftButton);
    }
    // Reads the file afresh on each call and keeps only the map; operator[] on a missing
    // environment yields an empty string, which is what the removal tests compare against.
    std::map<std::string, std::string> stored() { return keys::load_keys(store).first; }
    bool logged(const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Each row puts a key of the right kind, of the other kind, an unreadable text or nothing into a
// field, then checks the result and the state label's exact text.
TEST_F(KeyPanelTest, each_field_takes_only_its_own_kind_of_key) {
    struct Case {
        std::string env, key, state;
        bool passed;
    };
    const Case cases[] = {
        {"practice", practice_key(), "○ 確認しました", true},
        {"practice", live_key(), "★本番 のキーです", false},
        {"live", live_key(), "○ 確認しました", true},
        {"live", practice_key(), "★デモ のキーです", false},
        {"live", "not-a-key", "★読み取れません", false},
        {"practice", "", "未入力", false},
    };
    // All rows run on one panel in order, so each check starts from the state the row before left.
    make();
    for (const auto& c : cases) {
        // Checking an emptied field asks before it removes the stored key.
        auto yes = c.key.empty() ? answer("はい") : nullptr;
        type_and_check(c.env, c.key);
        // Only the empty row arms an answer, and for that row the confirmation must actually have
        // appeared.
        if (yes) EXPECT_TRUE(yes->seen);
        EXPECT_EQ(panel->passed(c.env), c.passed) << c.env << " " << c.key;
        EXPECT_EQ(panel->state_label(c.env)->text().toStdString(), c.state) << c.env;
    }
}

TEST_F(KeyPanelTest, live_key_in_practice_field_is_refused_and_nothing_else_changes) {
    // Both keys are stored before the panel exists, so load_keys() fills both fields.
    keys::save_keys({{"practice", practice_key()}, {"live", live_key()}}, std::nullopt, store);
    make();
    panel->load_keys();
    type_and_check("practice", live_key());
    EXPECT_FALSE(panel->passed("practice"));
    EXPECT_TRUE(logged("★デモ の欄に入れたキーは 本番 のものです。入れ替えてください。"));
    // Neither stored key moved: the refused one is not saved over the practice key.
    EXPECT_EQ(stored()["practice"], practice_key());
    EXPECT_EQ(stored()["live"], live_key());
}

// Only the live key is stored and load_keys() is never called, so the live field stays empty
// during the practice check.
TEST_F(KeyPanelTest, a_passing_check_saves_only_its_own_environment) {
    keys::save_keys({{"live", live_key()}}, std::nullopt, store);
    make();
    // The live field is empty on screen (never loaded); a practice check must not erase the
    // stored live key.
    type_and_check("practice", practice_key());
    EXPECT_EQ(stored()["practice"], practice_key());
    EXPECT_EQ(stored()["live"], live_key());
    EXPECT_TRUE(logged("キーを保存しました"));
}

TEST_F(KeyPanelTest, loading_never_writes_the_store) {
    // The live slot holds a practice key on purpose, so loading shows a refused key without trying
    // to rewrite it; the store must stay byte-for-byte the same.
    keys::save_keys({{"practice", practice_key()}, {"live", practice_key()}}, std::nullopt, store);
    auto before = read_file(store);
    make();
    panel->load_keys();
    EXPECT_TRUE(panel->passed("practice"));
    EXPECT_FALSE(panel->passed("live"));  // a practice key stored as live: shown, refused
    EXPECT_EQ(read_file(store), before);
    // With one key refused, the panel stays open, unlike the next test where both keys pass.
    EXPECT_TRUE(panel->is_open());
}

TEST_F(KeyPanelTest, both_keys_close_the_panel_and_the_header_follows) {
    keys::save_keys({{"practice", practice_key()}, {"live", live_key()}}, std::nullopt, store);
    make();
    // Before load_keys() the header offers entry, because no key has been checked yet.
    EXPECT_EQ(panel->toggle_button()->text(), "▼  APIキーを入力する");
    EXPECT_EQ(panel->summary()->text(), "ここに theoption の API キーを貼り付けてください");
    panel->load_keys();
    EXPECT_FALSE(panel->is_open());
    EXPECT_FALSE(panel->field("practice")->isVisible());
    EXPECT_FALSE(panel->findChild<QLabel*>("keys_help")->isVisible());
    EXPECT_EQ(panel->toggle_button()->text(), "▶  APIキー");
    EXPECT_EQ(panel->summary()->text(), "デモ・本番とも登録済み");
    // The toggle reopens a closed panel and its arrow follows.
    QTest::mouseClick(panel->toggle_button(), Qt::LeftButton);
    EXPECT_TRUE(panel->field("live")->isVisible());
    EXPECT_EQ(panel->toggle_button()->text(), "▼  APIキー");

    panel->field("live")->clear();
    // After the live field is emptied and checked, only practice counts as registered, and the
    // header goes back to offering entry.
    panel->check_key("live", true, false);
    EXPECT_EQ(panel->summary()->text(), "デモ のみ登録済み（もう一方は未登録）");
    EXPECT_EQ(panel->toggle_button()->text(), "▼  APIキーを入力する");
}

TEST_F(KeyPanelTest, paste_strips_every_blank_and_clear_removes_only_that_key) {
    keys::save_keys({{"practice", practice_key()}, {"live", live_key()}}, std::nullopt, store);
    make();
    panel->load_keys();
    std::string key = practice_key();
    // The clipboard holds the key cut after its 10th character, wrapped in a space, a newline and
    // a tab, and a trailing space with CRLF; Ctrl+V must leave the bare key.
    QApplication::clipboard()->setText(
        QString::fromStdString(" " + key.substr(0, 10) + "\n\t" + key.substr(10) + " \r\n"));
    panel->field("practice")->clear();
    panel->field("practice")->setFocus();
    QTest::keyClick(panel->field("practice"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(panel->field("practice")->text().toStdString(), key);

    auto yes = answer("はい");
    // Removal asks first; with the yes answer armed, only the practice entry is blanked.
    panel->clear("practice");
    EXPECT_TRUE(yes->seen);
    EXPECT_EQ(stored()["practice"], "");
    EXPECT_EQ(stored()["live"], live_key());
}

TEST_F(KeyPanelTest, a_stored_key_is_removed_only_after_asking_and_the_log_names_its_account) {
    keys::save_keys({{"practice", practice_key()}, {"live", live_key()}}, std::nullopt, store);
    make();
    panel->load_keys();
    // "全部消す", then "no": the key stays, in the store and in the field.
    auto no = answer("いいえ");
    panel->clear("live");
    EXPECT_TRUE(no->seen);
    // The prompt names the account, so the user can tell which key is about to go.
    EXPECT_EQ(no->text, "本番口座のAPIキーを消します。よろしいですか？");
    EXPECT_EQ(stored()["live"], live_key());
    EXPECT_EQ(panel->field("live")->text().toStdString(), live_key());
    // "確認して保存" on an emptied field asks the same.
    auto yes = answer("はい");
    type_and_check("practice", "");
    EXPECT_TRUE(yes->seen);
    EXPECT_EQ(yes->text, "デモ口座のAPIキーを消します。よろしいですか？");
    EXPECT_EQ(stored()["practice"], "");
    EXPECT_EQ(stored()["live"], live_key());
    EXPECT_TRUE(logged("デモ口座のAPIキーを消しました"));
    // No log line may ever contain the key itself.
    for (const auto& l : lines) EXPECT_EQ(l.find(practice_key()), std::string::npos) << l;
}

TEST_F(KeyPanelTest, a_key_that_could_not_be_saved_says_so_in_its_row_and_the_header) {
    // The store cannot be parsed, so saving must fail, and the file must keep its exact bytes.
    std::ofstream(store, std::ios::binary) << "{ broken";  // unreadable: never replaced
    make();
    type_and_check("practice", practice_key());
    EXPECT_EQ(panel->state_label("practice")->text(), "★保存できません");
    EXPECT_TRUE(panel->summary()->text().startsWith("★保存できません")) << panel->summary()->text();
    EXPECT_TRUE(logged("★キーを保存できません"));
    EXPECT_EQ(read_file(store), "{ broken");
}

// Two environments times three kinds give six buttons; six distinct accessible names show that
// every name includes its row.
TEST_F(KeyPanelTest, each_button_names_its_row_and_its_accessible_press_does_what_a_click_does) {
    make();
    std::set<QString> names;
    for (const char* env : {"practice", "live"})
        for (const char* kind : {"check_", "show_", "paste_"}) {
            auto* b = panel->findChild<QPushButton*>(QString(kind) + env);
            ASSERT_NE(b, nullptr);
            names.insert(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name));
        }
    EXPECT_EQ(names.size(), 6u);
    EXPECT_TRUE(names.count("デモ口座のAPIキーを確認して保存"));
    EXPECT_TRUE(names.count("本番口座のAPIキーを表示"));
    EXPECT_TRUE(names.count("デモ口座のAPIキーを貼り付け"));

    // Presses through the accessibility action interface, not a mouse click; the ASSERT returns
    // only from this lambda.
    auto press = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a->actionInterface(), nullptr);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    panel->field("practice")->setText(QString::fromStdString(practice_key()));
    press(panel->findChild<QPushButton*>("check_practice"));
    EXPECT_TRUE(wait_for([&] { return panel->passed("practice"); }, 3000));
    EXPECT_EQ(stored()["practice"], practice_key());
    press(panel->findChild<QPushButton*>("show_practice"));
    EXPECT_TRUE(
        wait_for([&] { return panel->field("practice")->echoMode() == QLineEdit::Normal; }, 3000));
    // The paste button takes the clipboard and checks it, so the live row passes without a
    // separate check click.
    QApplication::clipboard()->setText(QString::fromStdString(live_key()));
    press(panel->findChild<QPushButton*>("paste_live"));
    EXPECT_TRUE(wait_for([&] { return panel->passed("live"); }, 3000));
}

// The field is masked until "show" is pressed, so Ctrl+C on a full selection must leave the
// clipboard untouched.
TEST_F(KeyPanelTest, masked_key_is_not_copied_out) {
    make();
    panel->field("practice")->setText(QString::fromStdString(practice_key()));
    QApplication::clipboard()->setText("before");
    panel->field("practice")->setFocus();
    panel->field("practice")->selectAll();
    QTest::keyClick(panel->field("practice"), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

}  // namespace
}  // namespace belnox::app
