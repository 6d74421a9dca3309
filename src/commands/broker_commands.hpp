// The desktop's broker commands: publish one message to, or collect the messages
// of one subscription from, an MQTT broker or a STOMP broker (ActiveMQ), each over
// a connection of its own that ends with the call. They use the clients the broker
// nodes use. `${NAME}` references in the user name and password are expanded.
// Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "connect/mqtt/mqtt_collect.hpp"
#include "connect/mqtt/mqtt_params.hpp"
#include "connect/stomp/stomp_params.hpp"

namespace kx::cmd {

// null, or the client's error text.
CommandReply mqtt_publish(MqttPublishRequest request);
// The messages as MqttMessage objects, in arrival order. A connection that breaks
// while listening fails the call with "MQTT connection error: {}".
CommandReply mqtt_subscribe(MqttSubscribeRequest request);
// null, or the client's error text (a message without the broker's receipt within
// 5 s fails too).
CommandReply stomp_publish(StompPublishRequest request);
// The messages as StompMessage objects, in arrival order.
CommandReply stomp_subscribe(StompSubscribeRequest request);

// {"topic", "payload", "qos", "retain", "received_at"}; a payload that is not UTF-8
// has its ill-formed bytes replaced by U+FFFD.
Json mqtt_message_json(const MqttReceived& message);
// {"destination", "payload", "headers", "message_id", "received_at"}; the payload as
// for MQTT.
Json stomp_message_json(const StompMessage& message);

}  // namespace kx::cmd
