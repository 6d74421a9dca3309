// One accepted HTTP/1 connection up to the HTTP layer: its socket and the bytes read
// from it but not yet used, the screening of a request's header block against its
// limits, and the stream cpp-httplib reads a request from and writes the answer to
// (first the bytes already read, then the socket, each wait bounded).
// Not thread-safe: a connection is used by one thread at a time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct HttpConnection {
  int fd = -1;
  std::string bytes;
  std::size_t scanned = 0;  // bytes of `bytes` searched for the end of the header block
  std::size_t lines = 0;    // line ends among the scanned bytes
  std::chrono::steady_clock::time_point deadline;
  std::size_t served = 0;
  bool lingering = false;  // answered at the socket level; read and dropped until closed
};

struct HeaderLimits {
  std::size_t header_cap = std::size_t{64} << 10;  // bytes of the block, blank line included
  std::size_t header_lines = 100;                  // header lines, the request line not counted
};

enum class HeaderBlock { Incomplete, Whole, TooLarge };

// Looks on from where the last look ended for the blank line that ends the header
// block, counting lines on the way.
HeaderBlock screen_header_block(HttpConnection& c, const HeaderLimits& limits);

// The answer sent to a header block over the limits.
inline constexpr const char* kHeaderTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 31\r\n"
    "Connection: close\r\n"
    "\r\n"
    "request header fields too large";

// Waits until `fd` is ready for `events` (poll's) or `timeout` passes.
bool wait_socket_ready(int fd, short events, std::chrono::milliseconds timeout);

// The IPv4 address of a connected socket's peer (`peer`) or its own side, dotted,
// with the port; both left as they are for another family.
void socket_address(int fd, bool peer, std::string& ip, int& port);

// The request's header lines in the order of `header_block`, with the values the HTTP
// layer parsed into `parsed`; a line whose value is empty, which cpp-httplib leaves
// out, is kept with the empty value. Lines without a colon are left out.
std::vector<std::pair<std::string, std::string>> request_header_lines(std::string_view header_block,
                                                                      const httplib::Headers& parsed);

// Made once the connection's header block is whole (screen_header_block said so).
// With `body_cap`, a read past that many bytes after the header block fails and the
// stream says so (a body whose length was not announced, counted on the wire).
class HttpConnectionStream final : public httplib::Stream {
 public:
  HttpConnectionStream(HttpConnection& connection, std::chrono::milliseconds timeout,
                       std::size_t body_cap = std::numeric_limits<std::size_t>::max())
      : c_(connection), timeout_(timeout), allowed_(c_.scanned + 2 + std::min(body_cap, kNoCap)) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return c_.fd; }

  // Drops the bytes the HTTP layer has read; what is left belongs to the next request.
  void keep_unread();
  // A read went past the body cap.
  bool over_body_cap() const { return over_cap_; }
  // The request's header block as it came, from the request line to the blank line.
  std::string_view header_block() const { return std::string_view(c_.bytes).substr(0, c_.scanned + 2); }

 private:
  static constexpr std::size_t kNoCap = std::size_t{1} << 62;
  HttpConnection& c_;
  std::chrono::milliseconds timeout_;
  std::size_t offset_ = 0;
  std::size_t delivered_ = 0;  // bytes given to the HTTP layer, the header block included
  std::size_t allowed_;
  bool over_cap_ = false;
};

}  // namespace kx
