#include "src/client/trust_store.hpp"

#include "src/client/curl_library.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <optional>

namespace velkor::client::detail {
namespace {

// The OpenSSL functions used here, taken from the copy libcurl was loaded with (the program does not
// link OpenSSL itself).
struct OpenSsl {
  decltype(&::X509_STORE_new) store_new;
  decltype(&::X509_STORE_set_flags) store_set_flags;
  decltype(&::X509_STORE_add_lookup) store_add_lookup;
  decltype(&::X509_LOOKUP_file) lookup_file;
  decltype(&::X509_LOOKUP_hash_dir) lookup_hash_dir;
  decltype(&::X509_LOOKUP_ctrl) lookup_ctrl;
  decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store;
  decltype(&::ERR_clear_error) clear_error;
};

template <class F>
bool bind(const char* name, F& slot) {
  slot = reinterpret_cast<F>(curl_library_symbol(name));
  return slot != nullptr;
}

std::optional<OpenSsl> bind_openssl() {
  OpenSsl s{};
  const bool all = bind("X509_STORE_new", s.store_new) & bind("X509_STORE_set_flags", s.store_set_flags) &
                   bind("X509_STORE_add_lookup", s.store_add_lookup) & bind("X509_LOOKUP_file", s.lookup_file) &
                   bind("X509_LOOKUP_hash_dir", s.lookup_hash_dir) & bind("X509_LOOKUP_ctrl", s.lookup_ctrl) &
                   bind("SSL_CTX_set1_cert_store", s.ctx_set1_cert_store) & bind("ERR_clear_error", s.clear_error);
  if (!all) return std::nullopt;
  return s;
}

// nullptr when libcurl is not loaded or was not built on OpenSSL.
const OpenSsl* openssl() noexcept {
  static const std::optional<OpenSsl> once = bind_openssl();
  return once ? &*once : nullptr;
}

// OpenSSL's default verify locations (file and hashed directory, each from its variable when set),
// minus its URI store, which nothing on this platform configures.
X509_STORE* load_store(const OpenSsl& ssl) noexcept {
  X509_STORE* store = ssl.store_new();
  if (store == nullptr) return nullptr;
  if (X509_LOOKUP* file = ssl.store_add_lookup(store, ssl.lookup_file())) {
    (void)ssl.lookup_ctrl(file, X509_L_FILE_LOAD, nullptr, X509_FILETYPE_DEFAULT, nullptr);
  }
  if (X509_LOOKUP* dir = ssl.store_add_lookup(store, ssl.lookup_hash_dir())) {
    (void)ssl.lookup_ctrl(dir, X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT, nullptr);
  }
  // The flags libcurl gives a store it fills itself, so verification decides as it would there.
  (void)ssl.store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // A missing file leaves errors on this thread's queue, where libcurl would take them for its own.
  ssl.clear_error();
  return store;
}

// Built by the first connection that needs it; never freed (connections of any thread may hold it).
X509_STORE* shared_store(const OpenSsl& ssl) noexcept {
  static X509_STORE* const store = load_store(ssl);
  return store;
}

// libcurl's hook into each new TLS context, run inside its calls into the multi handle.
CURLcode on_ssl_context(CURL*, void* ssl_context, void*) noexcept {
  const OpenSsl& ssl = *openssl();
  X509_STORE* store = shared_store(ssl);
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  ssl.ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);  // one more reference, not a copy
  return CURLE_OK;
}

}  // namespace

CURLcode use_shared_trust_store(CURL* easy) noexcept {
  if (openssl() == nullptr) return CURLE_OK;
  const CurlApi& curl = *curl_api();
  const CURLcode hooked = curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  if (hooked == CURLE_NOT_BUILT_IN || hooked == CURLE_UNKNOWN_OPTION) return CURLE_OK;
  if (hooked != CURLE_OK) return hooked;
  // Nothing for libcurl to read: the hook hands every context the shared store.
  char* const none = nullptr;
  for (const CURLoption option : {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
    if (const CURLcode code = curl.easy_setopt(easy, option, none); code != CURLE_OK) return code;
  }
  return curl.easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

}  // namespace velkor::client::detail
