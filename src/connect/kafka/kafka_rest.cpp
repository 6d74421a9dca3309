/*
 * Builds the HTTP requests for a Kafka REST Proxy and turns its answers into a value or an error
 * text. Creating a consumer yields a base_uri, which the subscribe, fetch, commit and delete calls
 * extend as their address, so the caller has to keep it until the delete. Nothing is stored here
 * between calls. Failures are told apart in order: no response, then a status outside 200 to 299,
 * then a body of the wrong shape; subscribing looks at the first alone and deleting at none.
 * Producing needs no consumer and starts from the proxy address.
 */
#include "connect/kafka/kafka_rest.hpp"

#include <fmt/format.h>

#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/percent_encoding.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

HttpRequest json_post(std::string url, const Json& body, std::string_view accept = {}) {
  HttpRequest request{"POST", std::move(url), {{"Content-Type", std::string(kKafkaV2)}}, json_dump(body)};
  // An empty accept leaves the header out altogether; only consumer creation passes one.
  if (!accept.empty()) request.headers.push_back(HttpHeader{"Accept", std::string(accept)});
  return request;
}

bool ok(const HttpResponse& r) { return r.status >= 200 && r.status <= 299; }

// Shared by both commit calls, so their failures read the same. The body of a successful answer is
// not looked at.
std::expected<void, std::string> commit_answer(const std::expected<HttpResponse, HttpFailure>& response) {
  if (!response) return std::unexpected(fmt::format("offsets commit \u2014 {}", response.error().text));
  if (!ok(*response)) return std::unexpected(fmt::format("offsets commit error \u2014 {}", utf8_lossy(response->body)));
  return {};
}

}  // namespace

std::string kafka_proxy_base(std::string_view rest_proxy_url) {
  std::string_view base = rest_proxy_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::expected<std::string, std::string> kafka_create_consumer(HttpClient& client, std::string_view proxy_url,
                                                              const KafkaConsumerRequest& r, std::stop_token stop) {
  Json body = Json::object();
  body["name"] = r.instance;
  body["format"] = r.json ? "json" : "binary";
  body["auto.offset.reset"] = r.earliest ? "earliest" : "latest";
  // With automatic commits off, the group's offsets move only when one of the two commit calls is
  // made, so records fetched but not committed can be read again.
  body["auto.commit.enable"] = "false";
  auto response = client.send(
      json_post(fmt::format("{}/consumers/{}", kafka_proxy_base(proxy_url), percent_encode_segment(r.group)), body, kKafkaV2),
      std::move(stop));
  if (!response) return std::unexpected(fmt::format("Kafka REST: consumer creation \u2014 {}", response.error().text));
  if (!ok(*response)) {
    return std::unexpected(fmt::format("Kafka REST: consumer creation error \u2014 {}", utf8_lossy(response->body)));
  }
  auto answer = parse_json(response->body);
  if (!answer) return std::unexpected(fmt::format("Kafka REST: invalid consumer response \u2014 {}", answer.error()));
  const auto base_uri = answer->is_object() ? answer->find("base_uri") : answer->end();
  // The order of the tests matters: base_uri is dereferenced only once it is known to exist. A
  // list, a missing key and a non-string value all end in the same error.
  if (!answer->is_object() || base_uri == answer->end() || !base_uri->is_string()) {
    return std::unexpected(std::string("Kafka REST: base_uri missing in the consumer response"));
  }
  return base_uri->get<std::string>();
}

std::expected<void, std::string> kafka_subscribe(HttpClient& client, std::string_view base_uri,
                                                 const std::vector<std::string>& topics, std::stop_token stop) {
  auto response =
      client.send(json_post(fmt::format("{}/subscription", base_uri), Json{{"topics", topics}}), std::move(stop));
  if (!response) return std::unexpected(fmt::format("subscribe \u2014 {}", response.error().text));
  return {};
}

std::expected<Json, std::string> kafka_fetch_records(HttpClient& client, std::string_view base_uri,
                                                     std::uint64_t timeout_ms, bool json, std::stop_token stop) {
  // The json flag has to match the one given at creation, because the proxy fixes a consumer's
  // record format then and refuses a fetch that asks for another.
  HttpRequest request{"GET", fmt::format("{}/records?timeout={}&max_bytes=1048576", base_uri, timeout_ms),
                      {{"Accept", std::string(json ? kKafkaJsonV2 : kKafkaBinaryV2)}}, std::nullopt};
  auto response = client.send(request, std::move(stop));
  if (!response) return std::unexpected(fmt::format("fetch \u2014 {}", response.error().text));
  if (!ok(*response)) return std::unexpected(fmt::format("fetch error \u2014 {}", utf8_lossy(response->body)));
  auto records = parse_json(response->body);
  if (!records) return std::unexpected(fmt::format("invalid records \u2014 {}", records.error()));
  if (!records->is_array()) return std::unexpected(std::string("invalid records \u2014 not a JSON list"));
  // Moves the parsed list out of the local result, which spares a copy of the whole batch.
  return std::move(*records);
}

std::expected<void, std::string> kafka_commit_offsets(HttpClient& client, std::string_view base_uri,
                                                      const Json& offsets, std::stop_token stop) {
  return commit_answer(
      client.send(json_post(fmt::format("{}/offsets", base_uri), Json{{"offsets", offsets}}), std::move(stop)));
}

std::expected<void, std::string> kafka_commit_positions(HttpClient& client, std::string_view base_uri,
                                                        std::stop_token stop) {
  // The body is present but empty, unlike the fetch, which passes none.
  return commit_answer(client.send(
      HttpRequest{"POST", fmt::format("{}/offsets", base_uri), {{"Content-Type", std::string(kKafkaV2)}}, std::string()},
      std::move(stop)));
}

// Takes no stop token, so the delete is still sent when the caller's own work has been stopped.
void kafka_delete_consumer(HttpClient& client, std::string_view base_uri) {
  (void)client.send(HttpRequest{"DELETE", std::string(base_uri), {{"Content-Type", std::string(kKafkaV2)}}, {}});
}

std::expected<Json, std::string> kafka_produce(HttpClient& client, std::string_view proxy_url,
                                               std::string_view topic, bool json, const Json& records,
                                               std::stop_token stop) {
  // Content-Type names the format of the records inside the body, while Accept names that of the
  // proxy's answer.
  HttpRequest request{"POST", fmt::format("{}/topics/{}", kafka_proxy_base(proxy_url), percent_encode_segment(topic)),
                      {{"Content-Type", std::string(json ? kKafkaJsonV2 : kKafkaBinaryV2)},
                       {"Accept", std::string(kKafkaV2)}},
                      json_dump(Json{{"records", records}})};
  auto response = client.send(request, std::move(stop));
  if (!response) return std::unexpected(fmt::format("Kafka REST Sink: batch send \u2014 {}", response.error().text));
  if (!ok(*response)) {
    return std::unexpected(fmt::format("Kafka REST Sink: batch send error \u2014 {}", utf8_lossy(response->body)));
  }
  auto answer = parse_json(response->body);
  // The status already said the batch was taken, so an unreadable body is not reported as a failed
  // send. Results for single records inside the answer are left to the caller.
  return answer ? std::move(*answer) : Json();
}

}  // namespace kx
