/*
 * Builds the CONNECT frame that opens a session and turns the broker's first answer into a
 * protocol version or an error text. The frame has to be written to the socket before
 * stomp_handshake reads, and the version it returns decides how later frames escape their headers.
 */
#include "connect/stomp/stomp_handshake.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kx {

std::expected<std::string, std::string> stomp_connect_frame(const StompConnectionParams& params,
                                                            const std::string& client_id) {
  const std::pair<const char*, const std::string*> values[] = {
      {"host", &params.vhost}, {"login", &params.username}, {"passcode", &params.password}, {"client-id", &client_id}};
  for (const auto& [name, value] : values) {
    // Checked before anything is formatted: a value such as "a\nhost:b" would otherwise add a
    // header line of its own.
    if (value->find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(fmt::format("STOMP: header '{}' of CONNECT cannot hold a line break", name));
    }
  }
  std::string frame = fmt::format("CONNECT\naccept-version:1.0,1.1,1.2\nhost:{}\nlogin:{}\npasscode:{}\n",
                                  params.vhost, params.username, params.password);
  // An empty id leaves the header out altogether, unlike login and passcode.
  if (!client_id.empty()) frame += fmt::format("client-id:{}\n", client_id);
  frame += '\n';
  frame += '\0';
  return frame;
}

std::expected<StompVersion, std::string> stomp_handshake(StompSocket& socket, std::stop_token stop,
                                                         std::chrono::milliseconds limit) {
  // The limit becomes one fixed point in time, so heart-beats arriving before the answer do not
  // prolong the wait.
  auto frame = read_stomp_frame(socket, StompClock::now() + limit, stop);
  if (!frame) {
    switch (frame.error().kind) {
      case StompReadFailure::Kind::TimedOut:
        return std::unexpected(std::string("STOMP: no answer to CONNECT within 10 s"));
      case StompReadFailure::Kind::Stopped:
        return std::unexpected(std::string("stopped"));
      case StompReadFailure::Kind::Error:
        return std::unexpected(fmt::format("STOMP: handshake failed \u2014 {}", frame.error().text));
    }
  }
  if (frame->size() >= 9 && frame->starts_with("CONNECTED")) return stomp_version_of(*frame);
  return std::unexpected(fmt::format("STOMP: handshake refused \u2014 {}", stomp_error_text(*frame)));
}

std::string stomp_connect_error_text(const StompConnectError& error, const std::string& address) {
  // StompSocket::open leaves the cause empty on a timeout, so the text names only the address.
  if (error.timed_out) return fmt::format("STOMP: connection timeout to {}", address);
  return fmt::format("STOMP: connection failed to {}: {}", address, error.cause);
}

}  // namespace kx
