/*
 * Finds the API key one command-line entry may use for one environment. It tries broker::load_key
 * first and, only when that throws ToApiError, falls back to the key the key store holds for env.
 * Any key found is then passed to bridge::key_refusal, and a refused key is dropped with a note. A
 * live key that came from load_key while TOAPI_KEY is unset or blank gets a warning that it was
 * read from the unencrypted file. broker_key prints the notes, and key_refused builds the message
 * for a key the broker turned down.
 */
#include "cli/broker_key.hpp"

#include "bridge/run.hpp"
#include "broker/to_api.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "local/key_store.hpp"

#include <cstdlib>
#include <iostream>

namespace belnox::cli {

namespace {

const char* account_word(const std::string& env) { return env == "live" ? "本番口座" : "デモ口座"; }

}  // namespace

BrokerKey find_broker_key(const std::string& env) {
    BrokerKey found;
    bool from_file = false;  // toapi_key.txt: clear text that anyone at this PC can read
    try {
        found.key = broker::load_key();
        const char* given = std::getenv("TOAPI_KEY");
        // load_key succeeded here, so when TOAPI_KEY is unset or only whitespace the key is taken
        // as read from toapi_key.txt.
        from_file = !given || trim(given).empty();
    } catch (const broker::ToApiError&) {
        // Neither is given: the key saved from the window for this environment.
        StoreRead read;
        auto stored = local::keys::load_keys(local::keys::store_path(), &read).first;
        // An unreadable store only adds its reason; the missing key is then reported below as
        // well.
        if (read.unreadable()) found.notes.push_back(read.why);
        if (!stored[env].empty()) found.key = stored[env];
    }
    if (!found.key) {
        found.notes.push_back(
            format("★%sのAPIキーがありません。BELNOX の画面の「%sのAPIキー」に貼り付けて"
                   "「確認して保存」を押してください（このパソコンでだけ読める形に暗号化して"
                   "保存します）。",
                   account_word(env), account_word(env)));
        return found;
    }
    // A refused key is reset, so the caller sees no key and only the note explaining why.
    if (auto refused = bridge::key_refusal(env, *found.key)) {
        found.notes.push_back("★" + *refused);
        found.key.reset();
        return found;
    }
    if (from_file && env == "live")
        found.notes.push_back(
            "★本番口座のキーを toapi_key.txt から読みました。このファイルは暗号化されていません。"
            "BELNOX の画面の「本番口座のAPIキー」に保存して、toapi_key.txt は消してください。");
    return found;
}

std::string key_refused(const std::string& env) {
    return format(
        "★%sのAPIキーが受け付けられませんでした。キーが有効か、%sのキーかを"
        "お確かめください（本番口座は --live を付けます）。",
        account_word(env), account_word(env));
}

std::optional<std::string> broker_key(const std::string& env) {
    auto found = find_broker_key(env);
    for (const auto& line : found.notes) std::cout << line << std::endl;
    return found.key;
}

}  // namespace belnox::cli
