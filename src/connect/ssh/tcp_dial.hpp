// A TCP connection for an SSH session: the address text resolved by name (or
// taken as a literal address), the first address tried within a time limit.
// Blocking; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace kx {

enum class DialFailure : unsigned char { Resolve, NoAddress, Connect };

struct DialError {
  DialFailure kind = DialFailure::Connect;
  std::string cause;  // the system's text
};

// A connected blocking socket (close-on-exec), owned by the caller. A limit of
// zero fails at once with a timed-out cause.
std::expected<int, DialError> tcp_dial(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds limit);

// Read and write time limits on a connected socket; failures are ignored.
void set_socket_io_limit(int fd, std::chrono::milliseconds limit);

}  // namespace kx
