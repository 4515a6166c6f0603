// belnox: one command-line program with git-style sub-commands.
#include "cli/command.hpp"
#include "local/updates.hpp"
#include "platform/console.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace belnox::cli {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> all;
    return all;
}

}  // namespace belnox::cli

namespace {

void usage() {
    std::cout << "使い方: belnox <コマンド> [オプション]\n\nコマンド:\n";
    for (const auto& [name, cmd] : belnox::cli::commands()) {
        std::printf("  %-10s %s\n", name.c_str(), cmd.help.c_str());
    }
    std::cout << "\n各コマンドの詳しい使い方: belnox <コマンド> --help\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Every text we print is UTF-8; a Windows console would show it in its own code page.
    belnox::platform::use_utf8_console();
    // An update cut off by a crash is finished or undone; what updates left behind goes.
    if (auto line = belnox::local::updates::at_start(); !line.empty()) std::cerr << line << "\n";
    const std::vector<std::string> argv_utf8 = belnox::platform::utf8_args(argc, argv);
    if (argv_utf8.size() < 2 || argv_utf8[1] == "--help" || argv_utf8[1] == "-h") {
        usage();
        return argv_utf8.size() < 2 ? 2 : 0;
    }
    auto& all = belnox::cli::commands();
    auto it = all.find(argv_utf8[1]);
    if (it == all.end()) {
        std::cerr << "★知らないコマンドです: " << argv_utf8[1] << "\n";
        usage();
        return 2;
    }
    std::vector<std::string> args{"belnox " + argv_utf8[1]};
    args.insert(args.end(), argv_utf8.begin() + 2, argv_utf8.end());
    try {
        return it->second.run(std::move(args));
    } catch (const std::exception& e) {
        std::cerr << "★" << e.what() << "\n";
        return 1;
    }
}
