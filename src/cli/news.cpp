// belnox news: regular release times of the main US indicators in Japan time, for today.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/args.hpp"
#include "cli/command.hpp"
#include "decision/news.hpp"

namespace {

namespace news = belnox::decision::news;

int run_news(std::vector<std::string> args) {
    CLI::App app{"主な米指標のいつもの発表時刻（日本時間・今日の夏時間/冬時間で）を表示する",
                 args.at(0)};
    if (auto rc = belnox::cli::parse_args(app, args)) return *rc;
    std::cout << news::listing(news::today());
    return 0;
}

const belnox::cli::Registrar register_news{"news", "指標の発表時刻（日本時間）を表示する",
                                           run_news};

}  // namespace
