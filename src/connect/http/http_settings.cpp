/*
 * Turns a node's settings and its optional resource into one HttpCallSettings record, then judges
 * whether a call can use that record. Lookups fall back on the defaults the record's structs start
 * with. The authentication type is settled before the credentials, because it decides which of
 * them are read in full and whether the resource may fill them in. The refusal check looks at the
 * finished record alone, so it comes after the reading.
 */
#include "connect/http/http_settings.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "connect/http/http_client.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Compared exactly, letter case included, so "Basic" is refused. "none" has to be listed, or a
// node without authentication would be refused too.
constexpr std::array<std::string_view, 7> kAuthTypes = {"none", "basic", "bearer", "api_key",
                                                        "oauth2_ac", "oauth2_cc", "digest"};

// The resource's value of `key`, or `fallback` without a resource.
std::string resource_text(const NodeSpec& spec, std::string_view key, std::string_view fallback) {
  return spec.resource.is_object() ? get_resource_str(spec, key, fallback) : std::string(fallback);
}

// A credential the authentication type uses: the node's, else the resource's
// (`from_resource`).
std::string credential(const NodeSpec& spec, std::string_view key, bool used, bool from_resource = false) {
  // Runs for an unused credential too, so that its key is still noted as read. The resource is
  // asked only when the credential is used, the node's own is empty and the login comes from the
  // resource.
  std::string own = credential_prop(spec, key, used);
  if (!used || !own.empty() || !from_resource) return own;
  return resource_text(spec, key, "");
}

}  // namespace

std::string credential_prop(const NodeSpec& spec, std::string_view key, bool used) {
  if (used) return get_prop_str(spec, key, "");
  note_prop_default(spec, key, "");
  get_prop(spec, key);
  return {};
}

std::string http_method_setting(const NodeSpec& spec) {
  return ascii_upper(get_prop_str(spec, "method", resource_text(spec, "method", "GET")));
}

HttpCallSettings read_http_call_settings(const NodeSpec& spec, const Variables& variables) {
  HttpCallSettings s;
  // Both helpers pass the field's present value as the fallback, so they must run before anything
  // else writes the field: without "pageSize" the record keeps 100.
  auto text = [&](std::string_view key, std::string& out) { out = get_prop_str(spec, key, out); };
  auto number = [&](std::string_view key, std::uint64_t& out) { out = get_prop_u64(spec, key, out); };
  const bool resource = spec.resource.is_object();
  s.method = http_method_setting(spec);
  text("url", s.url);
  if (resource) s.base_url = get_resource_str(spec, "baseUrl", get_resource_str(spec, "url", ""));
  s.timeout_sec = get_prop_u64(spec, "timeout", resource ? get_resource_u64(spec, "timeoutSec", 30) : 30);

  text("authType", s.auth_type);
  // Taken before the next line can overwrite the type with the resource's; afterwards the two
  // cases could not be told apart. `auth` refers to the field itself and so names the settled
  // type: node "none" with resource "bearer" gives "bearer".
  const bool own_auth = s.auth_type != "none";
  if (!own_auth && resource) s.auth_type = get_resource_str(spec, "authType", "none");
  const std::string& auth = s.auth_type;
  const bool resource_login = resource && !own_auth;
  s.username = credential(spec, "username", true, resource_login);
  s.password = credential(spec, "password", auth == "basic" || auth == "digest", resource_login);
  s.bearer_token = credential(spec, "bearerToken", auth == "bearer", resource_login);
  text("apiKeyName", s.api_key_name);
  s.api_key_value = credential(spec, "apiKeyValue", auth == "api_key");
  text("apiKeyIn", s.api_key_in);
  text("queryParams", s.query_params);
  text("headers", s.headers);
  s.resource_headers = resource_text(spec, "headers", s.resource_headers);
  text("inputHeaderMapping", s.input_header_mapping);
  // Held at the 32-bit maximum before the cast: 5000000000 becomes 4294967295, where a bare cast
  // would wrap to 705032704.
  s.retry_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(get_prop_u64(spec, "retryCount", 0), std::numeric_limits<std::uint32_t>::max()));
  number("retryDelay", s.retry_delay_sec);
  text("retryCodes", s.retry_codes);

  OAuth2Settings& o = s.oauth2;
  const bool oauth2 = auth == "oauth2_cc" || auth == "oauth2_ac";
  text("oauth2TokenUrl", o.token_url);
  text("oauth2ClientId", o.client_id);
  o.client_secret = credential(spec, "oauth2ClientSecret", oauth2);
  text("oauth2ClientAuth", o.client_auth);
  text("oauth2Scope", o.scope);
  text("oauth2Audience", o.audience);
  text("oauth2RefreshToken", o.refresh_token);
  // Read in full for "oauth2_ac" alone, while the client secret above serves both types.
  o.access_token = credential(spec, "oauth2AccessToken", auth == "oauth2_ac");
  text("oauth2AutoRefresh", o.auto_refresh);

  HttpBodySettings& b = s.body;
  text("inputBodyMode", b.input_body_mode);
  text("inputRawField", b.input_raw_field);
  text("inputRawContentType", b.input_raw_content_type);
  text("body", b.body);
  text("contentType", b.content_type);
  text("inputBodyTemplate", b.input_body_template);
  text("inputBinaryField", b.input_binary_field);
  text("inputBinaryContentType", b.input_binary_content_type);

  HttpResponseSettings& r = s.response;
  text("responseType", r.response_type);
  text("jsonPath", r.json_path);
  text("customFields", r.custom_fields);

  HttpPagingSettings& p = s.paging;
  text("pagination", p.pagination);
  number("maxPages", p.max_pages);
  number("pageSize", p.page_size);
  number("pageStart", p.page_start);
  text("pageParam", p.page_param);
  text("offsetParam", p.offset_param);
  text("limitParam", p.limit_param);
  text("cursorParam", p.cursor_param);
  text("cursorPath", p.cursor_path);

  for (const auto& [name, value] : variables) s.variables.emplace(name, value_to_text(value));
  return s;
}

// Reports the first rule broken, in the order URL, authentication type, method. The URL tested is
// the node's own; a base URL does not stand in for an empty one.
std::optional<std::string> http_settings_refusal(const HttpCallSettings& s) {
  if (s.url.empty()) return std::string("URL not configured");
  if (std::ranges::find(kAuthTypes, s.auth_type) == kAuthTypes.end()) {
    return fmt::format("authType '{}' not recognized", s.auth_type);
  }
  if (!is_http_token(s.method)) return fmt::format("invalid HTTP method: {}", s.method);
  return std::nullopt;
}

}  // namespace kx
