/*
 * Builds, entirely in memory, a certificate authority and one server certificate signed by it, and
 * returns both as PEM text. make_certificates creates two P-256 keys, makes the self-signed
 * authority with make_cert, then makes the server certificate with that authority as issuer and
 * signer, and serializes the results through memory BIOs. OpenSSL objects are held by unique_ptr
 * with their matching free function, so each early return releases what was built. A failure stops
 * at that stage and fills error with the stage's message plus the earliest queued OpenSSL error.
 */
#include "sim/cert.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace belnox::sim {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so Key, Cert and Bio release their
// object when they go out of scope.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// Appends only the earliest queued error, then clears the queue so a later failure does not report
// a stale entry.
std::string openssl_error(std::string_view what) {
    std::string text(what);
    if (unsigned long e = ERR_get_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

// Returns an empty Key when generation fails; the caller checks for that.
Key new_key() { return Key(EVP_EC_gen("P-256")); }

// The context names both issuer and subject so "hash" and "keyid:always" can read the right public
// keys. Without a config database, values must be literal. The extension is freed afterwards
// because X509_add_ext stores a copy.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// 128 random bits read as a big-endian integer. Clearing the top bit keeps the value positive: a
// first byte of 0xC3 becomes 0x43.
bool random_serial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // serials are positive
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn) return false;
    const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// One certificate for `key`, signed by `issuer_key` (self-signed when issuer is null).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool authority) {
    Cert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !random_serial(cert.get())) return {};
    // Backdated one hour, so a client whose clock runs slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key) != 1) return {};
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("BELNOX simulator"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // For a self-signed certificate, the certificate is its own signer: its issuer name equals its
    // subject, and its authority key identifier comes from its own key.
    X509* signer = issuer ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return {};
    bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash") &&
              add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
             add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (!ok) return {};
    // Signed with the issuer's key when one is given, otherwise with the certificate's own key.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return {};
    return cert;
}

// The returned pointer refers into the BIO's buffer, so the bytes are copied into a string before
// the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bio_text(bio.get());
}

}  // namespace

Certificates make_certificates() {
    Certificates out;
    Key ca_key = new_key();
    Key server_key = new_key();
    if (!ca_key || !server_key) {
        out.error = openssl_error("鍵を作れません");
        return out;
    }
    Cert ca = make_cert(ca_key.get(), "BELNOX simulator CA", nullptr, nullptr, true);
    if (!ca) {
        out.error = openssl_error("認証局の証明書を作れません");
        return out;
    }
    Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false);
    if (!server) {
        out.error = openssl_error("サーバー証明書を作れません");
        return out;
    }
    out.ca_pem = cert_pem(ca.get());
    // The served chain is the server certificate followed by the authority's.
    out.cert_pem = cert_pem(server.get()) + out.ca_pem;
    out.key_pem = key_pem(server_key.get());
    if (out.ca_pem.empty() || out.key_pem.empty()) out.error = openssl_error("PEM に書けません");
    return out;
}

}  // namespace belnox::sim
