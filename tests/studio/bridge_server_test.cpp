// The loopback bridge: what it refuses (token, Host, Origin, OPTIONS, oversized
// bodies), how it answers commands and shell services, how it serves the embedded
// files, and the event stream.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "studio/bridge_server.hpp"
#include "studio/headless_host.hpp"

namespace kx {
namespace bridge_server_test {

std::vector<unsigned char> gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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
const std::vector<unsigned char> kIndexGz = gzip(kIndex);
const EmbeddedFile kIndexFile{"/index.html", "text/html; charset=utf-8", kIndexGz};

const EmbeddedFile* test_files(std::string_view path) {
  return path == "/index.html" ? &kIndexFile : nullptr;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeOptions options;
    options.find_file = test_files;
    options.shell = &host_;
    options.body_limit = 4096;
    options.app = std::make_shared<AppHandle>();
    auto started = BridgeServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    host_header_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Headers with_token(httplib::Headers extra = {}) {
    extra.emplace("X-Kestrel-Token", server_->token());
    return extra;
  }
  Json post_json(const std::string& path, const std::string& body) {
    auto res = client().Post(path.c_str(), with_token(), body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body);
  }

  HeadlessShellHost host_{std::make_shared<DialogScript>(Json::parse(R"(["/tmp/chosen.kvplan", true])"))};
  std::unique_ptr<BridgeServer> server_;
  std::string host_header_;
};

TEST_F(Bridge, RefusesRequestsThatFailTheChecks) {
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
  EXPECT_EQ(post_json("/__kx/shell/app_version", ""), Json::parse(R"({"ok":true,"value":"0.9.0"})"));
  EXPECT_EQ(post_json("/__kx/shell/tray_create", "{}"),
            Json::parse(R"({"ok":false,"error":"shell service tray_create is not permitted"})"));
  // Scripted dialogs stand in for native ones; they answer in order, then the user "cancels".
  EXPECT_EQ(post_json("/__kx/shell/native_dialogs", "{}")["value"], true);
  EXPECT_EQ(post_json("/__kx/shell/save_dialog", R"({"title":"Save Kestrel pipeline"})")["value"],
            "/tmp/chosen.kvplan");
  EXPECT_EQ(post_json("/__kx/shell/message_dialog", R"({"message":"Discard?"})")["value"], true);
  EXPECT_EQ(post_json("/__kx/shell/open_dialog", "{}")["value"], nullptr);
  post_json("/__kx/shell/set_title", R"({"title":"Kestrel Studio - a.kvplan"})");
  EXPECT_EQ(post_json("/__kx/shell/title", "{}")["value"], "Kestrel Studio - a.kvplan");
}

TEST_F(Bridge, ServesEmbeddedFilesCompressedOrPlain) {
  auto c = client();
  c.set_decompress(false);
  auto zipped = c.Get("/", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->body, std::string(kIndexGz.begin(), kIndexGz.end()));
  EXPECT_EQ(zipped->get_header_value("Content-Type"), "text/html; charset=utf-8");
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
      const auto event = received.find("data: ");
      return event == std::string::npos || received.find("\n\n", event) == std::string::npos;
    });
  });
  for (int i = 0; i < 200 && server_->events().stream_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->events().stream_count(), 1u);
  EXPECT_FALSE(server_->events().emit("bad name!", Json(1)));
  EXPECT_TRUE(server_->events().emit("db_stream_done_s1", Json::parse(R"({"rows_read":2,"error":null})")));
  reader.join();
  EXPECT_NE(received.find(R"(data: {"name":"db_stream_done_s1","payload":{"rows_read":2,"error":null}})"),
            std::string::npos)
      << received;
  EXPECT_EQ(received.find("bad name"), std::string::npos);
}

TEST(HeadlessHost, WithoutAScriptHasNoDialogsAndSaysSo) {
  HeadlessShellHost host(nullptr);
  EXPECT_EQ(handle_shell_service(host, "native_dialogs", Json::object()), CommandReply(Json(false)));
  EXPECT_EQ(handle_shell_service(host, "save_dialog", Json::object()), CommandReply(Json(nullptr)));
  EXPECT_EQ(handle_shell_service(host, "message_dialog", Json::object()), CommandReply(Json(false)));
}

TEST(BridgeToken, IsLongRandomAndComparedWhole) {
  const std::string a = make_bridge_token();
  const std::string b = make_bridge_token();
  EXPECT_EQ(a.size(), 43u);  // 32 bytes, base64url without padding
  EXPECT_NE(a, b);
  EXPECT_TRUE(token_matches(a, a));
  EXPECT_FALSE(token_matches(a.substr(0, 42), a));
  EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace kx
