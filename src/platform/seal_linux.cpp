// Sealing on Linux: AES-256-GCM under a random 32-byte key that belongs to the user and
// stays on this machine. The key lives in $XDG_CONFIG_HOME/belnox/seal.key (else
// ~/.config/belnox/seal.key), mode 0600; BELNOX_SEAL_KEY_FILE names another file (tests).
//
// Blob layout: "BXS1" | 12-byte nonce | ciphertext | 16-byte tag. The magic is also the
// additional authenticated data, so a blob of another layout never opens by accident.

#include "platform/seal.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/format.hpp"
#include "common/log.hpp"

namespace belnox::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "BXS1";
constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

// The key wipes itself when it goes out of scope.
struct Key {
    std::array<unsigned char, KEY_LEN> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

fs::path key_path() {
    if (const char* f = std::getenv("BELNOX_SEAL_KEY_FILE"); f && *f) return f;
    // The XDG rules say a relative XDG_CONFIG_HOME is to be ignored.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute())
        return fs::path(x) / "belnox" / "seal.key";
    fs::path home = home_dir();
    if (home.empty()) return {};
    return home / ".config" / "belnox" / "seal.key";
}

bool read_all(int fd, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const unsigned char* in, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        ssize_t r = ::write(fd, in + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<std::size_t>(r);
    }
    return true;
}

enum class Read { ok, missing, bad };

// A key file of any other size is never used and never replaced: replacing it would make
// every blob sealed with the old key unreadable.
Read read_key(const fs::path& path, Key& key) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return errno == ENOENT ? Read::missing : Read::bad;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(KEY_LEN))
        return Read::bad;
    return read_all(f.fd, key.bytes.data(), KEY_LEN) ? Read::ok : Read::bad;
}

// Writes a fresh key to a private temporary file and links it into place, so that a
// reader never sees half a key and two processes starting together agree on one key.
bool create_key(const fs::path& path) {
    std::error_code ec;
    const fs::path dir = path.parent_path();
    if (!dir.empty() && !fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return false;
        fs::permissions(dir, fs::perms::owner_all, ec);  // the folder is ours alone
    }
    std::string tmpl = (dir / (path.filename().string() + ".XXXXXX")).string();
    int raw = ::mkstemp(tmpl.data());  // created with mode 0600
    if (raw < 0) return false;
    bool ok = false;
    {
        Fd f(raw);
        Key fresh;
        ok = ::fchmod(f.fd, S_IRUSR | S_IWUSR) == 0 &&
             RAND_bytes(fresh.bytes.data(), static_cast<int>(KEY_LEN)) == 1 &&
             write_all(f.fd, fresh.bytes.data(), KEY_LEN) && ::fsync(f.fd) == 0;
    }
    if (ok && ::link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        // File systems without hard links: take the name only if it is still free.
        ok = false;
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            Fd g(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            Key again;
            ok = g.fd >= 0 && read_key(tmpl, again) == Read::ok &&
                 write_all(g.fd, again.bytes.data(), KEY_LEN) && ::fsync(g.fd) == 0;
        }
    }
    ::unlink(tmpl.c_str());
    return ok;
}

bool load_key(Key& key, bool create) {
    const fs::path path = key_path();
    if (path.empty()) {
        log("★封印の鍵の置き場所が決まりません（HOME がありません）");
        return false;
    }
    Read r = read_key(path, key);
    if (r == Read::missing && create) {
        if (!create_key(path)) {
            log(format("★封印の鍵を作れません: %s", path.string()));
            return false;
        }
        r = read_key(path, key);
    }
    if (r == Read::bad) log(format("★封印の鍵が読めません: %s", path.string()));
    return r == Read::ok;
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> seal(std::string_view plain, std::string_view /*description*/) {
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - 64) return std::nullopt;
    Key key;
    if (!load_key(key, true)) return std::nullopt;

    std::string blob(MAGIC.size() + NONCE_LEN + plain.size() + TAG_LEN, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(out, MAGIC.data(), MAGIC.size());
    unsigned char* nonce = out + MAGIC.size();
    unsigned char* body = nonce + NONCE_LEN;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, static_cast<int>(NONCE_LEN)) != 1) return std::nullopt;

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(MAGIC),
                          static_cast<int>(MAGIC.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
        static_cast<std::size_t>(len + fin) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN), tag) != 1)
        return std::nullopt;
    return blob;
}

std::optional<std::string> unseal(std::string_view blob) {
    if (blob.size() < MAGIC.size() + NONCE_LEN + TAG_LEN || blob.substr(0, MAGIC.size()) != MAGIC ||
        blob.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    Key key;
    if (!load_key(key, false)) return std::nullopt;  // no key yet: nothing of ours to open

    const unsigned char* nonce = bytes_of(blob) + MAGIC.size();
    const unsigned char* body = nonce + NONCE_LEN;
    const std::size_t body_len = blob.size() - MAGIC.size() - NONCE_LEN - TAG_LEN;
    std::array<unsigned char, TAG_LEN> tag{};
    std::memcpy(tag.data(), body + body_len, TAG_LEN);

    std::string plain(body_len, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(MAGIC),
                          static_cast<int>(MAGIC.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_len)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1;
    if (!ok) {
        // Whatever was decrypted before the tag failed is not to be trusted or kept.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace belnox::platform
