/*
 * Runs FTP commands and transfers over one control connection, with a passive data connection
 * opened for each transfer. Commands go through command(), which writes a line and has
 * read_reply() take the next reply out of buffer_. Transfers go through open_data(), then move
 * their bytes, then finish_data() reads a second reply. Replies are matched to commands only by
 * their order, so a reply left unread would be taken as the answer to the next command. For FTPS,
 * ftp_connect() ties the TLS context to a ticket store that handshakes and reads fill and
 * open_data() draws from.
 */
#include "connect/ftp/ftp_session.hpp"

#include "connect/ftp/ftp_list_line.hpp"
#include "platform/interrupt.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kx {

namespace {

// Size of the buffer a download reads into, and so the most a sink gets in one call (256 KiB).
constexpr std::size_t kFtpChunk = 256 * 1024;

// True for a line that opens with three digits, such as "220 ready" or "220-hello". The casts
// matter because isdigit is undefined for negative char values, which bytes above 127 can give.
bool ftp_starts_with_code(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

std::string ftp_reply_text(const FtpReply& reply) { return reply.text; }

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply; the host part is ignored.
std::optional<std::uint16_t> ftp_pasv_port(std::string_view text) {
  const std::size_t open = text.find('(');
  // When there is no "(", the search starts at 0 only to keep the position valid; the next line
  // rejects the reply anyway.
  const std::size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  std::vector<unsigned> numbers;
  unsigned current = 0;
  bool digits = false;
  for (char c : text.substr(open + 1, close - open - 1)) {
    if (c >= '0' && c <= '9') {
      current = current * 10 + static_cast<unsigned>(c - '0');
      digits = true;
      // Each field is one byte. Checking after every digit also keeps a long run of digits from
      // overflowing the number.
      if (current > 255) return std::nullopt;
    } else if (c == ',') {
      // An empty field, as in "(1,,2)", makes the whole reply unreadable instead of counting as
      // zero.
      if (!digits) return std::nullopt;
      numbers.push_back(current);
      current = 0;
      digits = false;
    } else if (c != ' ') {
      return std::nullopt;
    }
  }
  // The last number has no comma after it, so it is added here; a list ending in a comma is
  // rejected.
  if (!digits) return std::nullopt;
  numbers.push_back(current);
  if (numbers.size() != 6) return std::nullopt;
  // The port is sent high byte first: "(10,0,0,5,19,137)" gives 19 * 256 + 137 = 5001. With both
  // fields at most 255 the result is at most 65535, so the cast loses nothing.
  return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
}

bool ftp_code_in(int code, std::initializer_list<int> expected) {
  return std::find(expected.begin(), expected.end(), code) != expected.end();
}

}  // namespace

// Servers may take a TLS 1.3 ticket once only, so each data connection resumes
// with the newest ticket not used yet; the server issues new ones on the control
// connection and on every data connection that is read.
struct FtpTickets {
  // Oldest first, newest last. Each entry holds one reference, which is released here or handed
  // over by take().
  std::vector<SSL_SESSION*> fresh;
  ~FtpTickets() {
    for (SSL_SESSION* s : fresh) SSL_SESSION_free(s);
  }
  // OpenSSL calls this for each new client session. The return value settles ownership: 1 means
  // the store keeps the reference, 0 leaves it to OpenSSL to release. The store is found through
  // the context's app data, which ftp_connect() sets.
  static int on_new(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<FtpTickets*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr) return 0;
    // At most eight tickets are held; a ninth pushes out the oldest, which take() would have
    // reached last.
    if (self->fresh.size() >= 8) {
      SSL_SESSION_free(self->fresh.front());
      self->fresh.erase(self->fresh.begin());
    }
    self->fresh.push_back(session);
    return 1;  // kept
  }
  // The newest unused ticket (the caller frees it), else the control connection's session.
  SSL_SESSION* take(SSL* control) {
    // SSL_get1_session adds a reference, so the caller owns the result on both paths and can free
    // it the same way. It gives null when the connection has no session.
    if (fresh.empty()) return SSL_get1_session(control);
    SSL_SESSION* s = fresh.back();
    fresh.pop_back();
    return s;
  }
};

FtpSession::FtpSession(FtpSession&&) noexcept = default;
FtpSession& FtpSession::operator=(FtpSession&&) noexcept = default;
// Members are destroyed in reverse order of declaration, so both sockets go before the ticket
// store and the TLS context they were set up with.
FtpSession::~FtpSession() = default;

// Takes exactly one reply off the control connection, single-line or multi-line, and leaves later
// bytes in buffer_ for the next call. A multi-line reply opens with "211-" and runs until a line
// with the same code followed by a space; the lines between may hold anything, even other codes.
// The text keeps all lines joined by line breaks.
std::expected<FtpReply, std::string> FtpSession::read_reply() {
  FtpReply reply;
  std::string first_code;
  for (;;) {
    // Bytes already buffered are used before the socket is read. The server may send two replies
    // close together, such as "150" and "226", and waiting for new data would then time out with
    // the answer already here.
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
      char chunk[4096];
      auto n = control_.read_some(chunk, sizeof chunk);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(std::string("connection closed by the server"));
      buffer_.append(chunk, *n);
      continue;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!reply.text.empty()) reply.text += '\n';
    reply.text += line;
    if (first_code.empty()) {
      if (!ftp_starts_with_code(line)) return std::unexpected(fmt::format("unreadable reply: {}", line));
      first_code = line.substr(0, 3);
      // A "-" after the code announces more lines; with anything else the first line is the whole
      // reply.
      if (line.size() > 3 && line[3] == '-') continue;
      break;
    }
    if (line.size() >= 4 && line.compare(0, 3, first_code) == 0 && line[3] == ' ') break;
    // Some closing lines carry the bare code with no space or text after it.
    if (line.size() == 3 && line == first_code) break;
  }
  // Cannot throw: first_code was checked to be three digits.
  reply.code = std::stoi(first_code);
  return reply;
}

// An unexpected code becomes an error holding the reply's full text, but the reply has been
// consumed, so the session stays in step and can take another command. Errors from the socket come
// back in the same form, so a caller can't tell the two apart by type.
std::expected<FtpReply, std::string> FtpSession::command(std::string_view line, std::initializer_list<int> expected) {
  if (auto sent = control_.write_all(std::string(line) + "\r\n"); !sent) return std::unexpected(sent.error());
  auto reply = read_reply();
  if (!reply) return reply;
  if (!ftp_code_in(reply->code, expected)) return std::unexpected(ftp_reply_text(*reply));
  return reply;
}

// Opens the data connection for one transfer command in a fixed order: PASV for a port, the TCP
// connection, the command itself, then TLS. The connection is made before the command is sent so
// that the server can start the transfer at once. On success the server still owes a closing
// reply, which finish_data() must read.
std::expected<FtpSocket, FtpTransferError> FtpSession::open_data(std::string_view line) {
  auto fail = [](std::string text) { return std::unexpected(FtpTransferError{FtpTransferStage::Start, std::move(text)}); };
  auto pasv = command("PASV", {227});
  // The server has dropped its end of an earlier refused transfer by now.
  refused_data_.reset();
  if (!pasv) return fail(pasv.error());
  auto port = ftp_pasv_port(pasv->text);
  if (!port) return fail(fmt::format("unreadable passive reply: {}", pasv->text));
  sockaddr_storage peer{};
  socklen_t length = 0;
  if (!control_.peer_address(peer, length)) return fail("the control connection has no peer address");
  auto data = FtpSocket::connect_peer(peer, length, *port, limit_);
  if (!data) return fail(fmt::format("data connection: {}", data.error()));
  // 125 and 150 are preliminary replies: the transfer is starting and a second reply will follow.
  auto opened = command(line, {125, 150});
  if (!opened) {
    // Closing it now would make some servers answer the unused connection with a
    // late "226", out of step with the next command: kept until the next PASV.
    refused_data_ = std::move(*data);
    return fail(opened.error());
  }
  // The handshake waits for the preliminary reply, because a server that refuses the command has
  // no use for TLS on this connection.
  if (kind_ == FtpSessionKind::Secure) {
    SSL_SESSION* session = tickets_->take(control_.ssl());
    auto secured = data->start_tls(tls_.get(), host_, session);
    // take() handed over a reference and the handshake keeps its own, so this one is released
    // whether or not the handshake worked.
    if (session != nullptr) SSL_SESSION_free(session);
    if (!secured) return fail(fmt::format("data connection TLS: {}", secured.error()));
    // The closing reply on the control connection vouches for the data's end.
    SSL_set_options(data->ssl(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  }
  return std::move(*data);
}

// Closes the data connection before waiting for the closing reply, since a server may hold that
// reply back until it sees the close. After close_after_writing() the socket is already closed and
// close() does nothing. Only 226 and 250 count as success.
std::expected<void, FtpTransferError> FtpSession::finish_data(FtpSocket& data) {
  data.close();
  auto done = read_reply();
  if (!done) return std::unexpected(FtpTransferError{FtpTransferStage::Finish, done.error()});
  if (done->code != 226 && done->code != 250) {
    return std::unexpected(FtpTransferError{FtpTransferStage::Finish, ftp_reply_text(*done)});
  }
  return {};
}

std::expected<void, FtpTransferError> FtpSession::download(std::string_view line,
                                                           const std::function<void(std::string_view)>& sink) {
  auto data = open_data(line);
  if (!data) return std::unexpected(data.error());
  std::string chunk(kFtpChunk, '\0');
  for (;;) {
    auto n = data->read_some(chunk.data(), chunk.size());
    if (!n) return std::unexpected(FtpTransferError{FtpTransferStage::Data, n.error()});
    if (*n == 0) break;
    // The view points into a buffer the next read overwrites, so a sink must copy what it wants to
    // keep. Chunks are handed over before the closing reply is known; if the transfer fails later,
    // the sink already holds part of the data.
    sink(std::string_view(chunk.data(), *n));
  }
  return finish_data(*data);
}

// Collects the whole listing before splitting it, since a chunk may end in the middle of a line.
// "a\r\nb" gives "a" and "b"; a final line break adds no empty line, but empty lines in between
// are kept. The stage of a failure is dropped and only its text returned.
std::expected<std::vector<std::string>, std::string> FtpSession::list_lines(std::string_view verb,
                                                                             std::string_view path) {
  std::string text;
  auto done = download(fmt::format("{} {}", verb, path), [&](std::string_view bytes) { text.append(bytes); });
  if (!done) return std::unexpected(done.error().text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::expected<std::string, FtpTransferError> FtpSession::retrieve(std::string_view path) {
  std::string bytes;
  auto done = retrieve_to(path, [&](std::string_view chunk) { bytes.append(chunk); });
  if (!done) return std::unexpected(done.error());
  // Reached only after a good closing reply; a transfer that breaks off returns its error and not
  // the partial bytes.
  return bytes;
}

std::expected<void, FtpTransferError> FtpSession::retrieve_to(std::string_view path,
                                                              const std::function<void(std::string_view)>& sink) {
  return download(fmt::format("RETR {}", path), sink);
}

std::expected<void, std::string> FtpSession::store(std::string_view path, std::string_view data, bool append,
                                                   std::stop_token stop) {
  // Small enough that a stop ends a slow transfer within a fraction of a second.
  constexpr std::size_t kPiece = 64 * 1024;
  // Empty data still opens and closes a transfer, which is how an empty file is stored.
  auto channel = open_data(fmt::format("{} {}", append ? "APPE" : "STOR", path));
  if (!channel) return std::unexpected(channel.error().text);
  bool stopped = false;
  while (!data.empty()) {
    // Checked before each piece, so a stop that comes during the last piece has no effect and the
    // store counts as complete.
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    const std::string_view piece = data.substr(0, kPiece);
    if (auto sent = channel->write_all(piece); !sent) return std::unexpected(sent.error());
    data.remove_prefix(piece.size());
  }
  // The transfer's reply is read either way, so the session can go on with other commands.
  channel->close_after_writing();
  auto done = finish_data(*channel);
  // A stop takes precedence over the closing reply, whatever it says: the server may well report
  // success for the shortened file.
  if (stopped) return std::unexpected(std::string(kFtpStoreStopped));
  if (!done) return std::unexpected(done.error().text);
  return {};
}

std::expected<void, std::string> FtpSession::rename(std::string_view from, std::string_view to) {
  // 350 means the server holds the old name and waits for the new one. RNTO must be the very next
  // command, so nothing may be sent between the two.
  if (auto r = command(fmt::format("RNFR {}", from), {350}); !r) return std::unexpected(r.error());
  if (auto r = command(fmt::format("RNTO {}", to), {250, 200}); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> FtpSession::remove(std::string_view path) {
  if (auto r = command(fmt::format("DELE {}", path), {250, 200}); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> FtpSession::make_dir(std::string_view path) {
  if (auto r = command(fmt::format("MKD {}", path), {257, 250}); !r) return std::unexpected(r.error());
  return {};
}

namespace {

// The number of a "213 N" reply.
std::expected<std::uint64_t, std::string> size_of_reply(const FtpReply& reply) {
  // Skips the code and the space: "213 1024" leaves "1024". A shorter reply leaves an empty text,
  // for which stoull throws.
  const std::string digits = reply.text.size() > 4 ? reply.text.substr(4) : std::string();
  try {
    std::size_t used = 0;
    const std::uint64_t value = std::stoull(digits, &used);
    // Accepts the number only if it used up the whole text; "12ab" stops after two characters and
    // is reported as unreadable. Values too large for the type throw and end in the same error.
    if (used == digits.size()) return value;
  } catch (...) {
  }
  return std::unexpected(fmt::format("unreadable size reply: {}", reply.text));
}

}  // namespace

std::expected<std::uint64_t, std::string> FtpSession::size(std::string_view path) {
  auto r = command(fmt::format("SIZE {}", path), {213});
  if (!r) return std::unexpected(r.error());
  return size_of_reply(*r);
}

std::expected<FtpSizeAnswer, std::string> FtpSession::probe_size(std::string_view path) {
  // The codes for a missing file and a missing command are listed as expected, so they arrive here
  // as replies and not as errors.
  auto r = command(fmt::format("SIZE {}", path), {213, 550, 500, 502});
  if (!r) return std::unexpected(r.error());
  if (r->code == 550) return FtpSizeAnswer{FtpSizeAnswer::Kind::Missing};
  if (r->code != 213) return FtpSizeAnswer{FtpSizeAnswer::Kind::Unsupported};
  auto bytes = size_of_reply(*r);
  if (!bytes) return std::unexpected(bytes.error());
  return FtpSizeAnswer{FtpSizeAnswer::Kind::Size, *bytes};
}

std::expected<std::string, std::string> FtpSession::modified_time(std::string_view path) {
  auto r = command(fmt::format("MDTM {}", path), {213});
  if (!r) return std::unexpected(r.error());
  // A view into the reply's text, valid while r lives. Trailing spaces are cut before parsing.
  std::string_view value = r->text.size() > 4 ? std::string_view(r->text).substr(4) : std::string_view();
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  auto text = parse_ftp_fact_time(value);
  if (!text) return std::unexpected(fmt::format("unreadable time reply: {}", r->text));
  return *text;
}

std::expected<void, std::string> FtpSession::site(std::string_view text) {
  if (auto r = command(fmt::format("SITE {}", text), {200}); !r) return std::unexpected(r.error());
  return {};
}

void FtpSession::quit() {
  (void)command("QUIT", {221});
  refused_data_.reset();
  control_.close();
}

// Builds the session step by step. Each early return destroys the partly built session, whose
// destructor closes the socket.
std::expected<FtpSession, std::string> ftp_connect(const FtpConnectionParams& params) {
  const std::string address = fmt::format("{}:{}", params.host, params.port);
  const bool secure = params.protocol == "ftps";
  ignore_broken_pipe();  // a peer that closes mid-write gives an error, not a signal
  FtpSession session;
  session.kind_ = secure ? FtpSessionKind::Secure : FtpSessionKind::Plain;
  session.host_ = params.host;
  const std::uint64_t seconds = params.connect_timeout.value_or(kDefaultFtpConnectTimeout);
  // Zero counts as not set; taken literally it would make every wait expire at once.
  session.limit_ = std::chrono::seconds(seconds == 0 ? kDefaultFtpConnectTimeout : seconds);

  auto control = FtpSocket::connect_host(params.host, params.port, session.limit_);
  if (!control) return std::unexpected(fmt::format("FTP connection to {}: {}", address, control.error()));
  session.control_ = std::move(*control);
  auto greeting = session.read_reply();
  if (!greeting || greeting->code != 220) {
    return std::unexpected(fmt::format("FTP connection to {}: {}", address, greeting ? greeting->text : greeting.error()));
  }
  if (secure) {
    auto tls_fail = [&](const std::string& text) {
      return std::unexpected(fmt::format("FTPS (AUTH TLS) with {}: {}", address, text));
    };
    if (auto r = session.command("AUTH TLS", {234}); !r) return tls_fail(r.error());
    auto ctx = tls_client_context();
    if (!ctx) return tls_fail(ctx.error());
    session.tls_ = std::move(*ctx);
    // Held on the heap because the context stores its plain address: the session is moved when it
    // is returned, and the store must stay where it is.
    session.tickets_ = std::make_unique<FtpTickets>();
    SSL_CTX_set_app_data(session.tls_.get(), session.tickets_.get());
    // New sessions go to the callback alone and are not also put in the context's own cache. All
    // of this is set before the handshake so that no session issued during it is missed.
    SSL_CTX_set_session_cache_mode(session.tls_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(session.tls_.get(), &FtpTickets::on_new);
    if (auto r = session.control_.start_tls(session.tls_.get(), params.host, nullptr); !r) return tls_fail(r.error());
    // PBSZ has to come before PROT. "PROT P" makes the server expect TLS on data connections,
    // which open_data() starts for a secure session.
    if (auto r = session.command("PBSZ 0", {200}); !r) return tls_fail(r.error());
    if (auto r = session.command("PROT P", {200}); !r) return tls_fail(r.error());
  }
  const char* label = secure ? "FTPS" : "FTP";
  auto user = session.command(fmt::format("USER {}", params.user), {230, 331});
  // 230 after USER means the login is complete without a password. After 331 a missing password is
  // sent as an empty one.
  if (user && user->code == 331) user = session.command(fmt::format("PASS {}", params.password.value_or("")), {230});
  if (!user) return std::unexpected(fmt::format("{} login: {}", label, user.error()));
  // Binary mode keeps the server from converting line ends, so files arrive byte for byte.
  if (auto r = session.command("TYPE I", {200}); !r) return std::unexpected(fmt::format("{} TYPE I: {}", label, r.error()));
  return session;
}

}  // namespace kx
