#include "connect/http/http_settings.hpp"

#include <algorithm>
#include <limits>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

HttpCallSettings read_http_call_settings(const NodeSpec& spec) {
  HttpCallSettings s;
  auto text = [&](std::string_view key, std::string& out) { out = get_prop_str(spec, key, out); };
  auto number = [&](std::string_view key, std::uint64_t& out) { out = get_prop_u64(spec, key, out); };
  text("method", s.method);
  s.method = ascii_upper(s.method);
  text("url", s.url);
  text("authType", s.auth_type);
  text("username", s.username);
  text("password", s.password);
  text("bearerToken", s.bearer_token);
  text("apiKeyName", s.api_key_name);
  text("apiKeyValue", s.api_key_value);
  text("apiKeyIn", s.api_key_in);
  text("queryParams", s.query_params);
  text("headers", s.headers);
  text("inputHeaderMapping", s.input_header_mapping);
  s.retry_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(get_prop_u64(spec, "retryCount", 0), std::numeric_limits<std::uint32_t>::max()));
  number("retryDelay", s.retry_delay_sec);
  text("retryCodes", s.retry_codes);

  OAuth2Settings& o = s.oauth2;
  text("oauth2TokenUrl", o.token_url);
  text("oauth2ClientId", o.client_id);
  text("oauth2ClientSecret", o.client_secret);
  text("oauth2ClientAuth", o.client_auth);
  text("oauth2Scope", o.scope);
  text("oauth2Audience", o.audience);
  text("oauth2RefreshToken", o.refresh_token);
  text("oauth2AccessToken", o.access_token);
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
  return s;
}

}  // namespace kx
