#include "connect/mqtt/mqtt_collect.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "connect/mqtt/mqtt_client.hpp"
#include "connect/mqtt/mqtt_options.hpp"
#include "engine/exec/node_messages.hpp"

namespace kx {

std::expected<MqttCollected, std::string> mqtt_collect(const MqttSubscribeRequest& request, std::stop_token stop,
                                                        const MqttTake& take) {
  auto client = mqtt_open(request.connection, stop);
  if (!client) return std::unexpected(std::move(client.error()));
  MqttClient& c = **client;
  MqttCollected out;
  if (request.max_messages == 0 && !request.subscribe_when_taking_none) {
    c.disconnect();
    return out;
  }
  if (take) c.hold_acknowledgements();
  auto mid = c.subscribe(request.topic, mqtt_qos_setting(request.qos));
  if (!mid) return std::unexpected(fmt::format("MQTT subscribe failed: {}", mid.error()));
  // A window beyond a year is taken as no limit (the clock could not add it).
  constexpr std::uint64_t kYearMs = 366ULL * 24 * 3600 * 1000;
  const auto deadline = request.timeout_ms > kYearMs
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms);
  // Ends the collection with an error and leaves the message unacknowledged: the
  // client is dropped without the DISCONNECT that would send what waits.
  std::optional<std::string> refused;
  auto take_one = [&](MqttEvent& event) {
    MqttReceived m{std::move(event.topic), std::move(event.payload), event.qos, event.retain,
                   utc_rfc3339(std::chrono::system_clock::now()), event.mid};
    if (take) {
      auto kept = take(m);
      if (!kept) {
        refused = std::move(kept.error());
        return;
      }
      if (!*kept) return;
    }
    out.messages.push_back(std::move(m));
  };
  // Taking none still waits for the SUBACK, so that a refusal is seen.
  bool acknowledged = false;
  while (out.messages.size() < request.max_messages || (request.max_messages == 0 && !acknowledged)) {
    auto event = c.next_event(deadline, stop);
    if (!event) break;
    if (event->kind == MqttEvent::Kind::SubAck && event->mid == *mid) {
      for (int granted : event->granted)
        if (granted == 0x80) return std::unexpected(std::string("MQTT subscribe refused"));
      acknowledged = true;
    } else if (event->kind == MqttEvent::Kind::Publish && out.messages.size() < request.max_messages) {
      take_one(*event);
      if (refused) return std::unexpected(std::move(*refused));
    } else if (event->kind == MqttEvent::Kind::ConnectionError) {
      out.broken = fmt::format("MQTT connection error: {}", event->error);
      break;
    }
  }
  // Messages already read are acknowledged with the DISCONNECT: they are taken, past the count too.
  if (!out.broken && request.max_messages > 0) {
    while (auto event = c.next_event(std::chrono::steady_clock::time_point::min())) {
      if (event->kind == MqttEvent::Kind::Publish) take_one(*event);
      if (refused) return std::unexpected(std::move(*refused));
    }
  }
  c.disconnect();
  return out;
}

}  // namespace kx
