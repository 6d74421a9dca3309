/*
 * Each command works on its own copy of the request: it expands the credentials there, makes one
 * blocking client call and turns the outcome into a JSON reply. Client error texts pass through
 * mask_secret_values first, since an expanded credential could appear in them.
 */
#include "commands/broker_commands.hpp"

#include "connect/mqtt/mqtt_publish_message.hpp"
#include "connect/stomp/stomp_publish.hpp"
#include "connect/stomp/stomp_receive.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/utf8.hpp"

namespace kx::cmd {
namespace {

// An absent user name or password stays absent instead of becoming an empty one.
void expand_credentials(MqttConnectionParams& c) {
  if (c.username) c.username = expand_secret_refs(*c.username);
  if (c.password) c.password = expand_secret_refs(*c.password);
}

void expand_credentials(StompConnectionParams& c) {
  c.username = expand_secret_refs(c.username);
  c.password = expand_secret_refs(c.password);
}

}  // namespace

Json mqtt_message_json(const MqttReceived& message) {
  Json out = Json::object();
  out["topic"] = utf8_lossy(message.topic);
  out["payload"] = utf8_lossy(message.payload);
  out["qos"] = message.qos;
  out["retain"] = message.retain;
  out["received_at"] = message.received_at;
  return out;
}

Json stomp_message_json(const StompMessage& message) {
  Json headers = Json::object();
  // Names are replaced as well as values, so two names that differ only in ill-formed bytes can
  // end up as one key, which keeps the later value.
  for (const auto& [name, value] : message.headers) headers[utf8_lossy(name)] = utf8_lossy(value);
  Json out = Json::object();
  out["destination"] = utf8_lossy(message.destination);
  out["payload"] = utf8_lossy(message.payload);
  out["headers"] = std::move(headers);
  out["message_id"] = utf8_lossy(message.message_id);
  out["received_at"] = message.received_at;
  return out;
}

CommandReply mqtt_publish(MqttPublishRequest request) {
  expand_credentials(request.connection);
  if (auto sent = mqtt_publish_message(request); !sent) return command_error(mask_secret_values(sent.error()));
  return Json(nullptr);
}

CommandReply mqtt_subscribe(MqttSubscribeRequest request) {
  expand_credentials(request.connection);
  auto collected = mqtt_collect(request);
  if (!collected) return command_error(mask_secret_values(collected.error()));
  // A collection can succeed and still carry a break; the messages gathered before it are then
  // dropped and the caller gets only the error.
  if (collected->broken) return command_error(mask_secret_values(*collected->broken));
  Json out = Json::array();
  for (const MqttReceived& m : collected->messages) out.push_back(mqtt_message_json(m));
  return out;
}

CommandReply stomp_publish(StompPublishRequest request) {
  expand_credentials(request.connection);
  // The kx:: prefix selects the client's function; without it, name lookup would find this command
  // of the same name.
  if (auto sent = kx::stomp_publish(request); !sent) return command_error(mask_secret_values(sent.error()));
  return Json(nullptr);
}

CommandReply stomp_subscribe(StompSubscribeRequest request) {
  expand_credentials(request.connection);
  auto received = stomp_receive(request);
  if (!received) return command_error(mask_secret_values(received.error()));
  Json out = Json::array();
  for (const StompMessage& m : received->messages) out.push_back(stomp_message_json(m));
  return out;
}

}  // namespace kx::cmd
