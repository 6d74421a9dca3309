// The settings of one HTTP node run (source_http, http_request, sink_http), read
// once from the node's settings envelope before the first request: method, URL,
// authentication, query and header templates, retries, body, response reading and
// paging. Texts are trimmed, defaults filled in, secret references expanded in the
// credentials the authentication type uses. A plain record: read it on any thread,
// share it read-only.
//
// With an HTTP resource in the envelope, the node's own setting wins where both are
// set: a relative node URL is joined to the resource's base URL (`baseUrl`, else
// `url`); the node's authentication applies unless its `authType` is "none" or
// unset, then the resource's (each credential the node's, else the resource's); the
// resource's `headers` go first and a node header of the same name (any letter case)
// replaces one; `method` and `timeout` fall back on the resource's `method` and
// `timeoutSec`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/plan/node_spec.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct OAuth2Settings {
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::string client_auth = "body";  // exactly "basic": credentials in a Basic header
  std::string scope;
  std::string audience;
  std::string refresh_token;
  std::string access_token;
  std::string auto_refresh = "true";  // only exactly "false" turns renewal off
};

struct HttpBodySettings {
  std::string input_body_mode;  // empty: "json" for a row with fields, else "none"
  std::string input_raw_field;
  std::string input_raw_content_type = "text/plain";
  std::string body;
  std::string content_type = "application/json";
  std::string input_body_template;
  std::string input_binary_field = "content";
  std::string input_binary_content_type = "application/octet-stream";
};

struct HttpResponseSettings {
  std::string response_type = "json";
  std::string json_path = "$";
  std::string custom_fields = "[]";
};

struct HttpPagingSettings {
  std::string pagination = "none";
  std::uint64_t max_pages = 0;  // 0: no limit
  std::uint64_t page_size = 100;
  std::uint64_t page_start = 1;
  std::string page_param = "page";
  std::string offset_param = "offset";
  std::string limit_param = "limit";
  std::string cursor_param = "cursor";
  std::string cursor_path = "$.meta.next_cursor";
};

// Texts of the run's variables by name (the lane's variables of a node run).
using PlaceholderValues = std::map<std::string, std::string, std::less<>>;

struct HttpCallSettings {
  std::string method = "GET";  // upper-cased
  std::string url;             // with its "${field}" placeholders
  std::string base_url;        // of the resource; empty without one
  std::uint64_t timeout_sec = 30;  // per request; 0: no limit
  std::string auth_type = "none";
  std::string username;
  std::string password;
  std::string bearer_token;
  std::string api_key_name = "X-Api-Key";
  std::string api_key_value;
  std::string api_key_in = "header";
  std::string query_params = "{}";
  std::string headers = "{}";
  std::string resource_headers = "{}";  // a JSON object, sent before `headers`
  std::string input_header_mapping = "{}";
  std::uint32_t retry_count = 0;
  std::uint64_t retry_delay_sec = 5;
  std::string retry_codes = "429,503,504";
  OAuth2Settings oauth2;
  HttpBodySettings body;
  HttpResponseSettings response;
  HttpPagingSettings paging;
  PlaceholderValues variables;  // the run's, for a "${NAME}" no row field fills
};

// Reads every key above from the node's `props` and its resource (each recorded as
// read); `variables` are the run's lane variables, taken as text.
HttpCallSettings read_http_call_settings(const NodeSpec& spec, const Variables& variables = {});
// The method a call sends, upper-cased: the node's `method`, else its resource's, else GET.
std::string http_method_setting(const NodeSpec& spec);

// A secret-valued setting read in full only when the node `used` it (the credential
// of its authentication type), so that a reference to a secret nobody sends refuses
// nothing; otherwise only noted as read, and empty.
std::string credential_prop(const NodeSpec& spec, std::string_view key, bool used);

// The start refusal of settings no call can use: "URL not configured", "authType
// '{}' not recognized" or "invalid HTTP method: {}"; none when they hold.
std::optional<std::string> http_settings_refusal(const HttpCallSettings& settings);

}  // namespace kx
