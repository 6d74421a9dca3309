// The STOMP consumer of the ActiveMQ source: one connection, one subscription,
// messages collected until a count or a deadline, then DISCONNECT. With a message
// count, the broker hands out no more than that many at once
// (activemq.prefetchSize) and only the kept messages are acknowledged, also under
// automatic acknowledgement, so no message is consumed and then dropped.
// Runs on its caller's thread; nothing is shared.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/stomp/stomp_params.hpp"

namespace kx {

struct StompReceiveOutcome {
  std::vector<StompMessage> messages;  // in arrival order
  bool stopped = false;                // the stop token asked first: no messages
};

// Errors: the connection and handshake texts, "STOMP CONNECT failed: {}",
// "STOMP SUBSCRIBE failed: {}", "STOMP: read error: {}" (before any message),
// "STOMP ERROR: {}". A read failure after some messages keeps them and writes
// "[stomp] {} — {} messages kept" to standard error.
std::expected<StompReceiveOutcome, std::string> stomp_receive(const StompSubscribeRequest& request,
                                                              std::stop_token stop = {});

}  // namespace kx
