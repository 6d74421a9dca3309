// Owning handles of libcurl objects, the process-wide libcurl set-up that every
// HTTP client calls before its first handle, and the certificate trust every handle
// takes. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "connect/tls/tls_trust.hpp"

namespace kx {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using CurlHandle = std::unique_ptr<CURL, CurlFree>;
using CurlHeaders = std::unique_ptr<curl_slist, SlistFree>;

inline void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Points the handle at the CA file of tls_ca_file_override(), when one is set; peer
// and host verification stay as libcurl has them (on). Call after every reset.
inline void curl_apply_tls_trust(CURL* handle) {
  const std::string ca_file = tls_ca_file_override();
  if (!ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
}

}  // namespace kx
