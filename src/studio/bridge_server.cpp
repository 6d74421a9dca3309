/*
 * Serves the studio page over loopback HTTP: embedded files, commands and shell services posted
 * under /__kx/, and a stream of events. BridgeListener's workers pass each request to the HTTP
 * server, where State::screen() checks it before a route leads to invoke(), shell(),
 * stream_events() or serve_file(). The handlers share one State through a raw pointer, so the
 * workers must have ended before it is destroyed. start() registers the routes and stores the
 * bound port before serving begins, because the host and origin checks compare against that port.
 */
#include "studio/bridge_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>
#include <zlib.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "commands/dispatcher.hpp"
#include "engine/json/json_reader.hpp"
#include "connect/http/stream_http_server.hpp"
#include "studio/bridge_listener.hpp"

namespace kx {
namespace {

// An open event stream keeps its worker for as long as it lasts, so this also limits how many
// pages and requests can be served at once.
constexpr std::size_t kServerThreads = 64;
// Given to both the HTTP server and the listener, so that they agree on which answer is the last
// of a connection.
constexpr std::size_t kRequestsPerConnection = 100;
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// Longest wait for one event, and so roughly how late a closed tab or a stop is noticed.
constexpr auto kStreamSlice = std::chrono::milliseconds(250);
constexpr auto kReplySlice = std::chrono::milliseconds(200);
constexpr const char* kTokenHeader = "X-Kestrel-Token";

std::string reply_text(const CommandReply& reply) {
  Json out = Json::object();
  if (reply) {
    out["ok"] = true;
    out["value"] = *reply;
  } else {
    out["ok"] = false;
    out["error"] = reply.error();
  }
  // Invalid UTF-8 in a reply is replaced; the default handler would throw instead.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A reply as it is: the page is on this machine, so compression gains nothing and the library's
// brotli costs seconds per megabyte of a run's event records. The library compresses a body only
// for a bare "application/json"; the type with its charset goes as it is, in the one write that
// also carries the headers (a reply to "destroy" must be out before the program ends).
void set_reply(httplib::Response& res, const CommandReply& reply) {
  res.set_content(reply_text(reply), "application/json; charset=utf-8");
}

InvokePayload payload_of(const std::string& body) {
  InvokePayload payload;
  // No body leaves the payload at its defaults. `{"a":1}` fills `object`, while `[1,2]` or text
  // that does not parse only sets `raw_bytes`.
  if (body.empty()) return payload;
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object())
    payload.object = std::move(*parsed);
  else
    payload.raw_bytes = true;
  return payload;
}

std::optional<std::string> gunzip(std::span<const unsigned char> bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<unsigned char*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<unsigned char*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the filled part of the buffer is added: 40000 bytes of output arrive as 16384, 16384
    // and 7232.
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  // Input that is cut short makes inflate() stop with another code, so a partial result is dropped
  // and not returned.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool accepts_gzip(const httplib::Request& req) {
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// True once the peer of `socket` has closed its side: the page never sends on its event stream.
bool peer_gone(int socket) {
  if (socket < 0) return false;
  char byte;
  // Peeking without waiting leaves any byte in place. Zero means the peer closed; "nothing to read
  // yet" counts as still there.
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

struct BridgeServer::State {
  BridgeOptions options;
  StreamHttpServer server;
  std::unique_ptr<BridgeListener> listener;
  std::string token;
  // With a requested port of 0 the real one is known only after binding. It is written once,
  // before the workers start, and so is read without a lock.
  std::uint16_t port = 0;
  EventHub hub;
  StopHandoff handoff;
  std::atomic<bool> stopping{false};

  bool host_allowed(const std::string& host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_allowed(const std::string& origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           origin == fmt::format("http://localhost:{}", port);
  }

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) const {
    if (!host_allowed(req.get_header_value("Host"))) {
      refuse(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A missing Origin passes, since browsers leave it out of ordinary page loads.
    if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"))) {
      refuse(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Refusing OPTIONS fails every cross-origin preflight, which a browser must send before a
    // request that carries the custom token header.
    if (req.method == "OPTIONS") {
      refuse(res, 405, "method not allowed");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only paths under /__kx/ need the token; the page's own files must load without it.
    if (req.path.rfind("/__kx/", 0) == 0 && !token_matches(req.get_header_value(kTokenHeader), token)) {
      refuse(res, 401, "missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    // Shared with the callback, which may run after this handler has returned because of a stop;
    // the late value then goes unread. The callback must be called at most once, as a second
    // set_value() throws.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto answer = promise->get_future();
    Invocation invocation{req.matches[1].str(), payload_of(req.body), options.app,
                          [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
    // Copied first, because `invocation` is moved from in the next statement.
    const std::string name = invocation.command;
    if (!handle_invoke(std::move(invocation))) {
      set_reply(res, command_error(command_not_found_text(name)));
      return;
    }
    // A command may take as long as it needs and holds its worker meanwhile. Waiting in slices
    // lets a stop end the wait within about 200 ms.
    while (answer.wait_for(kReplySlice) != std::future_status::ready) {
      if (stopping) {
        refuse(res, 503, "the studio is closing");
        return;
      }
    }
    set_reply(res, answer.get());
  }

  void shell(const httplib::Request& req, httplib::Response& res) {
    const std::string service = req.matches[1].str();
    // This refusal stands when no shell is configured.
    CommandReply reply = command_error(fmt::format("shell service {} is not permitted", service));
    // A page's answer to ask_pages_to_keep_work(). It goes to the handoff, so it works without a
    // shell too.
    if (service == "stopping_answer") {
      handoff.answer(payload_of(req.body).object);
      reply = Json(nullptr);
    } else if (options.shell != nullptr) {
      InvokePayload payload = payload_of(req.body);
      reply = handle_shell_service(*options.shell, service, payload.object);
    }
    set_reply(res, reply);
  }

  void stream_events(httplib::Response& res) {
    struct Clock {
      bool opened = false;
      std::chrono::steady_clock::time_point last_write;
    };
    auto stream = hub.open_stream();
    auto clock = std::make_shared<Clock>();
    const int socket = StreamHttpServer::current_socket();
    // The library calls the provider again and again. Each call writes at most one piece; true
    // asks for another call, and false drops the connection.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, clock, socket](std::size_t, httplib::DataSink& sink) {
          const auto write = [&](const std::string& text) {
            clock->last_write = std::chrono::steady_clock::now();
            return sink.write(text.data(), text.size());
          };
          // The first chunk tells the page the stream is open.
          if (!clock->opened) {
            clock->opened = true;
            return write(": open\n\n");
          }
          auto event = stream->next(kStreamSlice);
          if (event) return write("data: " + *event + "\n\n");
          // Tested only when no event came, so an event that next() still yields is written before
          // the stream ends. done() finishes the chunked body properly.
          if (stream->closed() || stopping) {
            sink.done();
            return true;
          }
          // A page that has gone (its tab closed) ends its stream now, not at the next keep-alive.
          if (peer_gone(socket)) return false;
          // A line starting with a colon is a comment in the event-stream format and reaches no
          // page handler. Any write restarts the 15 seconds.
          if (std::chrono::steady_clock::now() - clock->last_write >= kKeepAliveEvery)
            return write(": keep-alive\n\n");
          return true;
        },
        [this, stream](bool) { hub.close_stream(stream); });
  }

  void serve_file(const httplib::Request& req, httplib::Response& res) const {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    const EmbeddedFile* file = options.find_file ? options.find_file(path) : nullptr;
    // GET requests under /__kx/ other than the event stream fall through to this route and get
    // 404, even if a file had such a name.
    if (file == nullptr || path.rfind("/__kx/", 0) == 0) {
      refuse(res, 404, "not found");
      return;
    }
    if (accepts_gzip(req)) {
      res.set_header("Content-Encoding", "gzip");
      // The provider runs after this handler has returned, so it captures its own copy of `bytes`
      // and no local by reference.
      const auto bytes = file->gzip;
      res.set_content_provider(bytes.size(), std::string(file->content_type),
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset,
                                                   length);
                               });
      return;
    }
    auto plain = gunzip(file->gzip);
    if (!plain) {
      refuse(res, 500, "damaged embedded file");
      return;
    }
    res.set_content(std::move(*plain), std::string(file->content_type));
  }
};

std::string make_bridge_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes become 43 characters plus the terminating zero. The URL-safe alphabet lets url()
  // append the token unescaped.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  return text;
}

bool token_matches(std::string_view presented, std::string_view expected) {
  // sodium_memcmp() needs equal lengths and takes the same time wherever the bytes differ. An
  // empty expected token matches nothing, not even an empty header.
  if (presented.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(BridgeOptions options) {
  // A return of 1 means the library was already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(std::string("cannot initialise libsodium"));
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->token = make_bridge_token();
  // Stays valid when `state` is moved into the BridgeServer, since only the owning pointer moves.
  State* s = state.get();
  httplib::Server& server = s->server;
  server.set_payload_max_length(s->options.body_limit);
  server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
  server.set_pre_routing_handler(
      [s](const httplib::Request& req, httplib::Response& res) { return s->screen(req, res); });
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(s->options.header_deadline).count());
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "internal error");
  });
  server.Post(R"(/__kx/invoke/([^/]+))",
              [s](const httplib::Request& req, httplib::Response& res) { s->invoke(req, res); });
  server.Post(R"(/__kx/shell/([^/]+))",
              [s](const httplib::Request& req, httplib::Response& res) { s->shell(req, res); });
  server.Get("/__kx/events", [s](const httplib::Request&, httplib::Response& res) { s->stream_events(res); });
  // Must be registered last: routes are tried in order, and this pattern would also match
  // /__kx/events.
  server.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) { s->serve_file(req, res); });

  ListenerOptions listening;
  listening.port = s->options.port;
  listening.workers = kServerThreads;
  listening.header_deadline = s->options.header_deadline;
  listening.requests_per_connection = kRequestsPerConnection;
  auto listener = BridgeListener::open(listening);
  if (!listener) return std::unexpected(listener.error());
  s->listener = std::move(*listener);
  s->port = s->listener->port();
  s->server.set_open(s->listener->socket());
  // From here on requests may arrive on other threads, so everything the handlers read has to be
  // set above.
  s->listener->start([s](httplib::Stream& stream, bool last) { return s->server.serve_one(stream, last); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(state)));
}

BridgeServer::BridgeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

BridgeServer::~BridgeServer() {
  stop();
}

void BridgeServer::stop() {
  // Only the first caller does the work; a second one returns at once, possibly before the first
  // has finished.
  if (!state_ || state_->stopping.exchange(true)) return;
  // The streams are closed before the listener stops, because listener->stop() joins the workers
  // and an open stream holds one.
  state_->hub.close_all();
  state_->server.set_closed();
  state_->listener->stop();
}

std::uint16_t BridgeServer::port() const {
  return state_->port;
}
const std::string& BridgeServer::token() const {
  return state_->token;
}
std::string BridgeServer::origin() const {
  return fmt::format("http://127.0.0.1:{}", state_->port);
}
std::string BridgeServer::url() const {
  // Browsers do not send the part after `#`, so the token stays out of request lines and Referer
  // headers.
  return origin() + "/#kx=" + state_->token;
}
EventHub& BridgeServer::events() {
  // The hub lives in the State, so the reference is valid only as long as this server.
  return state_->hub;
}
HandoffResult BridgeServer::ask_pages_to_keep_work(const std::string& recovery_folder,
                                                   std::chrono::milliseconds bound) {
  // The question goes out through the hub and the answer returns through shell(), so this has to
  // happen before stop() closes both ways.
  return state_->handoff.ask(state_->hub, recovery_folder, bound);
}

}  // namespace kx
