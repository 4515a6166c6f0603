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
namespace {

std::string user_agent() { return "User-Agent: BELNOX/" + std::string(VERSION); }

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

ordered_json read_state() {
    auto doc = read_json(state_path());
    return doc && doc->is_object() ? *doc : ordered_json::object();
}

std::string feed_version(const nlohmann::json& feed) {
    auto it = feed.find("version");
    return it != feed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The update server speaks HTTPS only; a feed that points elsewhere is not followed.
bool https(std::string_view url) { return starts_with(url, "https://"); }

// One entry put in place: written beside its destination as .part, then swapped in. A
// running program file, which Windows will not let us replace, is renamed aside first.
bool install_file(const fs::path& dest, const std::string& bytes) {
    fs::path part = dest;
    part += ".part";
    if (!write_whole(part, bytes)) {
        std::error_code ec;
        fs::remove(part, ec);
        return false;
    }
    return platform::replace_file(part, dest) != platform::Replaced::failed;
}

HttpReply get(const std::string& url, double timeout, long long max_bytes) {
    HttpRequest req;
    req.url = url;
    req.headers = {user_agent()};
    req.timeout = timeout;
    req.ca_file = endpoints().ca_file;
    req.max_bytes = max_bytes;
    return http_request(req);
}

template <class Compute>
std::pair<bool, std::string> fingerprint(const std::string& want_sha, Compute compute) {
    std::string want = lower_ascii(trim(want_sha));
    if (want.empty()) return {false, "指紋が示されていません"};
    std::string got = compute();
    if (got.empty() || got != want) return {false, "指紋が合いません（壊れているか、別の物です）"};
    return {true, "指紋が合いました"};
}

std::string hex(const unsigned char* md, unsigned int len) {
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += format("%02x", md[i]);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    return hex(md, len);
}

constexpr std::size_t ED25519_SIG_BYTES = 64;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An Ed25519 public key from its PEM text; anything else (another kind of key, a private
// key, garbage) gives none.
Pkey ed25519_key(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
             EVP_PKEY_free);
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    ERR_clear_error();  // a refused key leaves nothing for this thread's TLS calls to trip on
    return key;
}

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

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Unix file-type bits as ZIP stores them, whatever system reads the archive.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_SYMLINK = 0120000;

bool is_link(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & UNIX_TYPE_MASK) == UNIX_SYMLINK;
}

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
std::string outside_through_link(const fs::path& root, std::string_view name) {
    fs::path at = root;
    auto parts = entry_parts(name);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= fs::u8path(parts[i]);
        std::error_code ec;
        auto st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found) return {};
        if (st.type() == fs::file_type::symlink || fs::is_other(st)) return "リンクのフォルダの中";
        if (st.type() != fs::file_type::directory) return {};
    }
    return {};
}

}  // namespace

std::string disp() { return std::string(VERSION) + std::string(STAGE); }

bool newer(std::string_view a, std::string_view b) {
    if (trim(a).empty()) return false;
    auto x = parts_of(a), y = parts_of(b);
    auto n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    return x > y;
}

fs::path state_path() { return folders::data({"belnox_update.json"}); }

std::optional<nlohmann::json> fetch(const std::optional<std::string>& url, double timeout) {
    std::string address = url.value_or(endpoints().update_feed);
    if (!https(address)) return std::nullopt;
    auto r = get(address, timeout, 1 << 20);
    if (!r.ok()) return std::nullopt;
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
}

CheckResult check(bool force, const std::optional<std::string>& url, std::optional<double> now) {
    double t = now.value_or(now_epoch());
    ordered_json state = read_state();
    double at = state.contains("at") && state["at"].is_number() ? state["at"].get<double>() : 0;
    if (!force && t - at < CHECK_EVERY) {
        if (state.contains("feed") && state["feed"].is_object()) {
            nlohmann::json feed = state["feed"];
            return {newer(feed_version(feed), VERSION), feed, "前に調べた結果"};
        }
        return {false, std::nullopt, "前に調べた結果"};
    }
    auto feed = fetch(url);
    if (!feed) return {false, std::nullopt, "版の情報を取得できませんでした"};
    state["at"] = t;
    state["feed"] = ordered_json::parse(feed->dump());
    (void)write_json_atomic(state_path(), state);
    bool is_newer = newer(feed_version(*feed), VERSION);
    return {is_newer, feed, is_newer ? "新しい版があります" : "最新です"};
}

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

std::vector<std::string> protect_list(const fs::path& root_in) {
    fs::path root = root_in.empty() ? folders::app_dir() : root_in;
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& name : KEEP)
        if (fs::is_regular_file(root / name, ec)) out.push_back(name);
    for (const auto& name : KEEP_DIRS)
        if (fs::is_directory(root / name, ec)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::pair<std::optional<fs::path>, std::string> download(const std::string& url, const fs::path& to,
                                                         double timeout) {
    if (!https(url)) return {std::nullopt, "取得できません … https ではない URL です"};
    auto r = get(url, timeout, 512LL << 20);
    if (!r.ok()) {
        std::string err = r.error.empty() ? format("HTTP %d", r.status) : r.error;
        return {std::nullopt, format("取得できません … %s", err)};
    }
    if (!write_file_atomic(to, r.body)) return {std::nullopt, "取得できません … 保存できません"};
    return {to, format("%s バイト 取得しました", yen(static_cast<long long>(r.body.size())))};
}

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

std::pair<bool, std::string> verify(const fs::path& path, const std::string& want_sha) {
    return fingerprint(want_sha, [&] { return sha256_file(path); });
}

std::vector<std::string> trusted_keys(const fs::path& root_in) {
    std::vector<std::string> keys{std::string(RELEASE_KEY)};
    fs::path file = (root_in.empty() ? folders::app_dir() : root_in) / fs::u8path(TEST_KEY_FILE);
    std::error_code ec;
    // A public key is a few lines; anything much larger is not one.
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) < 4096)
        if (auto text = read_file(file)) keys.push_back(*text);
    return keys;
}

std::pair<bool, std::string> verify_signature(std::string_view bytes, std::string_view sig_text,
                                              const std::vector<std::string>& keys) {
    const std::string text = trim(sig_text);
    if (text.empty()) return {false, "更新ファイルに署名がありません。インストールしませんでした"};
    auto sig = base64_decode(text);
    if (sig && sig->size() == ED25519_SIG_BYTES)
        for (const auto& pem : keys) {
            auto key = ed25519_key(pem);
            if (key && signed_by(bytes, *sig, key.get()))
                return {true,
                        pem == RELEASE_KEY ? "署名が合いました" : "署名が合いました（試験用の鍵）"};
        }
    return {false, "更新ファイルの署名を確かめられません。インストールしませんでした"};
}

std::pair<bool, std::string> verify(const fs::path& path, const std::string& want_sha,
                                    const std::string& sig, const std::vector<std::string>& keys) {
    // One read: the bytes whose fingerprint matched are the bytes whose signature is checked.
    auto bytes = read_file(path);
    auto fp = fingerprint(want_sha, [&] { return bytes ? sha256_hex(*bytes) : std::string(); });
    if (!fp.first) return fp;
    auto [ok, why] = verify_signature(*bytes, sig, keys);
    return {ok, ok ? "指紋と" + why : why};
}

std::string entry_refusal(std::string_view raw) {
    std::string name(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/') return "絶対パス";
    if (name.find(':') != std::string::npos)
        return "ドライブ名かストリーム名";  // C:x, C:/x, name:stream
    auto segs = entry_parts(name);
    if (segs.empty()) return "空の名前";
    for (const auto& seg : segs) {
        if (seg == "..") return "上の階層を指す名前";
    }
    // Windows compares names without regard to case and drops trailing dots and blanks.
    auto plain = [](std::string s) {
        while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
        return lower_ascii(s);
    };
    std::string first = plain(segs.front()), base = plain(segs.back());
    for (const auto& d : KEEP_DIRS)
        if (segs.size() > 1 && first == d) return "守るフォルダの中";
    for (const auto& k : KEEP)
        if (base == k) return "設定ファイル";
    if (base == "toapi_key.txt") return "設定ファイル";
    // The test key is trusted because only someone who could replace the program can put it
    // there; an update that could carry it would break that.
    if (base == TEST_KEY_FILE) return "設定ファイル";
    return {};
}

ApplyResult apply_zip(const fs::path& zip_path, const fs::path& root_in, bool dry) {
    fs::path root = root_in.empty() ? folders::app_dir() : root_in;
    std::map<std::string, std::string> before;
    for (const auto& name : protect_list(root))
        if (fs::is_regular_file(root / name)) before[name] = sha256_file(root / name);

    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(path_text(zip_path).c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return {false, format("更新ファイルを開けません … %s", msg), {}};
    }
    std::vector<std::pair<zip_uint64_t, std::string>> entries;
    std::set<std::string> clash, outside;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nm = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!nm) continue;
        std::string name = nm;
        if (ends_with(name, "/")) continue;
        std::string why = entry_refusal(name);
        if (why == "設定ファイル" || why == "守るフォルダの中")
            clash.insert(entry_parts(name).back());
        else if (!why.empty() || is_link(z.get(), static_cast<zip_uint64_t>(i)) ||
                 !outside_through_link(root, name).empty())
            outside.insert(name);
        entries.emplace_back(static_cast<zip_uint64_t>(i), name);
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
        for (const auto& e : entries) names.push_back(e.second);
        std::sort(names.begin(), names.end());
        return {true, format("入れられます（%d ファイル）", static_cast<int>(names.size())), names};
    }

    std::vector<std::string> written;
    for (const auto& [index, name] : entries) {
        fs::path dest = root;
        for (const auto& part : entry_parts(name)) dest /= fs::u8path(part);
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), index, 0),
                                                             zip_fclose);
        std::string bytes;
        bool ok = static_cast<bool>(f);
        char buf[65536];
        while (ok) {
            zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
            if (got < 0) ok = false;
            if (got <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(got));
        }
        if (!ok || !install_file(dest, bytes))
            return {false, format("入れ替えの途中で失敗しました … %s", name), written};
        written.push_back(name);
    }

    std::vector<std::string> lost, changed;
    for (const auto& [name, sha] : before) {
        if (!fs::exists(root / name))
            lost.push_back(name);
        else if (sha256_file(root / name) != sha)
            changed.push_back(name);
    }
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

ApplyResult install(const nlohmann::json& feed, const fs::path& root_in,
                    const std::optional<std::vector<std::string>>& keys) {
    fs::path root = root_in.empty() ? folders::app_dir() : root_in;
    auto member = [&](const char* name) {
        auto it = feed.find(name);
        return it != feed.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto [path, why] = download(member("url"), root / "belnox_update.zip");
    if (!path) return {false, why, {}};
    auto [ok, reason] =
        verify(*path, member("sha256"), member("sig"), keys ? *keys : trusted_keys(root));
    std::error_code ec;
    if (!ok) {
        fs::remove(*path, ec);
        return {false, reason, {}};
    }
    auto applied = apply_zip(*path, root);
    fs::remove(*path, ec);  // a ZIP left behind does no harm; the result is what counts
    return applied;
}

int sweep_aside(const fs::path& root_in) {
    fs::path root = root_in.empty() ? folders::app_dir() : root_in;
    return platform::sweep_aside(root, KEEP_DIRS);
}

}  // namespace belnox::local::updates
