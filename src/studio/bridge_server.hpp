// The studio's loopback HTTP server: it serves the embedded front end and carries
// the page's calls to the back end. It listens on 127.0.0.1 only, on the given
// port or a free one, with a random 32-byte token made at start (base64url).
//
// Routes (replies carry the content security policy as a header):
//   GET  /, /<file>                 embedded front-end files (no token needed)
//   POST /__kx/invoke/<command>     body: the JSON argument object -> 200 with
//                                   {"ok":true,"value":V} or {"ok":false,"error":"text"}
//   POST /__kx/shell/<service>      window-shell services (studio/shell_services.hpp),
//                                   same reply form; "stopping_answer" is a page's answer
//                                   to ask_pages_to_keep_work (studio/stop_handoff.hpp)
//   GET  /__kx/events               server-sent events, one `data:` line per event
//                                   ({"name":..,"payload":..}); a comment line as
//                                   keep-alive every 15 s
// Every /__kx/ request needs the header X-Kestrel-Token with the token (compared in
// constant time): else 401. Every request needs Host 127.0.0.1:<port> or
// localhost:<port> (else 403), and an Origin header, when present, naming this
// server (else 403). OPTIONS is refused (405) and no CORS header is ever sent.
// Bodies above the limit are refused (413). A body that is not a JSON object
// reaches the commands as a raw byte payload; an empty body is the empty object.
// Connections (studio/bridge_listener.hpp): the port is this server's alone; a
// header block above 64 KiB or 100 header lines is answered 431 before the token
// is looked at; a connection whose header block is not whole within
// `header_deadline` is closed, and holds none of the serving threads meanwhile; a
// connection is closed after an error answer.
// The server logs nothing. The page learns the token from the URL fragment
// (url(): http://127.0.0.1:<port>/#kx=<token>).
//
// Thread-safe; requests are served on a pool of the server's own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "studio/embedded_files.hpp"
#include "studio/event_hub.hpp"
#include "studio/shell_services.hpp"
#include "studio/stop_handoff.hpp"

namespace kx {

struct BridgeOptions {
  EmbeddedLookup find_file = nullptr;
  std::shared_ptr<const AppHandle> app;
  ShellHost* shell = nullptr;  // must outlive the server
  std::size_t body_limit = std::size_t{256} << 20;
  std::uint16_t port = 0;  // 0: a free port
  std::chrono::milliseconds header_deadline{5000};
};

// The production policy, as a header.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'; object-src 'none'; base-uri "
    "'none'";

class BridgeServer {
 public:
  static std::expected<std::unique_ptr<BridgeServer>, std::string> start(BridgeOptions options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  std::string origin() const;  // http://127.0.0.1:<port>
  std::string url() const;     // origin + "/#kx=" + token
  EventHub& events();
  // Asks every open page to keep its unsaved work and waits for them, at most `bound`.
  HandoffResult ask_pages_to_keep_work(const std::string& recovery_folder, std::chrono::milliseconds bound);
  // Stops listening and closes the event streams; waits for the serving thread.
  void stop();

  struct State;

 private:
  explicit BridgeServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A fresh token: 32 bytes from the system's random source, base64url, no padding.
std::string make_bridge_token();
// Constant-time comparison of a presented token with the expected one.
bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace kx
