// The STOMP consumer of the ActiveMQ source: one connection, one subscription,
// messages collected until a count, a deadline or a stop, then DISCONNECT. With a
// message count, the broker hands out no more than that many at once
// (activemq.prefetchSize) and only the kept messages are acknowledged, also under
// automatic acknowledgement, so no message is consumed and then dropped. In client
// modes the messages are acknowledged only once `deliver` says they are safe, on the
// same connection; otherwise the broker hands them out again.
// Runs on its caller's thread; nothing is shared.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_params.hpp"

namespace kx {

struct StompReceiveOutcome {
  std::vector<StompMessage> messages;  // in arrival order
  bool stopped = false;                // the stop token asked before the subscription: no messages
  bool acknowledged = false;           // the messages were acknowledged (or the mode is automatic)
};

// Takes the collected messages (it may move them out) while the connection is still
// open; true when they are safe (committed downstream), which acknowledges them.
using StompDeliver = std::function<bool(std::vector<StompMessage>& messages)>;

// The durable subscription's name: `durable_name` when not empty and the
// destination is a topic; it goes as "client-id" in CONNECT and as
// "activemq.subscriptionName" in SUBSCRIBE.
std::optional<std::string> stomp_durable_name(const StompSubscribeRequest& request);

// The SUBSCRIBE frame: id "sub-0", the destination, the acknowledgement asked of
// the broker, "selector" when present (also empty), "activemq.prefetchSize" (the
// request's when not 0, at most max_messages when that is not 0) and the durable
// subscription's name; header values as stomp_header_value gives them for
// `version` (its refusal is the error).
std::expected<std::string, std::string> stomp_subscribe_frame(const StompSubscribeRequest& request,
                                                              StompVersion version);

// Errors: the refusals of stomp_connect_frame and stomp_subscribe_frame, the
// connection and handshake texts, "STOMP CONNECT failed: {}",
// "STOMP SUBSCRIBE failed: {}", "STOMP: read error: {}" (before any message),
// "STOMP ERROR: {}". A read failure after some messages keeps them and writes
// "[stomp] {} — {} messages kept" to standard error. A stop during the collection
// ends it with the messages taken so far; `finish` (not `stop`) then bounds the
// delivery, the acknowledgements and the DISCONNECT. Without `deliver` the messages
// are acknowledged as soon as they are collected.
std::expected<StompReceiveOutcome, std::string> stomp_receive(const StompSubscribeRequest& request,
                                                              std::stop_token stop = {},
                                                              const StompDeliver& deliver = {},
                                                              std::stop_token finish = {});

}  // namespace kx
