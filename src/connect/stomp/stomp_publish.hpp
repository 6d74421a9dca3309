// Publishes one message over a connection of its own: CONNECT, SEND with a receipt
// request, the receipt awaited for 5 s, DISCONNECT. Header values of the SEND are
// escaped for the version the broker chose; the body goes with its content-length,
// byte for byte. Runs on its caller's thread; nothing is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_params.hpp"

namespace kx {

// The SEND frame at `at_ms` (milliseconds since 1970): receipt "send-{at_ms}",
// "persistent:true" besides the delivery mode of a persistent message, "expires"
// at_ms + ttl when ttl is not 0, priority at most 9, "correlation-id" when present
// (also empty), header values as stomp_header_value gives them for `version` (its
// refusal is the error), then the body with its content-length and the NUL.
std::expected<std::string, std::string> stomp_send_frame(const StompPublishRequest& request, StompVersion version,
                                                         std::int64_t at_ms);

// Errors: the refusals of stomp_connect_frame and stomp_send_frame, "STOMP:
// connection timeout to {}", "STOMP: connection failed: {}", the handshake texts,
// "STOMP CONNECT failed: {}", "STOMP SEND failed: {}", "STOMP ERROR: {}", "STOMP:
// receipt wait error: {}", and "STOMP: no receipt within 5 s" (a message the broker
// did not confirm counts as not published).
std::expected<void, std::string> stomp_publish(const StompPublishRequest& request, std::stop_token stop = {});

}  // namespace kx
