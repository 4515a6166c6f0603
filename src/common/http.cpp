#include "common/http.hpp"

#ifdef _WIN32
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <wincrypt.h>
// wincrypt.h names these as macros; OpenSSL's headers name its own types so (its types.h
// undoes them only where it is read first, which a unity build does not promise).
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
#endif

#include "common/endpoints.hpp"
#include "common/files.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace belnox {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Sink {
    CURL* curl;
    std::string* body;
    long long max_bytes;
    const HttpRequest* req;
    std::FILE* file = nullptr;
    long long written = 0;
    bool failed = false;
    ~Sink() {
        if (file) std::fclose(file);
    }
};

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t len = size * n;
    if (sink->req->to_file.empty()) {
        if (sink->max_bytes > 0 &&
            static_cast<long long>(sink->body->size() + len) > sink->max_bytes)
            return 0;  // aborts the transfer
        sink->body->append(ptr, len);
        return len;
    }
    if (!sink->file) {
        // 206: the rest of what the file holds; anything else is the whole, from the start.
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status >= 300) return len;  // an error page is not the file
        const bool rest = status == 206 && sink->req->resume_from > 0;
        sink->file = open_file(sink->req->to_file, rest ? "ab" : "wb");
        if (!sink->file) return 0;
        sink->written = rest ? sink->req->resume_from : 0;
    }
    if (sink->max_bytes > 0 && sink->written + static_cast<long long>(len) > sink->max_bytes)
        return 0;
    if (std::fwrite(ptr, 1, len, sink->file) != len || std::fflush(sink->file) != 0) return 0;
    sink->written += static_cast<long long>(len);
    return len;
}

}  // namespace

void trust_system_store(void* handle, const std::string& ca_file) {
    CURL* c = static_cast<CURL*>(handle);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Windows' own store (what a trader's PC trusts), also beside an extra CA file.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // Elsewhere curl's built-in bundle is the system's store.
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
}

bool trust_system_store(ssl_ctx_st* ctx, const std::string& ca_file) {
    SSL_CTX_set_default_verify_paths(ctx);
#ifdef _WIN32
    // OpenSSL does not read the Windows certificate store by itself.
    if (HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT")) {
        X509_STORE* x509_store = SSL_CTX_get_cert_store(ctx);
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
             c = CertEnumCertificatesInStore(store, c)) {
            const unsigned char* der = c->pbCertEncoded;
            if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded))) {
                X509_STORE_add_cert(x509_store, x);
                X509_free(x);
            }
        }
        CertCloseStore(store, 0);
    }
#endif
    const bool ok =
        ca_file.empty() || SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) == 1;
    ERR_clear_error();
    return ok;
}

HttpReply http_request(const HttpRequest& req) {
    static CurlGlobal global;
    HttpReply reply;
    const bool plain = req.url.rfind("http://", 0) == 0;
    if (plain && !is_loopback_url(req.url)) {
        reply.error = "https ではない送り先には送りません";
        return reply;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        reply.error = "curl init failed";
        return reply;
    }
    curl_slist* list = nullptr;
    for (const auto& h : req.headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    CURL* c = curl.get();
    Sink sink{c, &reply.body, req.max_bytes, &req};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (req.timeout > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout * 1000));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    if (req.stall > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_SEC);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall + 0.5));
    }
    trust_system_store(c, req.ca_file);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (!req.to_file.empty() && req.resume_from > 0)
        curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(req.resume_from));
    if (req.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    if (rc != CURLE_OK) reply.error = curl_easy_strerror(rc);
    // A server that cannot send a part answers with the whole (or 416): told apart by status.
    if (rc == CURLE_RANGE_ERROR && reply.status == 0) reply.status = 416;
    return reply;
}

}  // namespace belnox
