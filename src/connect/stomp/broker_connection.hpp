// The STOMP broker of a node: from its connection resource when it has one, else
// from its own settings. Pure; safe from any thread.
#pragma once

#include "connect/stomp/stomp_params.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// host ("localhost"), port (with a resource 61613; without, by `protocol`: "stomp"
// 61613, "amqp" 5672, else 61616), user name ("username", with a resource also
// "user"; "admin"), password (empty), virtual host ("/"), TLS ("tls" is "true").
StompConnectionParams broker_connection(const NodeSpec& spec);

}  // namespace kx
