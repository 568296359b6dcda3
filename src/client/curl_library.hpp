#pragma once
// libcurl, loaded on first use: the program is not linked against it, so a process that never sends an
// HTTP request (the `check` command) never pays for loading libcurl and its dependencies.

#include <curl/curl.h>

#include <string>

namespace velkor::client::detail {

// The libcurl functions the client calls, with libcurl's own signatures.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_dup) url_dup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The name the library is loaded by.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The table, after loading kCurlLibrary and its global set-up (curl_global_init) on the first call;
// nullptr when either failed, for the life of the process. Thread-safe.
[[nodiscard]] const CurlApi* curl_api() noexcept;

// Why curl_api() gives nullptr, e.g. "libcurl.so.4: cannot open shared object file: No such file or
// directory"; empty when it loaded. Loads the library as curl_api() does.
[[nodiscard]] const std::string& curl_load_error() noexcept;

// The address of the function or object `name` in the loaded libcurl or in a library it was linked
// with (its TLS library, for instance), so that a caller reaches the very copy libcurl uses; nullptr
// when libcurl could not be loaded or no such symbol is found. Thread-safe.
[[nodiscard]] void* curl_library_symbol(const char* name) noexcept;

}  // namespace velkor::client::detail
