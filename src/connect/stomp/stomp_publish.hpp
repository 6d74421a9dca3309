// Publishes one message over a connection of its own: CONNECT, SEND with a receipt
// request, the receipt awaited for 5 s, DISCONNECT. Header values of the SEND are
// escaped for the version the broker chose; the body goes with its content-length,
// byte for byte. Runs on its caller's thread; nothing is shared.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "connect/stomp/stomp_params.hpp"

namespace kx {

// Errors: "STOMP: connection timeout to {}", "STOMP: connection failed: {}", the
// handshake texts, "STOMP CONNECT failed: {}", "STOMP SEND failed: {}", "STOMP
// ERROR: {}", "STOMP: receipt wait error: {}", and "STOMP: no receipt within 5 s"
// (a message the broker did not confirm counts as not published).
std::expected<void, std::string> stomp_publish(const StompPublishRequest& request, std::stop_token stop = {});

}  // namespace kx
