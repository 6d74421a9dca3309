/*
 * Handles one HTTP connection on a socket whose first bytes may already sit in a buffer.
 * screen_header_block judges the growing header block without parsing it, and the stream then
 * serves the buffered bytes before it turns to the socket, up to a limit. request_header_lines
 * joins the raw order of the headers with their parsed values.
 */
#include "connect/http/http_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

namespace kx {

// May be called again as bytes arrive: scanned and lines carry the earlier result, so old lines
// are not counted twice.
HeaderBlock screen_header_block(HttpConnection& c, const HeaderLimits& limits) {
  static constexpr std::string_view kEnd = "\r\n\r\n";
  // Goes three bytes back because the end mark can be split: after "\r\n\r" a lone "\n" completes
  // it.
  const std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
  const std::size_t end = c.bytes.find(kEnd, from);
  // Includes the last header's line break but not the blank line: a request line and one header
  // count as 2.
  const std::size_t limit = end == std::string::npos ? c.bytes.size() : end + 2;
  // When only the final "\n" was outstanding, scanned lies one past limit; min keeps the range
  // from running backwards.
  c.lines += static_cast<std::size_t>(
      std::count(c.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(c.scanned, limit)),
                 c.bytes.begin() + static_cast<std::ptrdiff_t>(limit), '\n'));
  c.scanned = std::max(c.scanned, limit);
  // The request line is one of the lines counted.
  const bool too_many_lines = c.lines > limits.header_lines + 1;
  // Without the end mark, a buffer already at the cap can only grow past it; a whole block may be
  // exactly header_cap long.
  if (end == std::string::npos)
    return c.bytes.size() >= limits.header_cap || too_many_lines ? HeaderBlock::TooLarge : HeaderBlock::Incomplete;
  return end + kEnd.size() > limits.header_cap || too_many_lines ? HeaderBlock::TooLarge : HeaderBlock::Whole;
}

bool wait_socket_ready(int fd, short events, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // A fixed end time keeps waits interrupted by signals from starting the full timeout again.
  const auto end = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // poll waits without limit on a negative timeout, so a passed end time becomes 0.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // On failure or for an address other than IPv4, ip and port keep the caller's values.
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in->sin_port);
}

std::vector<std::pair<std::string, std::string>> request_header_lines(std::string_view header_block,
                                                                      const httplib::Headers& parsed) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::pair<std::string, std::string>> lines;
  using Values = std::pair<httplib::Headers::const_iterator, httplib::Headers::const_iterator>;
  std::map<std::string, Values, httplib::detail::ci> unused;  // per name, the parsed values not yet placed
  std::size_t pos = header_block.find('\n');  // past the request line
  while (pos != std::string_view::npos && pos + 1 < header_block.size()) {
    const std::size_t start = pos + 1;
    pos = header_block.find('\n', start);
    std::string_view line = header_block.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // Listed from the raw line, without using up a parsed value.
    if (value.empty()) {
      lines.emplace_back(std::move(name), std::string());
      continue;
    }
    // A name seen before keeps its range, so two lines of one name get its first and second parsed
    // value in turn.
    auto [at, inserted] = unused.try_emplace(name, parsed.equal_range(name));
    Values& values = at->second;
    // A line with no parsed value left is omitted.
    if (values.first == values.second) continue;
    lines.emplace_back(std::move(name), values.first->second);
    ++values.first;
  }
  return lines;
}

bool HttpConnectionStream::is_readable() const {
  // Buffered bytes count at once; polling could wait although data is here.
  return offset_ < c_.bytes.size() || wait_socket_ready(c_.fd, POLLIN, timeout_);
}

bool HttpConnectionStream::is_writable() const { return wait_socket_ready(c_.fd, POLLOUT, timeout_); }

ssize_t HttpConnectionStream::read(char* ptr, size_t size) {
  // over_cap_ tells the limit from a socket error, as both return -1. With 100 allowed and 90
  // delivered, a read of 50 is cut to 10 and the next one fails.
  if (size > 0 && delivered_ >= allowed_) {
    over_cap_ = true;
    return -1;
  }
  size = std::min(size, allowed_ - delivered_);
  // Gives only the buffered part even when more was asked for, so it does not block with data in
  // hand.
  if (offset_ < c_.bytes.size()) {
    const std::size_t n = std::min(size, c_.bytes.size() - offset_);
    std::memcpy(ptr, c_.bytes.data() + offset_, n);
    offset_ += n;
    delivered_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    const ssize_t n = ::recv(c_.fd, ptr, size, 0);
    if (n >= 0) {
      delivered_ += static_cast<std::size_t>(n);
      return n;
    }
    if (errno == EINTR) continue;
    // EAGAIN means nothing has arrived yet. The timeout applies to each wait, not to the whole
    // read.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_socket_ready(c_.fd, POLLIN, timeout_)) return -1;
  }
}

ssize_t HttpConnectionStream::write(const char* ptr, size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE. The count may be short;
    // the rest is left to the caller.
    const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_socket_ready(c_.fd, POLLOUT, timeout_)) return -1;
  }
}

void HttpConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  socket_address(c_.fd, true, ip, port);
}

void HttpConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  socket_address(c_.fd, false, ip, port);
}

void HttpConnectionStream::keep_unread() {
  // Unread bytes move to the front, so offset_ must return to 0 with them.
  c_.bytes.erase(0, offset_);
  offset_ = 0;
}

}  // namespace kx
