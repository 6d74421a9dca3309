// The loopback bridge: what it refuses (token, Host, Origin, OPTIONS, oversized
// bodies and header blocks), how it answers commands and shell services, how it
// serves the embedded files, the event stream, and what it keeps from other local
// processes (its port, its sockets, its threads).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "studio/bridge_server.hpp"
#include "support/raw_peer.hpp"
#include "studio/headless_host.hpp"

namespace kx {
namespace bridge_server_test {

using test::RawPeer;

// Starts a real BridgeServer for each fixture test and drives it over loopback with HTTP clients,
// raw sockets and long-lived event streams. The fixture hands the server a one-page file table, a
// scripted headless shell and a small body limit; its helpers add the session token and unwrap
// JSON replies. Tests that stream events first wait until the server's event hub counts the
// stream, because an event emitted earlier would have no reader. Streams kept open end only when
// the server stops, so those tests call stop() before the reading threads are joined. The tests of
// StopHandoff, HeadlessShellHost and the token functions run without a server.
std::vector<unsigned char> gzip(const std::string& text) {
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper, which is what Content-Encoding: gzip calls for.
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for the smaller zlib wrapper; the 64 spare bytes cover the gzip one, so
  // the single Z_FINISH call below has room to finish.
  std::vector<unsigned char> out(compressBound(text.size()) + 64);
  zs.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

const std::string kIndex = "<!doctype html><title>Kestrel Studio</title><div id=\"root\"></div>";
// Built from kIndex and then used by kIndexFile: constants in one source file are initialised in
// the order they are written, so these three must stay in this order.
const std::vector<unsigned char> kIndexGz = gzip(kIndex);
const EmbeddedFile kIndexFile{"/index.html", "text/html; charset=utf-8", kIndexGz};

// Knows the exact path only. "/" is not mapped here, so a 200 for "GET /" shows that the server
// itself turns "/" into "/index.html".
const EmbeddedFile* test_files(std::string_view path) {
  return path == "/index.html" ? &kIndexFile : nullptr;
}

// Returns the port in host byte order, or 0 when the call fails or the address is not IPv4. The
// descriptor scan below relies on that 0: it passes in plain files too, and a listening socket has
// no peer.
std::uint16_t local_port(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return rc == 0 && addr.sin_family == AF_INET ? ntohs(addr.sin_port) : 0;
}

class Bridge : public ::testing::Test {
 protected:
  // A derived fixture overrides this to change the deadline. SetUp runs after construction is
  // complete, so its call reaches the override.
  virtual std::chrono::milliseconds header_deadline() const { return std::chrono::milliseconds(5000); }

  void SetUp() override {
    BridgeOptions options;
    options.find_file = test_files;
    options.shell = &host_;
    // Small enough for a test to exceed with a short body: 8192 bytes is twice the limit.
    options.body_limit = 4096;
    options.header_deadline = header_deadline();
    options.app = std::make_shared<AppHandle>();
    auto started = BridgeServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    // For raw requests, which have to write their own Host line; the port is known only once the
    // server has started.
    host_header_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(20, 0);
    return c;
  }
  // Headers is a multimap, so emplace adds the token beside whatever the caller passed and
  // replaces nothing.
  httplib::Headers with_token(httplib::Headers extra = {}) {
    extra.emplace("X-Kestrel-Token", server_->token());
    return extra;
  }
  // Expects status 200 even for a command that fails, since such failures travel in the body as
  // "ok": false. Without a response it records the failure and returns a null Json, because a
  // fatal assertion cannot be used in a function that returns a value.
  Json post_json(const std::string& path, const std::string& body) {
    auto res = client().Post(path.c_str(), with_token(), body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }

  // The script holds two answers, a path and then true, which dialogs use up in order. The server
  // gets a plain pointer to this host, so it is declared before server_ and destroyed after it.
  HeadlessShellHost host_{std::make_shared<DialogScript>(Json::parse(R"(["/tmp/chosen.kvplan", true])"))};
  std::unique_ptr<BridgeServer> server_;
  std::string host_header_;
};

TEST_F(Bridge, RefusesRequestsThatFailTheChecks) {
  // Changes only the first character, so the token keeps its length and is refused for its
  // content.
  std::string wrong_token = server_->token();
  wrong_token[0] = wrong_token[0] == 'A' ? 'B' : 'A';
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // Each refusal varies one thing. The rebinding case asks for a file that needs no token and
  // still gets 403, so the Host check covers static files too. The preflight case carries a good
  // token and the server's own origin, so its 405 comes from the method alone. The accepted cases
  // show that the checks do not shut out the page itself.
  const Case cases[] = {
      {"no token", "POST", "/__kx/invoke/engine_ping", {}, 401},
      {"wrong token", "POST", "/__kx/invoke/engine_ping", {{"X-Kestrel-Token", wrong_token}}, 401},
      {"token on events", "GET", "/__kx/events", {}, 401},
      {"foreign host", "POST", "/__kx/invoke/engine_ping", with_token({{"Host", "evil.example:80"}}), 403},
      {"rebinding host",
       "GET",
       "/index.html",
       {{"Host", "attacker.test:" + std::to_string(server_->port())}},
       403},
      {"foreign origin", "POST", "/__kx/invoke/engine_ping", with_token({{"Origin", "http://evil.example"}}),
       403},
      {"other port origin", "POST", "/__kx/shell/app_version", with_token({{"Origin", "http://127.0.0.1:1"}}),
       403},
      {"preflight", "OPTIONS", "/__kx/invoke/engine_ping", with_token({{"Origin", own_origin}}), 405},
      {"own origin", "POST", "/__kx/shell/app_version", with_token({{"Origin", own_origin}}), 200},
      {"localhost host", "POST", "/__kx/shell/app_version",
       with_token({{"Host", "localhost:" + std::to_string(server_->port())}}), 200},
      {"static file needs no token", "GET", "/", {}, 200},
      {"unknown file", "GET", "/missing.js", {}, 404},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    auto res = client().send(req);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // Checked for refused and accepted requests alike: no answer grants another origin access, and
    // the content policy is present even on errors.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.what;
  }
}

TEST_F(Bridge, RefusesBodiesAboveTheLimit) {
  auto res =
      client().Post("/__kx/invoke/write_file", with_token(), std::string(8192, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(Bridge, AnswersCommandsAndShellServices) {
  // An unknown command is still an answered call: HTTP 200, with the error in the body.
  EXPECT_EQ(post_json("/__kx/invoke/nope_command", "{}"),
            Json::parse(R"({"ok":false,"error":"Command nope_command not found"})"));
  EXPECT_EQ(
      post_json("/__kx/invoke/read_file", "{}"),
      Json::parse(R"({"ok":false,"error":"invalid args `path` for command `read_file`: command read_file )"
                  R"(missing required key path"})"));
  // A body that is not a JSON object reaches the command as raw bytes.
  EXPECT_EQ(
      post_json("/__kx/invoke/read_file", "[1]")["error"],
      "invalid args `path` for command `read_file`: command read_file expected a value for key path but the "
      "IPC call used a bytes payload");
  // An empty body is accepted for a service that needs no arguments.
  EXPECT_EQ(post_json("/__kx/shell/app_version", ""), Json::parse(R"({"ok":true,"value":"0.9.0"})"));
  EXPECT_EQ(post_json("/__kx/shell/tray_create", "{}"),
            Json::parse(R"({"ok":false,"error":"shell service tray_create is not permitted"})"));
  // Scripted dialogs stand in for native ones; they answer in order, then the user "cancels".
  EXPECT_EQ(post_json("/__kx/shell/native_dialogs", "{}")["value"], true);
  EXPECT_EQ(post_json("/__kx/shell/save_dialog", R"({"title":"Save Kestrel pipeline"})")["value"],
            "/tmp/chosen.kvplan");
  EXPECT_EQ(post_json("/__kx/shell/message_dialog", R"({"message":"Discard?"})")["value"], true);
  // The third dialog: save_dialog took the path and message_dialog took true, so the script is
  // empty and the answer is null. Asking native_dialogs used up no answer.
  EXPECT_EQ(post_json("/__kx/shell/open_dialog", "{}")["value"], nullptr);
  // The title is kept by the host between requests; the next call reads it back over a new
  // connection.
  post_json("/__kx/shell/set_title", R"({"title":"Kestrel Studio - a.kvplan"})");
  EXPECT_EQ(post_json("/__kx/shell/title", "{}")["value"], "Kestrel Studio - a.kvplan");
}

// The page is on this machine: compressing an answer (a run's event records can be megabytes) only
// costs the page time, so answers go as they are whatever encodings the page accepts.
TEST_F(Bridge, AnswersCommandsUncompressed) {
  for (const auto& [path, body] : {std::pair{"/__kx/invoke/engine_ping", R"({"delayMs":0})"},
                                   std::pair{"/__kx/shell/app_version", "{}"}}) {
    auto res = client().Post(path, with_token({{"Accept-Encoding", "gzip, deflate, br, zstd"}}), body,
                             "application/json");
    ASSERT_TRUE(res) << path;
    // get_header_value gives an empty string for a header that is absent.
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    EXPECT_EQ(Json::parse(res->body)["ok"], true) << path << ": " << res->body;
  }
}

TEST_F(Bridge, ServesEmbeddedFilesCompressedOrPlain) {
  auto c = client();
  // Keeps the client from inflating the body, so the bytes can be compared with kIndexGz as they
  // were sent.
  c.set_decompress(false);
  auto zipped = c.Get("/", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->body, std::string(kIndexGz.begin(), kIndexGz.end()));
  EXPECT_EQ(zipped->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The table holds only gzip bytes, so for a client that does not accept gzip the server has to
  // inflate them.
  auto plain = c.Get("/index.html", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, kIndex);
}

TEST_F(Bridge, StreamsEventsToTheConnectedPage) {
  std::string received;
  std::thread reader([&] {
    auto c = client();
    c.Get("/__kx/events", with_token(), [&](const char* data, std::size_t size) {
      received.append(data, size);
      // Chunks may split an event anywhere, so the search runs over all the text so far. Reading
      // goes on until a "data: " line is followed by the blank line that ends its event; returning
      // false then closes the stream.
      const auto event = received.find("data: ");
      return event == std::string::npos || received.find("\n\n", event) == std::string::npos;
    });
  });
  // Waits up to 2 s (200 times 10 ms) for the reader thread to connect.
  for (int i = 0; i < 200 && server_->events().stream_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->events().stream_count(), 1u);
  // A name with a space and an exclamation mark is refused and must leave no trace in the stream,
  // which the last check confirms.
  EXPECT_FALSE(server_->events().emit("bad name!", Json(1)));
  EXPECT_TRUE(server_->events().emit("db_stream_done_s1", Json::parse(R"({"rows_read":2,"error":null})")));
  // The reader thread writes `received`, so it is read only after the join.
  reader.join();
  EXPECT_NE(received.find(R"(data: {"name":"db_stream_done_s1","payload":{"rows_read":2,"error":null}})"),
            std::string::npos)
      << received;
  EXPECT_EQ(received.find("bad name"), std::string::npos);
}

// A page's event stream read on a thread of its own. `stop_id` and `payload` hold the
// studio's stop request once it came; a page that `stays` keeps its stream open after it
// (until the server ends it), any other closes it then.
class PageStream {
 public:
  // The thread owns its client and headers by move, but writes into this object, so a PageStream
  // must stay in place while its thread runs.
  PageStream(httplib::Client client, httplib::Headers headers, bool stays = false)
      : reader_([this, stays, c = std::move(client), h = std::move(headers)]() mutable {
          c.Get("/__kx/events", h, [&, stays](const char* data, std::size_t size) {
            received_.append(data, size);
            const auto at = received_.find("data: {\"name\":\"kx:studio-stopping\"");
            const auto end = at == std::string::npos ? at : received_.find("\n\n", at);
            // Goes on reading while the request is incomplete, and ignores further ones after the
            // first.
            if (end == std::string::npos || stop_id != 0) return true;
            // Cuts out the JSON between the six characters of "data: " and the blank line at
            // `end`.
            payload = Json::parse(received_.substr(at + 6, end - at - 6))["payload"];
            // Set after payload on purpose: a test that sees a nonzero stop_id can then read
            // payload without a lock.
            stop_id = payload["stopId"].get<std::uint64_t>();
            return stays;
          });
        }) {}
  // For a page that stays, this join returns only when the server ends the stream. The tests
  // therefore stop the server before the PageStream leaves scope; otherwise the join would hang.
  ~PageStream() {
    if (reader_.joinable()) reader_.join();
  }
  void wait() { reader_.join(); }
  void wait_for_stop_request() {
    // Gives up silently after 10 s, leaving stop_id at 0 for the caller's checks to catch.
    for (int i = 0; i < 1000 && stop_id == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<std::uint64_t> stop_id = 0;
  Json payload;

 private:
  std::string received_;
  // Declared last so that the members its callback uses are constructed before the thread starts.
  std::thread reader_;
};

// Waits up to 5 s. A page that is not yet connected would be missing from the stop request, so the
// tests call this before asking.
void wait_for_streams(BridgeServer& server, std::size_t count) {
  for (int i = 0; i < 500 && server.events().stream_count() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.events().stream_count(), count);
}

TEST_F(Bridge, AStopWaitsForEveryPageToKeepItsWorkAndSaysWhere) {
  PageStream saved_file(client(), with_token(), /*stays=*/true);
  PageStream untitled(client(), with_token(), /*stays=*/true);
  wait_for_streams(*server_, 2);
  // Far longer than the exchange needs, so finishing within it shows that the answers ended the
  // wait, not the timeout.
  const auto bound = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  // The call blocks until the pages have answered, so it runs on another thread while this one
  // plays their part.
  auto asked = std::async(std::launch::async, [&] { return server_->ask_pages_to_keep_work("/home/u/.kestrel/recovery", bound); });
  saved_file.wait_for_stop_request();
  untitled.wait_for_stop_request();
  // One stop request goes to both pages under the same id, and the answers are matched by that id.
  ASSERT_EQ(saved_file.stop_id.load(), untitled.stop_id.load());
  EXPECT_EQ(untitled.payload["recoveryFolder"], "/home/u/.kestrel/recovery");
  const std::string id = std::to_string(untitled.stop_id.load());
  // An answer to an earlier stop request counts for nothing.
  post_json("/__kx/shell/stopping_answer", R"({"stopId":)" + std::to_string(untitled.stop_id.load() + 7) + R"(,"project":"/p/old.kvplan","kept":"/p/old.kvplan"})");
  post_json("/__kx/shell/stopping_answer", R"({"stopId":)" + id + R"(,"project":"/p/a.kvplan","kept":"/p/a.kvplan"})");
  // A zero wait only looks at the state: after one valid answer of two, the stop is still waiting.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  post_json("/__kx/shell/stopping_answer",
            R"({"stopId":)" + id + R"(,"project":null,"kept":"/home/u/.kestrel/recovery/unsaved-1.kvplan"})");
  const HandoffResult result = asked.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  EXPECT_EQ(result.asked, 2u);
  // Ends both streams, so that the PageStream destructors can join their threads.
  server_->stop();
  // The report has one line for each valid answer, and the project is null for an untitled one.
  // /p/old.kvplan is absent because its stop id did not match.
  EXPECT_EQ(handoff_report(result, bound),
            (std::vector<std::string>{
                "kestrel-studio: the unsaved changes of /p/a.kvplan are kept in its version history; opening it offers them",
                "kestrel-studio: the unsaved changes of an untitled project are kept in "
                "/home/u/.kestrel/recovery/unsaved-1.kvplan; the next kestrel-studio offers them when it starts"}));
}

TEST_F(Bridge, APageThatNeverAnswersHoldsTheStopForTheBoundOnly) {
  PageStream silent(client(), with_token(), /*stays=*/true);
  wait_for_streams(*server_, 1);
  const auto bound = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  const HandoffResult result = server_->ask_pages_to_keep_work("/r", bound);
  // The silent page is given the whole bound before the stop goes on.
  EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
  // The page did receive the request, so the timeout comes from its silence and not from a missed
  // event.
  EXPECT_NE(silent.stop_id.load(), 0u);
  EXPECT_EQ(handoff_report(result, bound),
            (std::vector<std::string>{
                "kestrel-studio: 1 page did not answer within 1 s: unsaved changes there may be lost"}));
  server_->stop();
}

TEST_F(Bridge, APageClosedBeforeItAnswersIsNotWaitedFor) {
  // Does not stay: it closes its stream as soon as the stop request arrives, without answering.
  PageStream closing(client(), with_token());
  wait_for_streams(*server_, 1);
  const auto bound = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  const HandoffResult result = server_->ask_pages_to_keep_work("/r", bound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  closing.wait();
  // A page that closed is counted apart from one that timed out, and the report has no line for
  // it.
  EXPECT_EQ(result.closed, 1u);
  EXPECT_TRUE(handoff_report(result, bound).empty());
}

TEST(StopHandoff, WithoutPagesNothingIsAskedOrAwaited) {
  EventHub hub;
  StopHandoff handoff;
  // With an hour as the bound, any waiting at all would show up as a hanging test.
  const HandoffResult result = handoff.ask(hub, "/r", std::chrono::hours(1));
  EXPECT_EQ(result.asked, 0u);
  EXPECT_TRUE(handoff_report(result, std::chrono::hours(1)).empty());
}

TEST(HeadlessHost, WithoutAScriptHasNoDialogsAndSaysSo) {
  // A null script is a valid setup: native_dialogs answers false, and the dialogs answer as if
  // cancelled.
  HeadlessShellHost host(nullptr);
  EXPECT_EQ(handle_shell_service(host, "native_dialogs", Json::object()), CommandReply(Json(false)));
  EXPECT_EQ(handle_shell_service(host, "save_dialog", Json::object()), CommandReply(Json(nullptr)));
  EXPECT_EQ(handle_shell_service(host, "message_dialog", Json::object()), CommandReply(Json(false)));
}

TEST_F(Bridge, NoOtherSocketCanShareThePort) {
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  // Both sharing options are set before bind, so this socket asks for as much sharing as it can
  // and must still be turned away.
  const int yes = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = ::bind(other, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved at once, because close may overwrite errno.
  const int err = errno;
  ::close(other);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(err, EADDRINUSE);
}

TEST_F(Bridge, RefusesHeaderBlocksAboveTheLimitsBeforeTheToken) {
  // Connection: close makes the server end the connection after its answer, which lets read_all
  // finish.
  const std::string head =
      "POST /__kx/invoke/engine_ping HTTP/1.1\r\nHost: " + host_header_ + "\r\nConnection: close\r\n";
  const std::string token = "X-Kestrel-Token: " + server_->token() + "\r\n";
  const auto lines = [](int count, std::size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "X-Pad-" + std::to_string(i) + ": " + std::string(width, 'a') + "\r\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string request;
    const char* status_line;
  };
  // The first case has exactly 100 header lines: Host, Connection, the token, 96 pads and
  // Content-Length, about 59 KB in all. Sixty pads of 1200 characters come to about 73 KB in only
  // 64 lines, so size alone refuses them; 101 short pads make 104 lines, so count alone does. The
  // endless case has neither a token nor a blank line and still gets 431 rather than 401, so the
  // limits apply while the block is being read.
  const Case cases[] = {
      {"at the limits", head + token + lines(96, 600) + "Content-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"without a token", head + lines(96, 600) + "Content-Length: 0\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"too many bytes", head + token + lines(60, 1200) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"too many lines", head + token + lines(101, 1) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      // Never ends: the answer comes once the cap is passed.
      {"endless", head + lines(4000, 500), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const Case& c : cases) {
    RawPeer peer(server_->port());
    ASSERT_GE(peer.fd, 0);
    peer.send(c.request);
    const std::string answer = peer.read_all();
    EXPECT_EQ(answer.substr(0, std::string_view(c.status_line).size()), c.status_line) << c.what;
  }
}

class SlowPeers : public Bridge {
 protected:
  // Longer than the 300 ms lead plus the 1 s allowed for the page's call, so a passing call is
  // answered while every peer is still within its deadline.
  std::chrono::milliseconds header_deadline() const override { return std::chrono::milliseconds(1500); }
};

TEST_F(SlowPeers, DoNotKeepThePageWaiting) {
  constexpr int kPeers = 200;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>(server_->port()));
    ASSERT_GE(peers.back()->fd, 0);
    peers.back()->send("POST /__kx/invoke/engine_ping HTTP/1.1\r\nHost: " + host_header_ + "\r\n");
  }
  // Each peer sends one more header line every 100 ms and never the blank line.
  std::atomic<bool> done{false};
  std::atomic<int> closed{0};
  std::thread drip([&] {
    // Used by this thread alone; it makes each peer count once in `closed`, however many rounds
    // follow.
    std::vector<bool> open(kPeers, true);
    while (!done) {
      for (int i = 0; i < kPeers; ++i)
        if (open[i] && (peers[i]->closed_by_server() || !peers[i]->send("X-Slow: 1\r\n"))) {
          open[i] = false;
          ++closed;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Lets the slow peers settle in and send a few lines before the page makes its call.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto c = client();
  c.set_read_timeout(3, 0);
  const auto started = std::chrono::steady_clock::now();
  auto res = c.Post("/__kx/invoke/engine_ping", with_token(), "{}", "application/json");
  const auto waited = std::chrono::steady_clock::now() - started;
  // Sampled right after the answer, to show that the call did not have to wait for peers to be
  // dropped.
  const int closed_at_answer = closed;
  // The peers' header blocks are never whole: each is closed at the deadline.
  for (int i = 0; i < 100 && closed < kPeers; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The thread is stopped and joined before the first fatal assertion: leaving the test with a
  // joinable std::thread would terminate the program.
  done = true;
  drip.join();

  ASSERT_TRUE(res) << "the page's call was not answered while slow peers were connected";
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(closed_at_answer, 0) << "peers were closed before their deadline";
  EXPECT_EQ(closed, kPeers);
}

TEST_F(Bridge, ConnectionsAreCloseOnExec) {
  RawPeer peer(server_->port());
  ASSERT_GE(peer.fd, 0);
  peer.send("GET / HTTP/1.1\r\n");  // the server holds the connection, waiting for the rest
  // The peer's own port is the remote port of the socket the server accepted, which tells that
  // socket apart from others in this process.
  const std::uint16_t peer_port = local_port(peer.fd, false);
  bool found_listening = false;
  bool found_accepted = false;
  // The server accepts on its own time, so the scan repeats for up to about 1 s.
  for (int i = 0; i < 100 && !found_accepted; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      // Both the listening socket and those accepted from it have the server's port as their local
      // port; the test's own end does not, and other descriptors give 0.
      if (local_port(fd, false) != server_->port()) continue;
      const bool accepted = local_port(fd, true) == peer_port;
      const bool listening = local_port(fd, true) == 0;
      if (!accepted && !listening) continue;
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << (accepted ? "accepted" : "listening") << " socket";
      found_accepted = found_accepted || accepted;
      found_listening = found_listening || listening;
    }
    if (!found_accepted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found_listening);
  EXPECT_TRUE(found_accepted);
}

TEST_F(Bridge, CommandsStartWithOnlyStandardDescriptors) {
  // An open event stream and an idle kept-alive connection besides the call's own.
  std::thread stream([&] {
    auto c = client();
    // Returning true while the hub counts a stream keeps this one open until the server stops.
    c.Get("/__kx/events", with_token(), [&](const char*, std::size_t) { return server_->events().stream_count() > 0; });
  });
  for (int i = 0; i < 200 && server_->events().stream_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto idle = client();
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Post("/__kx/shell/app_version", with_token(), "{}", "application/json"));

  // The shell lists its own descriptors while it waits for `ls`.
  const Json reply = post_json("/__kx/invoke/shell_exec", R"({"request":{"command":"ls /proc/$$/fd"}})");
  // Stopping ends the event stream; without it the join below would wait forever.
  server_->stop();
  stream.join();
  // Any descriptor inherited from the server, such as a connection or the listening socket, would
  // add a line to this list.
  EXPECT_EQ(reply["value"]["stdout"], "0\n1\n2\n") << reply.dump();
}

TEST(BridgeToken, IsLongRandomAndComparedWhole) {
  const std::string a = make_bridge_token();
  const std::string b = make_bridge_token();
  EXPECT_EQ(a.size(), 43u);  // 32 bytes, base64url without padding
  EXPECT_NE(a, b);
  EXPECT_TRUE(token_matches(a, a));
  // A correct prefix, one character short, must not match.
  EXPECT_FALSE(token_matches(a.substr(0, 42), a));
  EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace kx
