/*
 * Computes the Authorization value that answers a Digest challenge. The challenge header is split
 * into named parameters, the algorithm and qop are checked, and then the credentials, method and
 * URI are hashed into the response. What goes into the hashes must also appear unchanged in the
 * output, since the server repeats the calculation from it. The entry point with a given client
 * nonce does all the work; the other one only supplies a random nonce.
 */
#include "connect/http/digest_auth.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>

#include <fmt/format.h>

#include "connect/http/hex_digest.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/hex_text.hpp"

namespace kx {
namespace {

// Both the hash and the nc field use this constant, so the two cannot differ. It stands for the
// first use of the nonce.
constexpr std::string_view kNonceCount = "00000001";

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Parameters split at the commas outside double quotes; names lower-cased, values
// trimmed of white space and then of quotes; a later name replaces an earlier one.
std::map<std::string, std::string> parse_challenge(std::string_view text) {
  std::map<std::string, std::string> params;
  auto take = [&](std::string_view part) {
    part = trim(part);
    const std::size_t eq = part.find('=');
    // A part without "=" or without a name is dropped, and the rest of the challenge is still
    // read.
    if (eq == std::string_view::npos) return;
    std::string name = ascii_lower(trim(part.substr(0, eq)));
    if (name.empty()) return;
    params[std::move(name)] = std::string(trim_quotes(trim(part.substr(eq + 1))));
  };
  // Quote tracking keeps commas inside values: realm="a,b", qop="auth,auth-int" gives two
  // parameters, realm as a,b and qop as auth,auth-int.
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ',' && !quoted) {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last parameter has no comma after it and is taken here.
  take(text.substr(start));
  return params;
}

bool qop_has_auth(std::string_view qop) {
  std::size_t start = 0;
  while (start <= qop.size()) {
    const std::size_t comma = qop.find(',', start);
    // Whole entries are compared, so "auth-int" alone does not match, while "auth-int, auth" does
    // once the second entry is trimmed.
    if (trim(qop.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)) == "auth") {
      return true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

std::string random_cnonce() {
  std::array<std::uint8_t, 8> bytes{};
  // A failed random source gives an empty nonce, which the caller below turns into no answer when
  // qop is auth.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::string();
  return bytes_to_hex_text(std::span<const std::uint8_t>(bytes));
}

}  // namespace

std::string digest_request_uri(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
  }
  return url.starts_with('/') ? std::string(url) : "/" + std::string(url);
}

std::optional<std::string> digest_authorization_with_cnonce(const std::vector<HttpHeader>& response_headers,
                                                            std::string_view username, std::string_view password,
                                                            std::string_view method, std::string_view url,
                                                            std::string_view cnonce) {
  auto header = find_header(response_headers, "www-authenticate");
  if (!header || !is_visible_ascii(*header)) return std::nullopt;
  const std::string_view value = trim(*header);
  if (value.size() < 6 || !ascii_iequals(value.substr(0, 6), "Digest")) return std::nullopt;
  auto params = parse_challenge(value.substr(6));
  // Indexing inserts an empty text for a missing parameter. The references stay valid over later
  // insertions because std::map does not move its elements.
  const std::string& realm = params["realm"];
  const std::string& nonce = params["nonce"];
  const auto opaque = params.find("opaque");
  const auto algorithm_param = params.find("algorithm");
  // MD5 is the default of the Digest scheme when the challenge names no algorithm.
  const std::string algorithm = algorithm_param == params.end() ? "MD5" : algorithm_param->second;
  const bool session = ascii_iequals(algorithm, "md5-sess");
  if (!session && !ascii_iequals(algorithm, "md5")) return std::nullopt;
  const auto qop = params.find("qop");
  const bool auth = qop != params.end() && qop_has_auth(qop->second);
  // With qop auth the client nonce is part of the hash and is sent along, so without one no answer
  // is built.
  if (auth && cnonce.empty()) return std::nullopt;

  const std::string uri = digest_request_uri(url);
  std::string ha1 = md5_hex(fmt::format("{}:{}:{}", username, realm, password));
  // The session variant hashes the first digest again together with both nonces, which ties it to
  // this exchange.
  if (session) ha1 = md5_hex(fmt::format("{}:{}:{}", ha1, nonce, cnonce));
  const std::string ha2 = md5_hex(fmt::format("{}:{}", method, uri));
  // With qop auth the nonce count, client nonce and the word "auth" join the hash; without qop the
  // older three-part form is used.
  const std::string response = auth
                                   ? md5_hex(fmt::format("{}:{}:{}:{}:auth:{}", ha1, nonce, kNonceCount, cnonce, ha2))
                                   : md5_hex(fmt::format("{}:{}:{}", ha1, nonce, ha2));
  std::string out = fmt::format(R"(Digest username="{}", realm="{}", nonce="{}", uri="{}", response="{}")", username,
                                realm, nonce, uri, response);
  // The algorithm goes back in the server's own spelling, or as MD5 when the challenge named none.
  if (!algorithm.empty()) out += fmt::format(", algorithm={}", algorithm);
  if (auth) out += fmt::format(R"(, qop=auth, nc={}, cnonce="{}")", kNonceCount, cnonce);
  // The opaque value is returned as received, and only if the challenge had one.
  if (opaque != params.end()) out += fmt::format(R"(, opaque="{}")", opaque->second);
  return out;
}

std::optional<std::string> digest_authorization(const std::vector<HttpHeader>& response_headers,
                                                std::string_view username, std::string_view password,
                                                std::string_view method, std::string_view url) {
  return digest_authorization_with_cnonce(response_headers, username, password, method, url, random_cnonce());
}

}  // namespace kx
