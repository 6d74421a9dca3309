#include "connect/stomp/stomp_publish.hpp"

#include <chrono>

#include <fmt/format.h>

#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_handshake.hpp"
#include "connect/stomp/stomp_socket.hpp"

namespace kx {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string send_frame(const StompPublishRequest& r, StompVersion version) {
  auto esc = [version](std::string_view v) { return stomp_escape_header(v, version); };
  std::string frame = fmt::format(
      "SEND\ndestination:{}\ncontent-length:{}\ndelivery-mode:{}\npriority:{}\nreceipt:send-{}\n",
      esc(stomp_destination(r.destination, r.dest_type)), r.payload.size(),
      r.persistent ? "persistent" : "non-persistent", std::min<int>(r.priority, 9), now_ms());
  if (r.ttl != 0) frame += fmt::format("expires:{}\n", now_ms() + static_cast<std::int64_t>(r.ttl));
  if (r.correlation_id) frame += fmt::format("correlation-id:{}\n", esc(*r.correlation_id));
  frame += '\n';
  frame += r.payload;
  frame += '\0';
  return frame;
}

}  // namespace

std::expected<void, std::string> stomp_publish(const StompPublishRequest& request, std::stop_token stop) {
  const StompConnectionParams& c = request.connection;
  auto socket = StompSocket::open(c.host, c.port, c.use_tls, std::chrono::seconds(10), stop);
  if (!socket) {
    if (socket.error().timed_out) return std::unexpected(fmt::format("STOMP: connection timeout to {}:{}", c.host, c.port));
    return std::unexpected(fmt::format("STOMP: connection failed: {}", socket.error().cause));
  }
  StompSocket& s = **socket;
  if (auto w = s.write_all(stomp_connect_frame(c)); !w) {
    return std::unexpected(fmt::format("STOMP CONNECT failed: {}", w.error()));
  }
  auto version = stomp_handshake(s, stop);
  if (!version) return std::unexpected(version.error());
  if (auto w = s.write_all(send_frame(request, *version)); !w) {
    return std::unexpected(fmt::format("STOMP SEND failed: {}", w.error()));
  }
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
    if (frame->starts_with("RECEIPT")) break;
    if (frame->starts_with("ERROR")) return std::unexpected(fmt::format("STOMP ERROR: {}", stomp_error_text(*frame)));
  }
  (void)s.write_all(std::string("DISCONNECT\n\n") + '\0');
  return {};
}

}  // namespace kx
