// belnox rules "TEXT": how the stored translation rules read one alert text.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "common/format.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "intake/rules.hpp"

namespace {

namespace intake = belnox::intake;

int run_rules(std::vector<std::string> args) {
    CLI::App app{"アラートの文を、保存した読み方の規則（kavo_altrules.json）で訳してみる",
                 args.at(0)};
    std::string text;
    // The default is the standard rules path; capture_default_str shows it in --help.
    std::string file = belnox::path_text(intake::rules_path());
    app.add_option("text", text, "試すアラートの文")->required();
    app.add_option("--file", file, "規則のファイル")->capture_default_str();
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    belnox::StoreRead read;
    auto rules = intake::load(belnox::text_path(file), read);
    // A rules file that cannot be read ends with exit 1 before anything is translated.
    if (read.unreadable()) {
        std::cout << read.why << "\n";
        return 1;
    }
    std::cout << belnox::format("規則 %d件（%s）\n", static_cast<int>(rules.size()), file);
    // Rules with a regex problem are only reported; the whole list is still passed to to_alert.
    for (const auto& r : rules)
        if (auto problem = intake::regex_problem(r)) std::cout << *problem << "\n";
    auto t = intake::to_alert(text, rules);
    // With no alert the reason is printed and the exit is 1. Otherwise the alert and the name of
    // the rule that produced it are printed.
    if (!t.alert) {
        std::cout << belnox::format("★訳せません（%s）\n", t.why);
        return 1;
    }
    std::cout << belnox::format("%s（規則「%s」）\n", *t.alert, t.rule->name);
    return 0;
}

const belnox::cli::Registrar register_rules{"rules", "アラートの文を読み方の規則で訳してみる",
                                            run_rules};

}  // namespace
