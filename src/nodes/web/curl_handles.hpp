// Owning handles of libcurl objects and the process-wide libcurl set-up that every
// HTTP client of the nodes calls before its first handle. Thread-safe.
#pragma once

#include <memory>
#include <mutex>

#include <curl/curl.h>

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

}  // namespace kx
