/*
 * Loads libcurl once per process with dlopen, looks up by name each function the client calls into
 * a CurlApi table, and then runs libcurl's global set-up. The outcome of that single attempt
 * (library handle, table, success flag and the first failure text) is kept in one function-local
 * static, so the first caller does the loading and every later caller sees the same result.
 * curl_api hands out the table only on full success, curl_load_error gives the failure text, and
 * curl_library_symbol looks up further names through the same handle.
 */
#include "src/client/curl_library.hpp"

#include <dlfcn.h>

namespace velkor::client::detail {
namespace {

// The outcome of the one load attempt: `ok` is true only when every symbol was found and global
// set-up succeeded, and `error` holds the first failure met.
struct Loaded {
  void* library = nullptr;
  CurlApi api{};
  bool ok = false;
  std::string error;
};

// Stores the looked-up address in `slot`; only the first missing name is recorded, because later
// misses find `error` already filled.
template <class F>
bool bind(void* library, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr && error.empty()) error = std::string(kCurlLibrary) + ": no symbol " + name;
  return slot != nullptr;
}

Loaded load() {
  Loaded loaded;
  // Never unloaded: libcurl keeps global state for the life of the process.
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    // dlerror can return null, so a fixed text naming the library is used instead.
    loaded.error = why != nullptr ? why : std::string(kCurlLibrary) + ": cannot be loaded";
    return loaded;
  }
  loaded.library = library;
  CurlApi& a = loaded.api;
  std::string& e = loaded.error;
  // Bitwise & rather than && means every lookup runs even after one fails, while `error` still
  // names the first missing symbol.
  const bool all = bind(library, "curl_global_init", a.global_init, e) &
                   bind(library, "curl_easy_init", a.easy_init, e) &
                   bind(library, "curl_easy_cleanup", a.easy_cleanup, e) &
                   bind(library, "curl_easy_setopt", a.easy_setopt, e) &
                   bind(library, "curl_easy_getinfo", a.easy_getinfo, e) &
                   bind(library, "curl_easy_strerror", a.easy_strerror, e) &
                   bind(library, "curl_slist_append", a.slist_append, e) &
                   bind(library, "curl_slist_free_all", a.slist_free_all, e) &
                   bind(library, "curl_multi_init", a.multi_init, e) &
                   bind(library, "curl_multi_cleanup", a.multi_cleanup, e) &
                   bind(library, "curl_multi_setopt", a.multi_setopt, e) &
                   bind(library, "curl_multi_add_handle", a.multi_add_handle, e) &
                   bind(library, "curl_multi_remove_handle", a.multi_remove_handle, e) &
                   bind(library, "curl_multi_socket_action", a.multi_socket_action, e) &
                   bind(library, "curl_multi_info_read", a.multi_info_read, e) &
                   bind(library, "curl_url", a.url, e) & bind(library, "curl_url_cleanup", a.url_cleanup, e) &
                   bind(library, "curl_url_dup", a.url_dup, e) & bind(library, "curl_url_get", a.url_get, e) &
                   bind(library, "curl_url_set", a.url_set, e) &
                   bind(library, "curl_url_strerror", a.url_strerror, e) & bind(library, "curl_free", a.free, e);
  // Any missing symbol leaves `ok` false, so curl_api never hands out a partly filled table.
  if (!all) return loaded;
  // Global set-up runs only once all symbols are bound, which is why easy_strerror can be called
  // for its message.
  if (const CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    e = std::string(kCurlLibrary) + ": global set-up failed: " + a.easy_strerror(code);
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

const Loaded& loaded() noexcept {
  // Initialised once under the language's thread-safe static rule, so a failed load is never
  // retried for the life of the process.
  static const Loaded once = load();
  return once;
}

}  // namespace

const CurlApi* curl_api() noexcept {
  const Loaded& l = loaded();
  return l.ok ? &l.api : nullptr;
}

const std::string& curl_load_error() noexcept {
  return loaded().error;
}

void* curl_library_symbol(const char* name) noexcept {
  const Loaded& l = loaded();
  // A handle from dlopen searches the library and then the libraries it depends on.
  return l.ok ? ::dlsym(l.library, name) : nullptr;
}

}  // namespace velkor::client::detail
