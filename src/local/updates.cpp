/*
 * Checks for, verifies, downloads and installs signed releases into the program folder. A feed's
 * statement is trusted only when signed by a key reached from the built-in keys through key
 * statements with rising serials, each signed by the keys before it, plus a test key in builds
 * that trust one. offer weighs the statement against the installed and highest accepted versions;
 * install downloads the ZIP, checks its size and hash, and under the journal's lock hands the
 * bytes to apply_zip_bytes, which refuses unsafe entries, stages the rest and calls switch_over. A
 * state file keeps the last check, taken key statements, the skipped version and the highest
 * installed one.
 */
#include "local/updates.hpp"

#include "common/base64.hpp"
#include "common/endpoints.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/format.hpp"
#include "common/http.hpp"
#include "common/json_store.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "local/release_keys.hpp"
#include "local/update_switch.hpp"
#include "platform/file_lock.hpp"
#include "platform/replace_file.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace belnox::local::updates {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

std::string user_agent() { return "User-Agent: BELNOX/" + std::string(VERSION); }

// An empty root stands for the application folder.
fs::path root_or_app(const fs::path& root) { return root.empty() ? folders::app_dir() : root; }

// Each dot-separated part keeps only its digits, at most 15 so stoll stays inside long long, and a
// part with none is 0: "1.10" gives [1, 10] and "0.9.1" gives [0, 9, 1].
std::vector<long long> parts_of(std::string_view v) {
    std::vector<long long> out;
    for (const auto& part : split(v, '.')) {
        std::string digits;
        for (char c : part)
            if (c >= '0' && c <= '9') digits += c;
        out.push_back(digits.empty() ? 0 : std::stoll(digits.substr(0, 15)));
    }
    return out;
}

// A missing, unreadable or non-object state file reads as an empty object, so callers can add
// members and write it back.
ordered_json read_state(const fs::path& root = {}) {
    auto doc = read_json(state_path(root));
    return doc && doc->is_object() ? *doc : ordered_json::object();
}

// Works for both json and ordered_json; a missing or non-string member gives an empty string.
template <class Doc>
std::string text_member(const Doc& doc, const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// The update server speaks HTTPS only; a feed that points elsewhere is not followed.
bool https(std::string_view url) { return starts_with(url, "https://"); }

// Each request carries the program's User-Agent and the CA file from the endpoints.
HttpRequest request(const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.headers = {user_agent()};
    req.ca_file = endpoints().ca_file;
    return req;
}

// Two lowercase hex digits per byte, the same form parse_statement lowercases the expected hash
// to.
std::string hex(const unsigned char* md, unsigned int len) {
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += format("%02x", md[i]);
    return out;
}

// Hashing failure gives an empty string, which never equals a 64-digit expected hash.
std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    return hex(md, len);
}

// The fixed size of an Ed25519 signature; any other length is refused before a key is tried.
constexpr std::size_t ED25519_SIG_BYTES = 64;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An Ed25519 public key from its PEM text; anything else (another kind of key, a private
// key, garbage) gives none.
Pkey ed25519_key(std::string_view pem) {
    // PEM_read_bio_PUBKEY reads only public keys, so a private-key PEM gives null here.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
             EVP_PKEY_free);
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    ERR_clear_error();  // a refused key leaves nothing for this thread's TLS calls to trip on
    return key;
}

// True only when both init and verify return 1; a key of another kind fails at init.
bool signed_by(std::string_view bytes, const std::string& sig, EVP_PKEY* key) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself, in one go: no digest is named.
    bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    ERR_clear_error();
    return ok;
}

// Which of keys signed bytes, if any.
std::optional<std::size_t> signer(std::string_view bytes, std::string_view sig_text,
                                  const std::vector<std::string>& keys) {
    // The signature is base64 with surrounding blanks trimmed. Keys are tried in order and the
    // first that verifies gives its index, which offer and verify_signature use to tell which key
    // signed; a key text that does not parse is skipped.
    auto sig = base64_decode(trim(sig_text));
    if (!sig || sig->size() != ED25519_SIG_BYTES) return std::nullopt;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto key = ed25519_key(keys[i]);
        if (key && signed_by(bytes, *sig, key.get())) return i;
    }
    return std::nullopt;
}

// A key statement: {"product", "serial", "keys": [PEM, ...], "signed"}.
struct KeyStatement {
    // The statement's serial and the Ed25519 keys it names; only keys that parse are kept.
    int serial = 0;
    std::vector<std::string> keys;
};

// The statement must name this product and carry an integer serial; keys that do not parse as
// Ed25519 public keys are dropped, and a statement left with none is refused, so a taken link
// never empties the trusted set.
std::optional<KeyStatement> parse_key_statement(std::string_view text) {
    auto d = json::parse(text, nullptr, false);
    if (d.is_discarded() || !d.is_object() || text_member(d, "product") != PRODUCT)
        return std::nullopt;
    auto serial = d.find("serial");
    auto keys = d.find("keys");
    if (serial == d.end() || !serial->is_number_integer() || keys == d.end() || !keys->is_array())
        return std::nullopt;
    KeyStatement k{serial->get<int>(), {}};
    for (const auto& pem : *keys)
        if (pem.is_string() && ed25519_key(pem.get<std::string>()))
            k.keys.push_back(pem.get<std::string>());
    if (k.keys.empty()) return std::nullopt;
    return k;
}

// Non-object links are dropped; a document without a keys array gives an empty chain.
std::vector<json> chain_of(const json& doc) {
    std::vector<json> out;
    auto it = doc.find("keys");
    if (it != doc.end() && it->is_array())
        for (const auto& link : *it)
            if (link.is_object()) out.push_back(link);
    return out;
}

// The links of chain that each replaced keys, in order, and the keys they leave.
std::pair<std::vector<json>, std::vector<std::string>> follow(std::vector<std::string> keys,
                                                              int serial, std::vector<json> chain) {
    // Links are sorted by serial, unparseable ones as 0 so they sort first and are then skipped,
    // and taken in that order. A link is taken only when its serial exceeds the current one and
    // the current keys signed it; the trusted keys then become its keys. Example: from the
    // built-in serial, links 3 and 2 in either order: 2 is taken if the built-in keys signed it,
    // then 3 only if 2's keys signed it. A repeated serial is skipped once one is taken.
    auto serial_of = [](const json& link) {
        auto k = parse_key_statement(text_member(link, "statement"));
        return k ? k->serial : 0;
    };
    std::stable_sort(chain.begin(), chain.end(),
                     [&](const json& a, const json& b) { return serial_of(a) < serial_of(b); });
    std::vector<json> taken;
    for (const auto& link : chain) {
        const std::string text = text_member(link, "statement");
        auto k = parse_key_statement(text);
        if (!k || k->serial <= serial || !signer(text, text_member(link, "sig"), keys)) continue;
        keys = k->keys;
        serial = k->serial;
        taken.push_back(link);
    }
    return {taken, keys};
}

std::pair<std::vector<json>, std::vector<std::string>> follow(std::vector<json> chain) {
    return follow(builtin_keys(), built_in::KEY_SERIAL, std::move(chain));
}

// Only in builds that trust a test key: a regular file named TEST_KEY_FILE in the folder, under
// 4096 bytes; otherwise none. The text is used as it stands, and signer ignores it unless it
// parses as an Ed25519 key.
std::optional<std::string> test_key(const fs::path& root) {
    if constexpr (!built_in::TRUST_TEST_KEY) {
        (void)root;
        return std::nullopt;
    } else {
        fs::path file = root_or_app(root) / fs::u8path(TEST_KEY_FILE);
        std::error_code ec;
        // A public key is a few lines; anything much larger is not one.
        if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) < 4096) return read_file(file);
        return std::nullopt;
    }
}

// The trusted keys with a feed's key statements followed after the stored ones.
std::vector<std::string> trusted_with(const fs::path& root, const json& feed) {
    // Stored links come first, then the feed's; follow sorts them by serial anyway. The test key,
    // when there is one, is appended after the chain's keys.
    auto chain = chain_of(read_state(root));
    for (auto& link : chain_of(feed)) chain.push_back(std::move(link));
    auto keys = follow(chain).second;
    if (auto t = test_key(root)) keys.push_back(*t);
    return keys;
}

std::string day_of(double epoch) { return local_date_iso(epoch); }

// The stored highest only ever rises: a version not newer leaves the file untouched, and a failed
// write is ignored.
void record_highest(const fs::path& root, const std::string& version) {
    ordered_json state = read_state(root);
    if (!newer(version, text_member(state, "highest"))) return;
    state["highest"] = version;
    (void)write_json_atomic(state_path(root), state);
}

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Unix file-type bits as ZIP stores them, whatever system reads the archive.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_SYMLINK = 0120000;

// The Unix mode sits in the high 16 bits of the external attributes, and only entries made on Unix
// carry one; other entries give none.
std::optional<zip_uint32_t> unix_mode(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0 || opsys != ZIP_OPSYS_UNIX)
        return std::nullopt;
    return attr >> 16;
}

bool is_link(zip_t* z, zip_uint64_t i) {
    auto mode = unix_mode(z, i);
    return mode && (*mode & UNIX_TYPE_MASK) == UNIX_SYMLINK;
}

// Backslashes count as separators as well, so "a\b" and "a/b" give the same parts; ".." is kept
// for outside_reason to refuse.
std::vector<std::string> entry_parts(std::string_view raw) {
    std::string name(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> parts;
    // "./logs/x", "logs//x" and "logs/./x" all name logs/x.
    for (auto& seg : split(name, '/'))
        if (!seg.empty() && seg != ".") parts.push_back(std::move(seg));
    return parts;
}

// A folder on the way that is a link (or a junction) may lead anywhere: never followed.
bool through_link(const fs::path& root, std::string_view name) {
    // Only the folder parts are walked, not the file itself. A missing folder ends the walk with
    // false, since nothing below it exists yet to lead anywhere; is_other treats every entry that
    // is neither file, folder nor link like a link.
    fs::path at = root;
    auto parts = entry_parts(name);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= fs::u8path(parts[i]);
        std::error_code ec;
        auto st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found) return false;
        if (st.type() == fs::file_type::symlink || fs::is_other(st)) return true;
        if (st.type() != fs::file_type::directory) return false;
    }
    return false;
}

// Why an entry would land outside the program folder, or empty.
std::string outside_reason(const std::vector<std::string>& segs, const std::string& name) {
    // Checked on the name with backslashes already turned to '/'; a leading '/' or any ':' is
    // refused before the parts are looked at, and "../x" is refused by its ".." part.
    if (name.empty() || name.front() == '/') return "絶対パス";
    if (name.find(':') != std::string::npos)
        return "ドライブ名かストリーム名";  // C:x, C:/x, name:stream
    if (segs.empty()) return "空の名前";
    for (const auto& seg : segs)
        if (seg == "..") return "上の階層を指す名前";
    return {};
}

// Windows compares names without regard to case and drops trailing dots and blanks.
std::string plain(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    // Example: "Config.JSON. " becomes "config.json", so a name differing only in ASCII case or
    // trailing dots and blanks still matches a kept name.
    return lower_ascii(s);
}

// "KAVO_A~1.DAT": the short (8.3) name Windows gives a long one, which reaches the same file.
bool short_name(const std::string& seg) {
    // Only a tilde followed by a digit counts: "DATA~1" does, "a~b" does not.
    auto tilde = seg.find('~');
    return tilde != std::string::npos && tilde + 1 < seg.size() && seg[tilde + 1] >= '0' &&
           seg[tilde + 1] <= '9';
}

// The kept names, plus the test key file in builds that trust one, so a release cannot replace it.
std::vector<std::string> kept_names() {
    std::vector<std::string> names = KEEP;
    if constexpr (built_in::TRUST_TEST_KEY) names.emplace_back(TEST_KEY_FILE);
    return names;
}

// Why an entry would touch the user's files, or empty.
std::string kept_reason(const std::vector<std::string>& segs) {
    // Compares the plain form of the first and last parts. For a kept name k, a first part k or k
    // followed by a dot and anything, or any path whose last part is k, is refused; so are the
    // record-file prefixes, the update's own files and short names.
    const std::string first = plain(segs.front()), base = plain(segs.back());
    for (const auto& d : KEEP_DIRS)
        if (first == d) return segs.size() > 1 ? "守るフォルダの中" : "守るフォルダの名前";
    for (const auto& k : kept_names()) {
        // The file itself, its lock and .part files, and a folder of its name.
        if (first == k || starts_with(first, k + ".") || base == k) return "設定ファイル";
    }
    if (starts_with(first, "barscan_") || starts_with(first, "payscan_")) return "記録ファイル";
    if (starts_with(first, "belnox_update")) return "更新の作業ファイル";
    if (short_name(first)) return "短い名前（8.3 形式）";
    return {};
}

// A ZIP entry to install: its index in the archive, its cleaned '/'-joined name and its
// uncompressed size.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    zip_uint64_t size = 0;
};

// A kept file's fingerprint; append-only files are compared by what they began with.
struct Print {
    // size is the length before the install, the prefix over which an append-only file is compared
    // afterwards.
    std::string sha;
    std::uintmax_t size = 0;
};

// Reads exactly size bytes; a file now shorter gives none, which never equals a stored hash, so it
// counts as changed.
std::optional<std::string> prefix_sha(const fs::path& file, std::uintmax_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return sha256_hex(bytes);
}

// Rounds up to whole megabytes of 1,000,000 bytes: 1,500,000 gives 2 and a single byte gives 1.
std::string mb(std::uintmax_t bytes) {
    return yen(static_cast<long long>((bytes + 999999) / 1000000));
}

}  // namespace

std::string disp() { return std::string(VERSION) + std::string(STAGE); }

// Parts are compared number by number after padding the shorter with zeros, so "1.2" and "1.2.0"
// are equal (false), "1.10" is newer than "1.9", and a blank a is never newer.
bool newer(std::string_view a, std::string_view b) {
    if (trim(a).empty()) return false;
    auto x = parts_of(a), y = parts_of(b);
    auto n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    return x > y;
}

// An empty root keeps the state in the data folder; any other root keeps it inside that root.
fs::path state_path(const fs::path& root) {
    return root.empty() ? folders::data({"belnox_update.json"}) : root / "belnox_update.json";
}

// A non-HTTPS address is refused, including one the caller passes; the answer is capped at 1 << 20
// bytes and must parse as a JSON object.
std::optional<json> fetch(const std::optional<std::string>& url, double timeout) {
    std::string address = url.value_or(endpoints().update_feed);
    if (!https(address)) return std::nullopt;
    HttpRequest req = request(address);
    req.timeout = timeout;
    req.max_bytes = 1 << 20;
    auto r = http_request(req);
    if (!r.ok()) return std::nullopt;
    auto doc = json::parse(r.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
}

// Checks shape only: a product, a non-empty version, a sha256 of 64 characters (lowercased), an
// integer size above 0, and numeric signed and expires times. test is optional and false unless it
// is boolean true.
std::optional<Statement> parse_statement(std::string_view text) {
    auto d = json::parse(text, nullptr, false);
    if (d.is_discarded() || !d.is_object()) return std::nullopt;
    Statement s;
    s.product = text_member(d, "product");
    s.version = text_member(d, "version");
    s.sha256 = lower_ascii(text_member(d, "sha256"));
    auto size = d.find("size");
    auto at = d.find("signed");
    auto until = d.find("expires");
    auto test = d.find("test");
    if (s.product.empty() || parts_of(s.version).empty() || s.version.empty() ||
        s.sha256.size() != 64 || size == d.end() || !size->is_number_integer() || at == d.end() ||
        !at->is_number() || until == d.end() || !until->is_number())
        return std::nullopt;
    s.size = size->get<long long>();
    s.signed_at = at->get<double>();
    s.expires = until->get<double>();
    s.test = test != d.end() && test->is_boolean() && test->get<bool>();
    if (s.size <= 0) return std::nullopt;
    return s;
}

// Members in a fixed order; times are cut to whole seconds and test appears only when true.
std::string statement_text(const Statement& s) {
    ordered_json d{{"product", s.product},
                   {"version", s.version},
                   {"sha256", s.sha256},
                   {"size", s.size},
                   {"signed", static_cast<long long>(s.signed_at)},
                   {"expires", static_cast<long long>(s.expires)}};
    if (s.test) d["test"] = true;
    return d.dump();
}

// The signature is checked on the statement text before it is parsed, so nothing unsigned is read.
// Caller keys, when given, replace both the chain's keys and the test key. test_key is true when
// the signing key is not among the chain's keys. The checks then run in a fixed order and the
// first that fails gives why; only a signed, unexpired, newer release of this product, newer too
// than the highest accepted before, is offered.
Offer offer(const json& feed, const fs::path& root_in, std::optional<double> now,
            const std::optional<std::vector<std::string>>& keys_in) {
    const fs::path root = root_or_app(root_in);
    const double t = now.value_or(now_epoch());
    const std::string text = text_member(feed, "statement");
    if (text.empty() || trim(text_member(feed, "sig")).empty())
        return {false, "版の情報に署名がありません。入れられません", {}, false};
    auto chain = chain_of(read_state(root));
    for (auto& link : chain_of(feed)) chain.push_back(std::move(link));
    const auto release = follow(chain).second;
    auto keys = keys_in.value_or(release);
    if (!keys_in)
        if (auto t = test_key(root)) keys.push_back(*t);
    auto by = signer(text, text_member(feed, "sig"), keys);
    if (!by) return {false, "版の情報の署名を確かめられません。入れられません", {}, false};
    auto s = parse_statement(text);
    if (!s) return {false, "版の情報が読めません。入れられません", {}, false};
    const bool test_key = std::find(release.begin(), release.end(), keys[*by]) == release.end();
    Offer o{false, {}, s, test_key};
    // The feed's unsigned version and sha256 are optional, but when given must match the signed
    // statement.
    const std::string shown = text_member(feed, "version"), sha = text_member(feed, "sha256");
    if (s->product != PRODUCT)
        o.why = format("別のソフト（%s）の版の情報です。入れられません", s->product);
    else if (s->test != test_key)
        o.why = test_key ? "試験用の鍵で署名された版に試験用の印がありません。入れられません"
                         : "試験用の版です。入れられません";
    else if ((!shown.empty() && shown != s->version) ||
             (!sha.empty() && lower_ascii(trim(sha)) != s->sha256))
        o.why = format("配信の版（%s）が署名された版（%s）と違います。入れられません",
                       shown.empty() ? sha : shown, s->version);
    else if (t >= s->expires)
        o.why = format(
            "版の情報の期限（%s）が切れています。配信が止まっているか、古い情報を"
            "見せられています",
            day_of(s->expires));
    else if (newer(VERSION, s->version))
        o.why = format("いまの版より古い版（%s）です。入れません", s->version);
    else if (!newer(s->version, VERSION))
        o.why = "最新です";
    else if (auto high = highest_accepted(root); !high.empty() && !newer(s->version, high))
        o.why =
            format("前に入れた版（%s）より新しくない版（%s）です。入れません", high, s->version);
    else
        o = {true, "新しい版があります", s, test_key};
    return o;
}

// Without force, a check within CHECK_EVERY of the last fetch runs offer again on the stored feed
// at the current time, so expiry and version are still checked. A fetched feed is stored with its
// time, together with the key links follow takes; a failed fetch stores nothing.
CheckResult check(bool force, const std::optional<std::string>& url, std::optional<double> now,
                  const std::optional<std::vector<std::string>>& keys) {
    double t = now.value_or(now_epoch());
    ordered_json state = read_state();
    double at = state.contains("at") && state["at"].is_number() ? state["at"].get<double>() : 0;
    if (!force && t - at < CHECK_EVERY) {
        if (state.contains("feed") && state["feed"].is_object()) {
            // A round trip through text turns the stored ordered_json into the json offer takes.
            json feed = json::parse(state["feed"].dump());
            return {offer(feed, {}, t, keys).ok, feed, "前に調べた結果"};
        }
        return {false, std::nullopt, "前に調べた結果"};
    }
    auto feed = fetch(url);
    if (!feed) return {false, std::nullopt, "版の情報を取得できませんでした"};
    state["at"] = t;
    state["feed"] = ordered_json::parse(feed->dump());
    // Key statements that replaced the keys are kept: a later feed cannot undo them.
    auto chain = chain_of(state);
    for (auto& link : chain_of(*feed)) chain.push_back(std::move(link));
    auto taken = follow(chain).first;
    // Written only when follow took a link; the stored chain then holds just the taken links, in
    // serial order.
    if (!taken.empty()) state["keys"] = ordered_json::parse(json(taken).dump());
    (void)write_json_atomic(state_path(), state);
    auto o = offer(*feed, {}, t, keys);
    return {o.ok, feed, o.why};
}

// One skipped version at a time; a new skip replaces the old one.
void skip(const std::string& version) {
    ordered_json state = read_state();
    state["skip"] = version;
    (void)write_json_atomic(state_path(), state);
}

bool skipped(const std::string& version) {
    ordered_json state = read_state();
    return state.contains("skip") && state["skip"].is_string() &&
           state["skip"].get<std::string>() == version;
}

std::string highest_accepted(const fs::path& root) {
    return text_member(read_state(root_or_app(root)), "highest");
}

// Only kept names present in the folder, as files for KEEP and as folders for KEEP_DIRS, sorted.
std::vector<std::string> protect_list(const fs::path& root_in) {
    fs::path root = root_or_app(root_in);
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& name : KEEP)
        if (fs::is_regular_file(root / name, ec)) out.push_back(name);
    for (const auto& name : KEEP_DIRS)
        if (fs::is_directory(root / name, ec)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// The download goes to a ".part" file beside the target, renamed on success, and each try resumes
// from the part's current size, eight tries at most. If a resume fails with status 416 or 200, the
// part is deleted and the next try starts over. Any other HTTP failure stops the loop, as does a
// transport error that brought no new bytes. There is no overall timeout, only the stall limit,
// and the size is capped at 512 MiB.
std::pair<std::optional<fs::path>, std::string> download(const std::string& url, const fs::path& to,
                                                         double stall) {
    if (!https(url)) return {std::nullopt, "取得できません … https ではない URL です"};
    fs::path part = to;
    part += ".part";
    std::error_code ec;
    auto size_of = [&] {
        auto n = fs::file_size(part, ec);
        return ec ? 0LL : static_cast<long long>(n);
    };
    std::string failed;
    // A cut line is taken up again where it stopped, as long as each try brings more.
    for (int tries = 0; tries < 8; ++tries) {
        const long long had = size_of();
        HttpRequest req = request(url);
        req.timeout = 0;
        req.stall = stall;
        req.max_bytes = 512LL << 20;
        req.to_file = part;
        req.resume_from = had;
        auto r = http_request(req);
        if (had > 0 && !r.ok() && (r.status == 416 || r.status == 200)) {
            fs::remove(part, ec);  // the server cannot go on from the part: start again
            continue;
        }
        if (r.ok()) {
            fs::rename(part, to, ec);
            if (ec) return {std::nullopt, "取得できません … 保存できません"};
            return {to, format("%s バイト 取得しました",
                               yen(static_cast<long long>(fs::file_size(to, ec))))};
        }
        failed = r.error.empty() ? format("HTTP %d", r.status) : r.error;
        if (r.error.empty() || size_of() <= had) break;  // an answer, or no progress
    }
    return {std::nullopt, format("取得できません … %s", failed)};
}

// Reads in 64 KiB blocks; a file that cannot be opened or read gives an empty string, which never
// matches a hash.
std::string sha256_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(65536);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex(md, len);
}

// The expected hash is trimmed and lowercased first; a blank one is refused rather than compared.
std::pair<bool, std::string> verify(const fs::path& path, const std::string& want_sha) {
    std::string want = lower_ascii(trim(want_sha));
    if (want.empty()) return {false, "指紋が示されていません"};
    std::string got = sha256_file(path);
    if (got.empty() || got != want) return {false, "指紋が合いません（壊れているか、別の物です）"};
    return {true, "指紋が合いました"};
}

// Current key first, then the backup; the chain starts from both at built_in::KEY_SERIAL.
std::vector<std::string> builtin_keys() {
    return {std::string(built_in::CURRENT_KEY), std::string(built_in::BACKUP_KEY)};
}

std::vector<std::string> release_keys(const std::vector<json>& chain) {
    return follow(chain).second;
}

std::vector<std::string> rotate_keys(std::vector<std::string> keys, int serial,
                                     std::vector<json> chain) {
    return follow(std::move(keys), serial, std::move(chain)).second;
}

bool trusts_test_key() { return built_in::TRUST_TEST_KEY; }

std::vector<std::string> trusted_keys(const fs::path& root) {
    return trusted_with(root_or_app(root), json::object());
}

// Any of keys may have signed; the message only notes when the signing key is not one of the
// built-in keys.
std::pair<bool, std::string> verify_signature(std::string_view bytes, std::string_view sig_text,
                                              const std::vector<std::string>& keys) {
    if (trim(sig_text).empty())
        return {false, "更新ファイルに署名がありません。インストールしませんでした"};
    auto by = signer(bytes, sig_text, keys);
    if (!by) return {false, "更新ファイルの署名を確かめられません。インストールしませんでした"};
    const auto release = builtin_keys();
    bool ours = std::find(release.begin(), release.end(), keys[*by]) != release.end();
    return {true, ours ? "署名が合いました" : "署名が合いました（試験用の鍵）"};
}

// The name rules apply_zip_bytes applies to each entry, without the link and folder checks that
// need the archive and the folder.
std::string entry_refusal(std::string_view raw) {
    std::string name(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    auto segs = entry_parts(name);
    if (auto why = outside_reason(segs, name); !why.empty()) return why;
    return kept_reason(segs);
}

ApplyResult apply_zip(const fs::path& zip_path, const fs::path& root, bool dry) {
    auto bytes = read_file(zip_path);
    if (!bytes) return {false, "更新ファイルを開けません … 読めません", {}};
    return apply_zip_bytes(*bytes, root, dry);
}

// Kept files are fingerprinted first, and every entry is checked before anything is written; then
// all files are staged, switched in, and every kept file is checked to still exist unchanged. A
// kept-file clash is reported before an outside name, and either stops with nothing written; dry
// stops after the checks and lists the names.
ApplyResult apply_zip_bytes(std::string_view zip, const fs::path& root_in, bool dry,
                            const std::string& version) {
    const fs::path root = root_or_app(root_in);
    std::map<std::string, Print> before;
    for (const auto& name : protect_list(root)) {
        std::error_code ec;
        if (!fs::is_regular_file(root / name, ec)) continue;
        // One read gives both, so a row appended meanwhile cannot come between them.
        auto bytes = read_file(root / name);
        // A kept file that cannot be read gets an empty hash and size 0.
        before[name] = {bytes ? sha256_hex(*bytes) : std::string(), bytes ? bytes->size() : 0};
    }

    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &ze);
    // On success the archive owns src, so it is freed by hand only when opening failed.
    std::unique_ptr<zip_t, ZipCloser> z(src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr);
    if (!z) {
        if (src) zip_source_free(src);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return {false, format("更新ファイルを開けません … %s", msg), {}};
    }
    zip_error_fini(&ze);
    std::vector<Entry> entries;
    std::set<std::string> clash, outside;
    std::uintmax_t total = 0;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* nm = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        if (!nm) continue;
        std::string name = nm;
        // Folder entries are skipped; folders are created as files are staged.
        if (ends_with(name, "/")) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        auto segs = entry_parts(name);
        std::error_code ec;
        // outside collects the raw names as the archive gives them, clash only the last part of
        // the cleaned name.
        if (!outside_reason(segs, name).empty() || is_link(z.get(), index) ||
            through_link(root, name))
            outside.insert(nm);
        else if (!kept_reason(segs).empty())
            clash.insert(segs.back());
        else if (fs::is_directory(in_root(root, join(segs, "/")), ec))
            outside.insert(nm);  // a folder of the program would be replaced by a file
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose size cannot be read counts as 0 toward the space check.
        zip_uint64_t size = zip_stat_index(z.get(), index, 0, &st) == 0 ? st.size : 0;
        total += size;
        entries.push_back({index, join(segs, "/"), size});
    }
    if (entries.empty()) return {false, "更新ファイルが空です", {}};
    if (!clash.empty())
        return {false,
                format("更新ファイルに設定ファイルが含まれています … %s",
                       join({clash.begin(), clash.end()}, "／")),
                {}};
    if (!outside.empty())
        return {false,
                format("更新ファイルにプログラムのフォルダの外を指す名前があります … %s",
                       join({outside.begin(), outside.end()}, "／")),
                {}};
    if (dry) {
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return {true, format("入れられます（%d ファイル）", static_cast<int>(names.size())), names};
    }

    // The whole release is written beside the program before any of its files is touched,
    // so it must fit with room to spare.
    std::error_code space_ec;
    // Example: 100,000,000 bytes of entries need 100,000,000 + 2,000,000 + 1,048,576 bytes free.
    // When free space cannot be read, the check is skipped.
    const std::uintmax_t needed = total + total / 50 + (1u << 20);
    const auto space = fs::space(root, space_ec);
    if (!space_ec && space.available < needed)
        return {false,
                format("空き容量が足りません（必要 %s MB／空き %s MB）。何も変えていません",
                       mb(needed), mb(space.available)),
                {}};

    std::error_code ec;
    // Clears an old stage, so the new side holds only this release's files.
    fs::remove_all(root / fs::u8path(STAGE_DIR), ec);  // what an earlier try left
    std::vector<StagedFile> staged;
    for (const auto& e : entries) {
        const fs::path at = staged_path(root, "new", e.name);
        fs::create_directories(at.parent_path(), ec);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), e.index, 0),
                                                             zip_fclose);
        std::string bytes;
        bool ok = static_cast<bool>(f);
        char buf[65536];
        // Each entry is read whole into memory before it is written; a read error fails the entry.
        while (ok) {
            zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
            if (got < 0) ok = false;
            if (got <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(got));
        }
        ok = ok && write_whole(at, bytes, true);
        if (ok) {
            // The ZIP's Unix mode bits (an executable stays one); else those of the file it
            // replaces.
            auto mode = unix_mode(z.get(), e.index);
            const fs::path dest = in_root(root, e.name);
            std::error_code perm_ec;
            // Only the permission bits are applied; an entry without a Unix mode, or with none of
            // those bits set, takes the mode of the file it replaces.
            if (mode && (*mode & 0777) != 0)
                fs::permissions(at, static_cast<fs::perms>(*mode & 0777), perm_ec);
            else if (fs::exists(dest, perm_ec))
                fs::permissions(at, fs::status(dest, perm_ec).permissions(), perm_ec);
        }
        // A failure removes the whole stage before any file of the folder moved, so nothing there
        // changed.
        if (!ok) {
            fs::remove_all(root / fs::u8path(STAGE_DIR), ec);
            return {
                false, format("更新の準備に失敗しました（何も変えていません） … %s", e.name), {}};
        }
        // had starts false here; begin inside switch_over fills it from the folder.
        staged.push_back({e.name, false});
    }
    auto switched = switch_over(root, staged, version);
    if (!switched.ok) return {false, format("入れ替えの途中で失敗しました … %s", switched.why), {}};
    std::vector<std::string> written;
    for (const auto& e : entries) written.push_back(e.name);

    std::vector<std::string> lost, changed;
    // Append-only files may grow during the install, so only their first print.size bytes must
    // hash the same; every other kept file must hash the same whole.
    for (const auto& [name, print] : before) {
        const fs::path file = root / name;
        std::error_code size_ec;
        const bool grows =
            std::find(APPEND_ONLY.begin(), APPEND_ONLY.end(), name) != APPEND_ONLY.end();
        if (!fs::exists(file, size_ec))
            lost.push_back(name);
        else if (grows ? prefix_sha(file, print.size) != print.sha : sha256_file(file) != print.sha)
            changed.push_back(name);
    }
    // The release is already in place here, so written is returned even though the result is a
    // failure.
    if (!lost.empty() || !changed.empty())
        return {false,
                format("更新は入りましたが、設定が変わりました（消失 %s／変化 %s）",
                       lost.empty() ? "なし" : join(lost, "／"),
                       changed.empty() ? "なし" : join(changed, "／")),
                written};
    return {true,
            format("%d ファイルを入れ替えました。設定とAPIキー %d 件はそのままです。",
                   static_cast<int>(written.size()), static_cast<int>(before.size())),
            written};
}

// Busy only when the journal's lock file exists and the probe cannot take its lock.
std::string busy(const fs::path& root_in) {
    const fs::path journal = root_or_app(root_in) / "belnox_journal.jsonl";
    std::error_code ec;
    const fs::path lock_file = platform::lock_path_for(journal);
    if (!fs::exists(lock_file, ec)) return {};
    platform::FileLock probe(lock_file, false);
    return probe.locked() ? std::string() : "取引中は更新できません。停止してから更新してください";
}

ApplyResult install(const json& feed, const fs::path& root_in,
                    const std::optional<std::vector<std::string>>& keys,
                    std::optional<double> now) {
    const fs::path root = root_or_app(root_in);
    if (auto why = busy(root); !why.empty()) return {false, why, {}};
    auto o = offer(feed, root, now, keys);
    if (!o.ok) return {false, o.why, {}};
    const Statement& s = *o.release;
    std::error_code ec;
    const auto space = fs::space(root, ec);
    // Twice the release size: room for the downloaded ZIP and the staged copy of its files.
    if (!ec && space.available < static_cast<std::uintmax_t>(s.size) * 2)
        return {false,
                format("空き容量が足りません（必要 %s MB／空き %s MB）。何も変えていません",
                       mb(static_cast<std::uintmax_t>(s.size) * 2), mb(space.available)),
                {}};
    // Named by the release, so a download cut off is only ever taken up for the same bytes.
    const fs::path zip_path = root / ("belnox_update_" + s.sha256.substr(0, 16) + ".zip");
    std::vector<fs::path> others;
    // Part files of other releases are removed; this release's part is kept so a cut download can
    // resume.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (starts_with(name, "belnox_update_") && ends_with(name, ".zip.part") &&
            name != path_text(zip_path.filename()) + ".part")
            others.push_back(it->path());
    }
    for (const auto& other : others) fs::remove(other, ec);
    auto [path, why] = download(text_member(feed, "url"), zip_path);
    if (!path) return {false, why, {}};
    // Read once: the bytes checked here are the bytes installed.
    auto bytes = read_file(*path);
    // The ZIP is removed once read, whether or not it checks out.
    fs::remove(*path, ec);
    if (!bytes) return {false, "取得した更新ファイルを読めません", {}};
    if (static_cast<long long>(bytes->size()) != s.size || sha256_hex(*bytes) != s.sha256)
        return {false, "指紋が合いません（壊れているか、別の物です）", {}};
    // A run cannot take the folder while its files are switched.
    platform::FileLock hold(platform::lock_path_for(root / "belnox_journal.jsonl"), false);
    if (!hold.locked()) return {false, "取引中は更新できません。停止してから更新してください", {}};
    auto applied = apply_zip_bytes(*bytes, root, false, s.version);
    // Recorded whenever files were written, even when the kept-file check then reports a change.
    if (!applied.written.empty()) record_highest(root, s.version);
    if (applied.ok && o.test_key) applied.why += "（試験用の鍵で署名された版です）";
    return applied;
}

// Runs at each start: finishes or undoes a cut switch, records a finished version as the highest,
// then calls sweep_aside on KEEP_DIRS; the returned line is empty when there was no switch or
// stage to handle.
std::string at_start(const fs::path& root_in) {
    const fs::path root = root_or_app(root_in);
    auto resumed = finish_interrupted(root);
    if (resumed.finished) record_highest(root, resumed.version);
    platform::sweep_aside(root, KEEP_DIRS);
    return resumed.why;
}

}  // namespace belnox::local::updates
