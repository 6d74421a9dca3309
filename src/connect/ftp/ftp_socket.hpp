// One TCP connection of the FTP client (the control connection or a data
// connection), plain or TLS. Every wait (connect, handshake, read, write) ends at
// the connection's time limit with a "timed out" error. TLS always verifies the
// peer's chain and its name. Thread safety: one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "connect/tls/tls_client.hpp"

namespace kx {

class FtpSocket {
 public:
  FtpSocket() = default;
  ~FtpSocket();
  FtpSocket(FtpSocket&& other) noexcept;
  FtpSocket& operator=(FtpSocket&& other) noexcept;
  FtpSocket(const FtpSocket&) = delete;
  FtpSocket& operator=(const FtpSocket&) = delete;

  // Resolves host and tries its addresses in turn until one accepts.
  static std::expected<FtpSocket, std::string> connect_host(const std::string& host, std::uint16_t port,
                                                            std::chrono::seconds limit);
  // Connects to the address of `peer` with another port.
  static std::expected<FtpSocket, std::string> connect_peer(const sockaddr_storage& peer, socklen_t length,
                                                            std::uint16_t port, std::chrono::seconds limit);

  // TLS client handshake naming `host`; resumes `resume` when given (a session of
  // the control connection, as servers ask of data connections).
  std::expected<void, std::string> start_tls(SSL_CTX* ctx, const std::string& host, SSL_SESSION* resume);

  std::expected<void, std::string> write_all(std::string_view bytes);
  // Up to `capacity` bytes; 0 at the end of the stream.
  std::expected<std::size_t, std::string> read_some(char* out, std::size_t capacity);
  // Ends TLS with a close notification (when TLS is on) and closes the socket.
  void close();
  // Ends a connection this side wrote to: the TLS close notification is sent in
  // full, the sending half is shut and what the peer still sends is read and
  // dropped until it closes (within the time limit), so the close does not
  // reset the connection and lose data the peer has not read yet.
  void close_after_writing();

  SSL* ssl() const { return ssl_.get(); }
  bool peer_address(sockaddr_storage& out, socklen_t& length) const;

 private:
  enum class Wait { Read, Write };
  std::expected<void, std::string> wait(Wait what) const;
  // Drives one TLS call over the non-blocking socket; the call's result or an error.
  template <class Call>
  std::expected<int, std::string> tls_call(Call call, const char* what);

  int fd_ = -1;
  SslPtr ssl_;
  std::chrono::seconds limit_{30};
};

}  // namespace kx
