#include "connect/http/url_parts.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"
#include "engine/text/percent_encoding.hpp"

namespace kx {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string form_encode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string append_query(std::string_view url, const QueryPairs& pairs) {
  if (pairs.empty()) return std::string(url);
  const std::size_t hash = url.find('#');
  const std::string_view base = url.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  std::string out(base);
  if (base.find('?') == std::string_view::npos) out += '?';
  else if (!base.ends_with('?') && !base.ends_with('&')) out += '&';
  out += form_encode(pairs);
  out += fragment;
  return out;
}

std::optional<std::string> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(handle.get(), CURLUPART_HOST, 0);
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return fmt::format("{}://{}:{}", ascii_lower(*scheme), ascii_lower(*host), *port);
}

std::string join_base_url(std::string_view base, std::string_view url) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::size_t marker = url.find("://");
  const bool absolute = marker != std::string_view::npos && marker > 0 && kLetters.find(url[0]) != std::string_view::npos &&
                        url.substr(0, marker).find_first_not_of("0123456789+-.abcdefghijklmnopqrstuvwxyz"
                                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
  if (absolute || base.empty()) return std::string(url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (url.empty() || url.starts_with('?')) return std::string(base).append(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(base).append("/").append(url);
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (set != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(set)));
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::unexpected(std::string("no scheme"));
  return ascii_lower(*scheme);
}

}  // namespace kx
