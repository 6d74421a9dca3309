// Kafka through a Kafka REST Proxy (API v2): a short-lived consumer (create in a group,
// subscribe, fetch one batch, commit the offsets of the records used, delete) and the
// producer's post of a batch of records to a topic. Topic and group names are
// percent-encoded into the paths. Each call sends one request on the caller's client;
// error texts are the proxy step's own ("fetch error — {}" with the proxy's body).
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_client.hpp"
#include "engine/json/json.hpp"

namespace kx {

inline constexpr std::string_view kKafkaV2 = "application/vnd.kafka.v2+json";
inline constexpr std::string_view kKafkaJsonV2 = "application/vnd.kafka.json.v2+json";
inline constexpr std::string_view kKafkaBinaryV2 = "application/vnd.kafka.binary.v2+json";

// Why a Kafka node without a proxy address does not start.
inline constexpr std::string_view kKafkaWithoutProxy =
    "Kafka is not available in this version (the native protocol is not implemented and no REST Proxy is configured)";

// The proxy's address without trailing "/".
std::string kafka_proxy_base(std::string_view rest_proxy_url);

struct KafkaConsumerRequest {
  std::string group;
  std::string instance;
  bool earliest = false;  // auto.offset.reset "earliest", else "latest"
  bool json = true;       // records in the JSON embedded format, else binary
};

// POST {proxy}/consumers/{group} with automatic commits off; the consumer's
// "base_uri". Fails with "Kafka REST: consumer creation — {}", "Kafka REST: consumer
// creation error — {}" (the proxy's body), "Kafka REST: invalid consumer response —
// {}" or "Kafka REST: base_uri missing in the consumer response".
std::expected<std::string, std::string> kafka_create_consumer(HttpClient& client, std::string_view proxy_url,
                                                              const KafkaConsumerRequest& request,
                                                              std::stop_token stop = {});

// POST {base_uri}/subscription; only a transport failure counts: "subscribe — {}".
std::expected<void, std::string> kafka_subscribe(HttpClient& client, std::string_view base_uri,
                                                 const std::vector<std::string>& topics, std::stop_token stop = {});

// GET {base_uri}/records?timeout={}&max_bytes=1048576: the JSON list of records.
// Fails with "fetch — {}", "fetch error — {}" or "invalid records — {}".
std::expected<Json, std::string> kafka_fetch_records(HttpClient& client, std::string_view base_uri,
                                                     std::uint64_t timeout_ms, bool json,
                                                     std::stop_token stop = {});

// POST {base_uri}/offsets with {"offsets": [{"topic", "partition", "offset"}...]}: the
// proxy commits each offset plus one, so an offset names the last record used (and the
// one before a record, the place to read it next). Fails with "offsets commit — {}"
// or "offsets commit error — {}".
std::expected<void, std::string> kafka_commit_offsets(HttpClient& client, std::string_view base_uri,
                                                      const Json& offsets, std::stop_token stop = {});

// POST {base_uri}/offsets without a body: the proxy commits the consumer's positions,
// past every record it fetched. Fails as kafka_commit_offsets.
std::expected<void, std::string> kafka_commit_positions(HttpClient& client, std::string_view base_uri,
                                                        std::stop_token stop = {});

// DELETE {base_uri}; the outcome is not reported.
void kafka_delete_consumer(HttpClient& client, std::string_view base_uri);

// POST {proxy}/topics/{topic} with {"records": [...]}: the proxy's answer (JSON null
// when it is not JSON). Fails with "Kafka REST Sink: batch send — {}" or "Kafka REST
// Sink: batch send error — {}" (the proxy's body).
std::expected<Json, std::string> kafka_produce(HttpClient& client, std::string_view proxy_url,
                                               std::string_view topic, bool json, const Json& records,
                                               std::stop_token stop = {});

}  // namespace kx
