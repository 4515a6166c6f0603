// A limit the settings store holds in a form the program cannot read (typed into the file by
// hand): the window says so when it loads the store, shows it as stored, and starts no run
// until it is put right.
#include "app/panes/signal_pane.hpp"
#include "app_fixture.hpp"
#include "common/files.hpp"
#include "common/json_store.hpp"

#include <QLineEdit>

namespace belnox::app {
namespace {
using namespace testing;

class UnreadableLimit : public AppFixture {
protected:
    OnSim on_sim;

    void SetUp() override {
        ASSERT_TRUE(on_sim.sim.started());
        families({"Kestrel", "Orbit"});
        auto doc = ordered_json::parse(*read_file(decision::store_path()));
        doc["signals"]["Orbit"]["week_max_loss"] = "5,000円";
        ASSERT_TRUE(write_json_atomic(decision::store_path(), doc));
        keys(on_sim.sim.info().practice_key, on_sim.sim.info().live_key);
    }
};

TEST_F(UnreadableLimit, no_run_starts_from_the_window_until_it_is_put_right) {
    open();
    EXPECT_TRUE(
        logged("★シグナル「Orbit」の week_max_loss（週次の負けの上限）に保存された値 "
               "'5,000円' は使えません（数字で入れてください）。直して保存するまで取引を"
               "始めません"));
    auto refused = answer("OK");
    click("start_practice");
    ASSERT_TRUE(wait_for([&] { return refused->seen; }));
    // Named by family and setting, whether its pane was open or not.
    EXPECT_TRUE(refused->text.contains("Orbit")) << refused->text;
    EXPECT_TRUE(refused->text.contains("週次の負けの上限")) << refused->text;
    EXPECT_FALSE(app->running());

    // The pane shows what the store holds; put right and saved, the run starts.
    click("card_Orbit");
    SignalPane* pane = app->pane("Orbit");
    ASSERT_NE(pane, nullptr);
    auto* entry = static_cast<QLineEdit*>(pane->editor("week_max_loss"));
    EXPECT_EQ(entry->text(), "5,000円");
    entry->setText("5000");
    ASSERT_TRUE(pane->save());
    click("start_practice");
    EXPECT_TRUE(app->running());
    click("stop");
    EXPECT_FALSE(app->running());
}

}  // namespace
}  // namespace belnox::app
