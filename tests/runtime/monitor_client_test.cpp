/*
 * Sends log batches to a real HTTP server on the loopback address and checks what arrives, with
 * which headers, and what ends up in the fallback file. MonitorServer records requests on its own
 * thread and answers with a status the test can change. The fixture moves the process into a
 * temporary folder, because the fallback file is written to the working folder. The last test runs
 * the client behind MonitorPusher, which queues batches between the caller and the sending.
 */
#include "runtime/monitor_client.hpp"

#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "runtime_test_util.hpp"

namespace kx {
namespace monitor_client_test {

using runtime_test::ScopedEnv;

// A loopback monitoring service that answers every POST with `status`.
struct MonitorServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic because the test changes it while the server thread reads it.
  std::atomic<int> status{200};
  // Guards the three lists below while a handler adds to them, so entries at the same index belong
  // to the same request.
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<std::string> auth;
  std::vector<std::string> content_types;

  MonitorServer() {
    server.Post("/in", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      auth.push_back(req.get_header_value("authorization"));
      content_types.push_back(req.get_header_value("content-type"));
      res.status = status.load();
    });
    // Binding happens before the thread starts, so the port chosen by the system is known when the
    // constructor returns. The wait below makes sure the first push finds the server running.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MonitorServer() {
    // stop ends the listening loop so that join can return; destroying a thread that is still
    // joinable would end the program.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/in"; }
};

// Runs the test inside a temporary working folder (the fallback file lands there).
struct MonitorClientTest : ::testing::Test {
  runtime_test::TempFolder folder;
  std::filesystem::path previous = std::filesystem::current_path();
  void SetUp() override { std::filesystem::current_path(folder.path); }
  // TearDown runs before the members are destroyed, so the process has left the temporary folder
  // by the time it is removed.
  void TearDown() override { std::filesystem::current_path(previous); }
  std::string fallback() const { return runtime_test::read_file(folder.path / kMonitorFallbackFile); }
};

TEST_F(MonitorClientTest, BatchesCarryTheBearerTokenAndNdjsonType) {
  MonitorServer service;
  ScopedEnv token("MONITOR_TOKEN", "tok-1");
  MonitorClient client(service.url(), true);
  client.push("{\"a\":1}\n");
  // An empty batch sends no request, so the list still holds one body.
  client.push("");
  // push returns after the service has answered, so the lists can be read at once.
  ASSERT_EQ(service.bodies, std::vector<std::string>{"{\"a\":1}\n"});
  EXPECT_EQ(service.auth, std::vector<std::string>{"Bearer tok-1"});
  EXPECT_EQ(service.content_types, std::vector<std::string>{"application/x-ndjson"});
  EXPECT_FALSE(std::filesystem::exists(folder.path / kMonitorFallbackFile));
}

TEST_F(MonitorClientTest, TokenIsWithheldWhenBlankOrNotAllowed) {
  MonitorServer service;
  {
    // A token of only spaces is treated as no token, rather than sent as an empty bearer value.
    ScopedEnv token("MONITOR_TOKEN", "   ");
    MonitorClient client(service.url(), true);
    client.push("x\n");
  }
  {
    ScopedEnv token("MONITOR_TOKEN", "tok-2");
    MonitorClient client(service.url(), false);
    client.push("y\n");
  }
  // A header that was not sent reads as an empty text, so two empty entries mean two requests
  // without a token.
  EXPECT_EQ(service.auth, (std::vector<std::string>{"", ""}));
}

TEST_F(MonitorClientTest, RefusedBatchesGoToTheFallbackFileInOrder) {
  MonitorServer service;
  // 204 shows that success is not limited to 200; the accepted batch must not reach the file.
  service.status = 204;
  MonitorClient client(service.url(), false);
  client.push("accepted\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path / kMonitorFallbackFile));
  for (int status : {401, 500}) {
    service.status = status;
    client.push("batch " + std::to_string(status) + "\n");
  }
  EXPECT_EQ(fallback(), "batch 401\nbatch 500\n");
}

TEST_F(MonitorClientTest, UnreachableServiceFallsBackAndNoUrlDoesNothing) {
  int port;
  {
    // The server runs just long enough to obtain a port; once it is destroyed, nothing listens
    // there and the connection fails.
    MonitorServer closed;
    port = closed.port;
  }
  MonitorClient unreachable("http://127.0.0.1:" + std::to_string(port) + "/in", false);
  unreachable.push("{\"h\":1}\n");
  EXPECT_EQ(fallback(), "{\"h\":1}\n");

  // Removing the file written above lets the last check show that a client without an address
  // creates none.
  std::filesystem::remove(folder.path / kMonitorFallbackFile);
  ScopedEnv token("MONITOR_TOKEN", "tok");
  MonitorClient none(std::nullopt, true);
  EXPECT_FALSE(none.active());
  none.push("z\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path / kMonitorFallbackFile));
}

TEST_F(MonitorClientTest, PusherKeepsOrderAndJoinsBatchesWhenTheQueueIsFull) {
  MonitorServer service;
  // With every request refused, each batch goes both to the service and to the file, so the order
  // can be checked in both places.
  service.status = 500;
  {
    // A queue of 2 fills up quickly with 20 lines. Batches that do not fit are joined rather than
    // dropped, so the number of requests is not fixed.
    MonitorPusher pusher(std::make_unique<MonitorClient>(service.url(), false), 2);
    for (int i = 0; i < 20; ++i) pusher.enqueue("line " + std::to_string(i) + "\n");
    // Waits until the queue has been sent; the checks below depend on it.
    pusher.finish();
  }
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(fallback(), expected);
  std::string received;
  // Only the joined bodies are compared, since how the lines are split over requests depends on
  // timing.
  for (const auto& body : service.bodies) received += body;
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace kx
