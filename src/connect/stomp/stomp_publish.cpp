/*
 * Sends one message over a connection opened for it alone and reports success only after the
 * broker's receipt. The order is fixed: the CONNECT values are checked before a socket is opened,
 * and the SEND frame is built after the handshake because its escaping depends on the negotiated
 * version. Failures come back as texts, and the socket closes on each return through its owner.
 */
#include "connect/stomp/stomp_publish.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_handshake.hpp"
#include "connect/stomp/stomp_socket.hpp"

namespace kx {
namespace {

// The NUL is added as a separate char because building a string from a literal stops at the first
// NUL.
const std::string kStompDisconnect = std::string("DISCONNECT\n\n") + '\0';

// Wall-clock time, because "expires" is an absolute time that the broker reads; waits are measured
// with StompClock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The prefix is added to the destination before escaping, and a priority above 9, say 200, is
// written as 9.
std::expected<std::string, std::string> stomp_send_frame(const StompPublishRequest& r, StompVersion version,
                                                         std::int64_t at_ms) {
  auto destination = stomp_header_value("destination", stomp_destination(r.destination, r.dest_type), version);
  if (!destination) return std::unexpected(std::move(destination.error()));
  // ActiveMQ stores a message only for "persistent:true"; "delivery-mode" reaches the
  // consumer as a property of the message.
  std::string frame = fmt::format(
      "SEND\ndestination:{}\ncontent-length:{}\ndelivery-mode:{}\n{}priority:{}\nreceipt:send-{}\n", *destination,
      r.payload.size(), r.persistent ? "persistent" : "non-persistent", r.persistent ? "persistent:true\n" : "",
      std::min<int>(r.priority, 9), at_ms);
  // With at_ms 1000000 and a ttl of 5000 the header is 1005000; a ttl of 0 writes no header.
  if (r.ttl != 0) frame += fmt::format("expires:{}\n", at_ms + static_cast<std::int64_t>(r.ttl));
  if (r.correlation_id) {
    auto id = stomp_header_value("correlation-id", *r.correlation_id, version);
    if (!id) return std::unexpected(std::move(id.error()));
    frame += fmt::format("correlation-id:{}\n", *id);
  }
  frame += '\n';
  // The payload is not escaped; content-length counted the same bytes, so a NUL inside it does not
  // end the frame.
  frame += r.payload;
  frame += '\0';
  return frame;
}

std::expected<void, std::string> stomp_publish(const StompPublishRequest& request, std::stop_token stop) {
  const StompConnectionParams& c = request.connection;
  auto connect = stomp_connect_frame(c);
  if (!connect) return std::unexpected(std::move(connect.error()));
  auto socket = StompSocket::open(c.host, c.port, c.use_tls, std::chrono::seconds(10), stop);
  if (!socket) {
    if (socket.error().timed_out) return std::unexpected(fmt::format("STOMP: connection timeout to {}:{}", c.host, c.port));
    return std::unexpected(fmt::format("STOMP: connection failed: {}", socket.error().cause));
  }
  StompSocket& s = **socket;
  if (auto w = s.write_all(*connect); !w) {
    return std::unexpected(fmt::format("STOMP CONNECT failed: {}", w.error()));
  }
  auto version = stomp_handshake(s, stop);
  if (!version) return std::unexpected(version.error());
  // The time is taken here, after connecting, so a slow handshake does not use up the message's
  // ttl.
  auto send = stomp_send_frame(request, *version, now_ms());
  if (!send) {
    (void)s.write_all(kStompDisconnect);
    return std::unexpected(std::move(send.error()));
  }
  if (auto w = s.write_all(*send); !w) {
    return std::unexpected(fmt::format("STOMP SEND failed: {}", w.error()));
  }
  // Set once outside the loop: other frames are skipped without extending the 5 s.
  const auto deadline = StompClock::now() + std::chrono::seconds(5);
  for (;;) {
    auto frame = read_stomp_frame(s, deadline, stop);
    if (!frame) {
      if (frame.error().kind == StompReadFailure::Kind::Error) {
        return std::unexpected(fmt::format("STOMP: receipt wait error: {}", frame.error().text));
      }
      if (frame.error().kind == StompReadFailure::Kind::Stopped) return std::unexpected(std::string("stopped"));
      return std::unexpected(std::string("STOMP: no receipt within 5 s"));
    }
    // The receipt's id is not compared, since SEND is the only frame on this connection that has
    // asked for one so far.
    if (frame->starts_with("RECEIPT")) break;
    if (frame->starts_with("ERROR")) return std::unexpected(fmt::format("STOMP ERROR: {}", stomp_error_text(*frame)));
  }
  (void)s.write_all(kStompDisconnect);
  return {};
}

}  // namespace kx
