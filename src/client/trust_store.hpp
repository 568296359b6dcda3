#pragma once
// The trust store that the HTTP client's TLS connections verify servers against: the platform's store,
// read once per process and shared by every connection, whichever multi handle or thread runs it.
//
// Left to itself, libcurl builds a store for each new connection (it caches one per multi handle only
// when the store comes from a CA file alone, which the platform's CA directory rules out), and parsing
// the system bundle costs far more than the TLS handshake itself.
//
//   source         | value
//   ---------------|---------------------------------------------------------------------------------
//   CA file        | the file named by SSL_CERT_FILE, else OpenSSL's default bundle, read whole on first use
//   CA directory   | the hashed directory (or ":"-separated list) named by SSL_CERT_DIR, else OpenSSL's
//                  | default directory, looked up when an issuer is not in the file
//   verification   | as libcurl sets it up for its own store: trusted certificates first, and an
//                  | intermediate in the store counts as a trust anchor; host names are checked by libcurl
//
// The variables are read once, when the first TLS connection of the process starts. A missing or
// unreadable file leaves the store without its certificates, so servers fail verification rather than
// pass it.

#include <curl/curl.h>

namespace velkor::client::detail {

// Makes the TLS connections of `easy` (to the server, and to an HTTPS proxy) verify against the shared
// store instead of one libcurl would build for them. When libcurl's TLS library is not OpenSSL the
// handle keeps libcurl's own trust settings. Returns CURLE_OK, or libcurl's error when it refused an
// option. The first connection that uses the store reads it; if that fails for lack of memory, the
// connection fails with CURLE_OUT_OF_MEMORY. Thread-safe.
[[nodiscard]] CURLcode use_shared_trust_store(CURL* easy) noexcept;

}  // namespace velkor::client::detail
