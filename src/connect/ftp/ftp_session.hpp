// The FTP and FTPS client: `ftp_connect` opens one logged-in session in binary
// mode (plain, or explicit TLS after "AUTH TLS" with protected data connections),
// and the session offers the commands the system uses. Data connections are
// passive ("PASV") and always go to the control connection's peer address (the
// address in the PASV reply is ignored); on FTPS they resume the control
// connection's TLS session. Every wait is bounded by the connection's
// `connect_timeout` (30 s when none). Error texts are the client's own
// descriptions: a refused command gives its reply ("550 No such file").
// Thread safety: a session is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/ftp_socket.hpp"

namespace kx {

enum class FtpSessionKind { Plain, Secure };

struct FtpSizeAnswer {
  enum class Kind : unsigned char { Size, Missing, Unsupported } kind = Kind::Missing;
  std::uint64_t bytes = 0;
};

struct FtpTickets;

struct FtpReply {
  int code = 0;
  std::string text;  // the reply's lines as received, without the last line break
};

// Where a data transfer failed: opening it (PASV, the data connection, the
// command's refusal), moving the bytes, or the server's closing reply.
enum class FtpTransferStage { Start, Data, Finish };
struct FtpTransferError {
  FtpTransferStage stage = FtpTransferStage::Start;
  std::string text;
};

inline constexpr const char* kFtpStoreStopped = "the transfer was stopped";

class FtpSession {
 public:
  // Out of line: the TLS ticket store is complete only in the client's own file.
  FtpSession(FtpSession&&) noexcept;
  FtpSession& operator=(FtpSession&&) noexcept;
  ~FtpSession();

  FtpSessionKind kind() const { return kind_; }

  // Sends one command line and reads its reply; fails on a code not in `expected`.
  std::expected<FtpReply, std::string> command(std::string_view line, std::initializer_list<int> expected);

  // The lines of "MLSD {path}" or "LIST {path}" (without line ends).
  std::expected<std::vector<std::string>, std::string> list_lines(std::string_view verb, std::string_view path);
  // RETR: the whole file.
  std::expected<std::string, FtpTransferError> retrieve(std::string_view path);
  // RETR in chunks handed to `sink` as they arrive.
  std::expected<void, FtpTransferError> retrieve_to(std::string_view path,
                                                    const std::function<void(std::string_view)>& sink);
  // STOR (or APPE when `append`) of `data`, sent in pieces; a stop request ends the
  // transfer after the piece under way (the server keeps what came) with kFtpStoreStopped.
  std::expected<void, std::string> store(std::string_view path, std::string_view data, bool append,
                                         std::stop_token stop = {});

  std::expected<void, std::string> rename(std::string_view from, std::string_view to);  // RNFR 350, RNTO 250/200
  std::expected<void, std::string> remove(std::string_view path);                       // DELE 250
  std::expected<void, std::string> make_dir(std::string_view path);                     // MKD 257
  std::expected<std::uint64_t, std::string> size(std::string_view path);                // SIZE 213
  // SIZE telling its definite answers apart: the size (213), no such file (550), no
  // SIZE command (500, 502). Any other reply or a broken connection is an error.
  std::expected<FtpSizeAnswer, std::string> probe_size(std::string_view path);
  // MDTM 213: the time as RFC 3339 text in UTC.
  std::expected<std::string, std::string> modified_time(std::string_view path);
  std::expected<void, std::string> site(std::string_view text);  // SITE 200
  // QUIT and close; the outcome is ignored.
  void quit();

 private:
  friend std::expected<FtpSession, std::string> ftp_connect(const FtpConnectionParams& params);
  FtpSession() = default;

  std::expected<FtpReply, std::string> read_reply();
  std::expected<FtpSocket, FtpTransferError> open_data(std::string_view line);
  std::expected<void, FtpTransferError> finish_data(FtpSocket& data);
  std::expected<void, FtpTransferError> download(std::string_view line,
                                                 const std::function<void(std::string_view)>& sink);

  FtpSessionKind kind_ = FtpSessionKind::Plain;
  std::string host_;
  std::chrono::seconds limit_{30};
  SslCtxPtr tls_;
  std::unique_ptr<FtpTickets> tickets_;  // TLS sessions the server issued, for data connections
  FtpSocket control_;
  std::string buffer_;  // control bytes read past the current reply
  std::optional<FtpSocket> refused_data_;  // the data connection of a refused transfer
};

// Connects, greets (220), secures ("AUTH TLS" 234, handshake, "PBSZ 0", "PROT P")
// for protocol exactly "ftps", logs in ("USER", "PASS" after 331) and sends
// "TYPE I". Errors: "FTP connection to {}: {}", "FTPS (AUTH TLS) with {}: {}",
// "FTP login: {}" / "FTPS login: {}", "FTP TYPE I: {}" / "FTPS TYPE I: {}"; the
// connection is then dropped without QUIT.
std::expected<FtpSession, std::string> ftp_connect(const FtpConnectionParams& params);

}  // namespace kx
