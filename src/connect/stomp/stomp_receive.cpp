/*
 * Collects messages from one subscription, hands them to the caller's deliver function and then
 * acknowledges them on the same connection. wire_ack decides the acknowledgement mode both for the
 * SUBSCRIBE frame and for the collecting loop, so the two cannot disagree. The ids to acknowledge
 * are kept apart from the messages, because deliver may move the messages out. Two stop tokens
 * split the work: stop ends connecting and collecting, finish bounds the closing exchange.
 */
#include "connect/stomp/stomp_receive.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_handshake.hpp"
#include "connect/stomp/stomp_socket.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

// The acknowledgement asked of the broker. Automatic acknowledgement with a message
// count becomes per-message acknowledgement of the kept messages: the broker
// refills its prefetch window as messages are acknowledged, and an automatic
// acknowledgement would consume messages that arrive after the count is reached.
std::string wire_ack(const StompSubscribeRequest& r) {
  // "client" stays as it is even with a count. Otherwise a count of 10 gives "client-individual"
  // and a count of 0 gives "auto".
  if (r.ack_mode == "client") return "client";
  return r.max_messages != 0 ? "client-individual" : "auto";
}

// Closing the socket right after DISCONNECT can make the broker drop acknowledgements it
// has not processed yet, and the acknowledged messages are then delivered again: the
// connection closes only once the broker's receipt for the DISCONNECT came (at most 5 s).
// Messages that arrive meanwhile are not acknowledged, so they stay queued.
void stomp_disconnect_after_receipt(StompSocket& s, std::stop_token stop) {
  // If even this write fails there is no receipt to wait for.
  if (!s.write_all(std::string("DISCONNECT\nreceipt:rec-1\n\n") + '\0')) return;
  const auto deadline = StompClock::now() + std::chrono::seconds(5);
  for (;;) {
    auto frame = read_stomp_frame(s, deadline, stop);
    if (!frame) {
      if (frame.error().kind == StompReadFailure::Kind::TimedOut)
        diag_line("[stomp] no receipt for DISCONNECT within 5 s\n");
      return;
    }
    // ERROR ends the wait as well, because a STOMP broker closes the connection after sending one.
    if (frame->starts_with("RECEIPT") || frame->starts_with("ERROR")) return;
  }
}

}  // namespace

// CONNECT and SUBSCRIBE both take the name from here, so the client id and the subscription name
// stay the same; for a queue neither header is sent.
std::optional<std::string> stomp_durable_name(const StompSubscribeRequest& request) {
  if (request.dest_type == "topic" && request.durable_name && !request.durable_name->empty()) {
    return *request.durable_name;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> stomp_subscribe_frame(const StompSubscribeRequest& r,
                                                              StompVersion version) {
  auto destination = stomp_header_value("destination", stomp_destination(r.destination, r.dest_type), version);
  if (!destination) return std::unexpected(std::move(destination.error()));
  std::string frame = fmt::format("SUBSCRIBE\nid:sub-0\ndestination:{}\nack:{}\n", *destination, wire_ack(r));
  if (r.selector) {
    auto selector = stomp_header_value("selector", *r.selector, version);
    if (!selector) return std::unexpected(std::move(selector.error()));
    frame += fmt::format("selector:{}\n", *selector);
  }
  std::optional<std::uint64_t> prefetch;
  // A prefetch of 0 counts as not given. With a count of 10, a prefetch of 50 becomes 10, a
  // prefetch of 5 stays 5 and a missing one becomes 10; with neither, the header is left out.
  if (r.prefetch && *r.prefetch != 0) prefetch = *r.prefetch;
  if (r.max_messages != 0) prefetch = std::min<std::uint64_t>(prefetch.value_or(r.max_messages), r.max_messages);
  if (prefetch) frame += fmt::format("activemq.prefetchSize:{}\n", *prefetch);
  if (auto durable = stomp_durable_name(r)) {
    auto name = stomp_header_value("activemq.subscriptionName", *durable, version);
    if (!name) return std::unexpected(std::move(name.error()));
    frame += fmt::format("activemq.subscriptionName:{}\n", *name);
  }
  frame += '\n';
  frame += '\0';
  return frame;
}

std::expected<StompReceiveOutcome, std::string> stomp_receive(const StompSubscribeRequest& request,
                                                              std::stop_token stop, const StompDeliver& deliver,
                                                              std::stop_token finish) {
  const StompConnectionParams& c = request.connection;
  const std::string address = fmt::format("{}:{}", c.host, c.port);
  StompReceiveOutcome stopped_outcome;
  stopped_outcome.stopped = true;

  // Without a durable name the empty string makes stomp_connect_frame omit "client-id".
  auto connect = stomp_connect_frame(c, stomp_durable_name(request).value_or(""));
  if (!connect) return std::unexpected(std::move(connect.error()));
  auto socket = StompSocket::open(c.host, c.port, c.use_tls, std::chrono::seconds(10), stop);
  if (!socket) {
    // A requested stop takes precedence over whatever error open returned: the caller gets an
    // outcome marked stopped, not a failure.
    if (stop.stop_requested()) return stopped_outcome;
    return std::unexpected(stomp_connect_error_text(socket.error(), address));
  }
  StompSocket& s = **socket;
  if (auto w = s.write_all(*connect); !w) {
    return std::unexpected(fmt::format("STOMP CONNECT failed: {}", w.error()));
  }
  auto version = stomp_handshake(s, stop);
  if (!version) {
    if (stop.stop_requested()) return stopped_outcome;
    return std::unexpected(version.error());
  }
  // The unescaped destination, used as the default for messages that carry none; the escaped form
  // exists only inside the SUBSCRIBE frame.
  const std::string destination = stomp_destination(request.destination, request.dest_type);
  const bool client_ack = wire_ack(request) != "auto";
  auto subscribe = stomp_subscribe_frame(request, *version);
  if (!subscribe) {
    // The session is already open at this point, so it is ended properly before the refusal is
    // returned.
    stomp_disconnect_after_receipt(s, finish);
    return std::unexpected(std::move(subscribe.error()));
  }
  if (auto w = s.write_all(*subscribe); !w) {
    return std::unexpected(fmt::format("STOMP SUBSCRIBE failed: {}", w.error()));
  }

  StompReceiveOutcome outcome;
  std::vector<std::string> ack_ids;  // the kept messages' ids, as the broker wrote them
  // A timeout of 0 means no deadline: collecting then ends by count, stop or failure. The deadline
  // covers the whole collection, not each message.
  const auto deadline = request.timeout_ms != 0
                            ? StompClock::now() + std::chrono::milliseconds(request.timeout_ms)
                            : StompClock::time_point::max();
  bool connection_lost = false;
  while (request.max_messages == 0 || outcome.messages.size() < request.max_messages) {
    auto frame = read_stomp_frame(s, deadline, stop);
    if (!frame) {
      const StompReadFailure& f = frame.error();
      // Both are normal ends: the messages taken so far go on to delivery below, and stopped stays
      // false in the outcome.
      if (f.kind == StompReadFailure::Kind::Stopped || f.kind == StompReadFailure::Kind::TimedOut) break;
      // With nothing collected there is nothing to save, so the failure is the result; otherwise
      // the messages are still delivered, though they can no longer be acknowledged.
      if (outcome.messages.empty()) return std::unexpected(fmt::format("STOMP: read error: {}", f.text));
      diag_line(fmt::format("[stomp] {} \u2014 {} messages kept\n", f.text, outcome.messages.size()));
      connection_lost = true;
      break;
    }
    if (frame->starts_with("ERROR")) return std::unexpected(fmt::format("STOMP ERROR: {}", stomp_error_text(*frame)));
    if (!frame->starts_with("MESSAGE")) continue;
    if (client_ack) {
      // STOMP 1.2 brokers send an "ack" header for this purpose; "message-id" serves when it is
      // absent. The raw wire form is kept, so it can be written back without being escaped again.
      auto id = stomp_raw_header(*frame, "ack");
      if (!id) id = stomp_raw_header(*frame, "message-id");
      if (id) ack_ids.push_back(std::move(*id));
    }
    outcome.messages.push_back(parse_stomp_message(*frame, destination));
  }
  // Acknowledged only once safe: a message not acknowledged goes to a later consumer.
  const bool safe = !deliver || deliver(outcome.messages);
  // In automatic mode this is true whatever deliver returned. In client modes, messages delivered
  // after a lost connection count as unacknowledged, and the broker may hand them out again.
  outcome.acknowledged = !client_ack || (safe && !connection_lost);
  if (connection_lost) return outcome;
  // When deliver returns false no ACK is written, but the session is still closed with DISCONNECT.
  if (client_ack && safe) {
    for (const std::string& id : ack_ids) (void)s.write_all(fmt::format("ACK\nid:{}\n\n", id) + '\0');
  }
  // stop may already have been requested, and passing it here would end the wait for the receipt
  // at once.
  stomp_disconnect_after_receipt(s, finish);
  return outcome;
}

}  // namespace kx
