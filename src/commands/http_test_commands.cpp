/*
 * Sends one-shot requests for the designer and turns each outcome into a JSON reply. http_test and
 * http_node_test build and check their request first, then create a client with a bounded time and
 * body size, send once and hand the response to test_answer, which masks secrets and gathers the
 * headers. The node variant takes its request from a node spec and lane variables, and adds the
 * URL and the extracted data. github_test shares the secret expansion but reduces the response to
 * an ok flag and a sentence.
 */
#include "commands/http_test_commands.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/json_text_args.hpp"
#include "connect/github/github_client.hpp"
#include "connect/http/http_call.hpp"
#include "connect/http/http_client.hpp"
#include "connect/http/pagination.hpp"
#include "connect/http/request_pieces.hpp"
#include "connect/http/response_rows.hpp"
#include "connect/http/url_parts.hpp"
#include "engine/exec/settings_boundary.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/plan/plan.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "nodes/arm_clock.hpp"

namespace kx::cmd {
namespace {

using Clock = std::chrono::steady_clock;

// rate.remaining of a rate-limit answer, when it is an integer of signed 64 bits.
std::optional<std::int64_t> rate_remaining(std::string_view body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto rate = json->find("rate");
  if (rate == json->end() || !rate->is_object()) return std::nullopt;
  const auto remaining = rate->find("remaining");
  if (remaining == rate->end() || !remaining->is_number_integer()) return std::nullopt;
  // A value not stored as unsigned fits the signed type as it is; only the unsigned form can
  // exceed it.
  if (!remaining->is_number_unsigned()) return remaining->get<std::int64_t>();
  const auto n = remaining->get<std::uint64_t>();
  // 9223372036854775807 still passes; one more gives no count instead of turning negative in the
  // cast below.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// 0 becomes 1, 30 stays and 900 becomes 300, so neither test hands its client a zero or an
// hour-long timeout.
std::uint64_t held_time_limit_sec(std::uint64_t given) { return given < 1 ? 1 : given > 300 ? 300 : given; }

// The final response's headers by their lower-case names, a repeated one joined with ", ".
Json answer_headers(const std::vector<HttpHeader>& headers) {
  Json out = Json::object();
  for (const HttpHeader& h : headers) {
    if (!is_visible_ascii(h.name)) continue;
    // Header bytes need not be UTF-8 but JSON text must be, so they are converted before masking.
    std::string value = mask_secret_values(utf8_lossy(h.value));
    auto it = out.find(h.name);
    // Two headers of one name with the values a and b become "a, b", in the order of the vector;
    // each part is masked before it is joined.
    if (it == out.end()) out[h.name] = std::move(value);
    else *it = it->get<std::string>() + ", " + value;
  }
  return out;
}

// The answer of a test: the final response with its headers and its body as text, secrets masked.
Json test_answer(const HttpResponse& response, std::uint64_t latency_ms) {
  const auto content_type = find_header(response.headers, "content-type");
  Json out = Json::object();
  out["status"] = response.status;
  out["ok"] = response.status >= 200 && response.status <= 299;
  // An absent or unprintable content type gives an empty string, so the key is present in each
  // answer.
  out["contentType"] = content_type && is_visible_ascii(*content_type) ? std::string(*content_type) : std::string();
  out["body"] = mask_secret_values(utf8_lossy(response.body));
  out["truncated"] = response.truncated;
  out["latencyMs"] = latency_ms;
  out["headers"] = answer_headers(response.headers);
  return out;
}

}  // namespace

// The default is applied before the bounds: no value gives 30, while an explicit 0 gives 1.
std::uint64_t http_test_time_limit_sec(const HttpTestRequest& request) {
  return held_time_limit_sec(request.timeout_sec.value_or(30));
}

CommandReply http_test(HttpTestRequest request) {
  HttpRequest http;
  // Trimming comes before expansion, so only white space around the typed URL goes here. The
  // scheme is then read from the expanded text, which lets a reference supply the whole URL.
  http.url = expand_secret_refs(trim_unicode_white_space(request.url));
  auto scheme = url_scheme(http.url);
  if (!scheme) return command_error(fmt::format("invalid URL: {}", scheme.error()));
  if (*scheme != "http" && *scheme != "https") {
    return command_error(fmt::format("only http and https URLs can be tested, not '{}'", *scheme));
  }
  // " post " is sent as POST, while the error below quotes the method as it was typed.
  http.method = text_to_upper(trim_unicode_white_space(request.method));
  if (!is_http_token(http.method)) return command_error(fmt::format("invalid HTTP method '{}'", request.method));

  for (const auto& [name, value] : request.headers) {
    HttpHeader header{name, expand_secret_refs(value)};
    if (!is_http_token(header.name)) {
      return command_error(mask_secret_values(fmt::format("request failed: invalid header name '{}'", name)));
    }
    // The expanded value is checked, so a line break brought in by a secret is caught before it
    // could split the header. The message names the header and leaves out its value.
    if (!is_header_value_safe(header.value)) {
      return command_error(fmt::format("request failed: the value of header '{}' holds a control character", name));
    }
    http.headers.push_back(std::move(header));
  }
  if (request.body && !request.body->empty()) http.body = expand_secret_refs(*request.body);
  if (request.basic_auth) {
    // References are expanded before the credentials are encoded; inside the Base64 text they
    // could no longer be recognised.
    http.headers.push_back(HttpHeader{"Authorization", http_basic_credentials(expand_secret_refs(request.basic_auth->username),
                                                                         expand_secret_refs(request.basic_auth->password))});
  }

  HttpClientOptions options;
  options.timeout = std::chrono::seconds(http_test_time_limit_sec(request));
  options.max_body = kHttpTestBodyLimit;
  auto client = HttpClient::create(std::move(options));
  if (!client) return command_error(fmt::format("HTTP client: {}", client.error()));

  // The clock starts once the client exists, so the latency leaves out the set-up and any refusal
  // above.
  const auto start = Clock::now();
  auto response = client->send(http);
  if (!response) {
    const char* what = response.error().after_head ? "reading the response" : "request failed";
    return command_error(mask_secret_values(fmt::format("{}: {}", what, response.error().text)));
  }
  return test_answer(*response, elapsed_ms_since(start));
}

// Reads the variables, then the spec, then checks the settings and last the secrets; the first
// failure is the answer, so a node without a URL reports that even when a secret is missing too.
CommandReply http_node_test(std::string spec_json, std::optional<std::string> variables_json) {
  Variables variables;
  if (variables_json && !is_blank_text(*variables_json)) {
    auto object = read_json_object_text(*variables_json);
    if (!object) return command_error(fmt::format("invalid test variables: {}", object.error()));
    for (const auto& [name, value] : object->items()) variables.insert_or_assign(name, lane_variable_from_json(value));
  }
  auto envelope = parse_json(spec_json);
  if (!envelope) return command_error(fmt::format("invalid node spec: {}", envelope.error()));
  auto spec = build_node_spec(*envelope);
  if (!spec) return command_error(fmt::format("invalid node spec: {}", spec.error()));
  HttpCallSettings settings = read_http_call_settings(*spec, variables);
  if (auto refusal = http_settings_refusal(settings)) return command_error(std::move(*refusal));
  if (auto cause = unresolved_secret_cause(*spec)) return command_error(std::move(*cause));
  // One attempt only: a failing server is reported at once, not after the node's configured
  // retries.
  settings.retry_count = 0;

  HttpClientOptions options;
  options.timeout = std::chrono::seconds(held_time_limit_sec(settings.timeout_sec));
  options.max_body = kHttpTestBodyLimit;
  auto client = HttpClient::create(std::move(options));
  if (!client) return command_error(fmt::format("HTTP client: {}", client.error()));
  const Row no_row = row_new();
  // The same empty row serves here and for the "url" below, so both are resolved from the same
  // input. Only the query of the first page is passed.
  auto answer = send_http_call(settings, *client, no_row, std::nullopt, first_page_query(settings.paging), {});
  if (!answer) return command_error(mask_secret_values(answer.error()));

  Json out = test_answer(answer->response, static_cast<std::uint64_t>(answer->meta.latency_ms));
  out["url"] = mask_secret_values(http_request_url(settings, no_row));
  // The body is decoded anew by its content type, apart from the "body" text above. One cut at the
  // size limit is usually no longer whole JSON, and then "data" is left out.
  const auto document = parse_json(decode_body_text(answer->response.body, answer->meta.content_type));
  if (document) out["data"] = json_path_value(*document, settings.response.json_path).value_or(Json());
  return out;
}

CommandReply github_test(GithubConnection connection) {
  auto client = github_client();
  if (!client) return command_error(client.error());
  const HttpRequest http =
      github_get_request(github_base_url(connection.base_url) + "/rate_limit", expand_secret_refs(connection.token));
  auto response = client->send(http);
  if (!response) return command_error(mask_secret_values(fmt::format("GitHub request failed: {}", response.error().text)));
  const auto answer = [](bool ok, std::string message) -> CommandReply {
    return Json{{"ok", ok}, {"message", std::move(message)}};
  };
  // Tested before the general range check, which would also catch 401 but could not point to the
  // token.
  if (response->status == 401) return answer(false, "Invalid or missing token (401)");
  if (response->status < 200 || response->status > 299) {
    return answer(false, fmt::format("GitHub answered HTTP {}", response->status));
  }
  // The count is a bonus: a 2xx answer whose body cannot be read as expected still counts as
  // connected.
  if (const auto remaining = rate_remaining(response->body)) {
    return answer(true, fmt::format("Connected to GitHub \u2014 {} requests/hour remaining", *remaining));
  }
  return answer(true, "Connected to GitHub");
}

}  // namespace kx::cmd
