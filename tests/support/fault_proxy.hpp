// A TCP proxy on 127.0.0.1 in front of a test server, for fault tests: it forwards both
// ways and, the first time the client sends a chunk holding the armed text, does what
// the armed fault says: forward it and drop the answer (both connections are closed),
// or hold it back for a while or until the client goes away (a held chunk whose client
// went away is never forwarded). What either side sends may also be rewritten on its
// way (a filter made for each connection and direction). Every thread and socket ends with the proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kx::testing_util {

class FaultProxy {
public:
  enum class Fault {
    drop_answer,  // the chunk reaches the server; its answer never reaches the client
    hold,         // the chunk waits `hold_for` (for ever when zero), then goes on if the client is still there
  };

  FaultProxy(std::string host, std::uint16_t port);
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  ~FaultProxy();

  // Takes what one side of a connection sent, a chunk at a time, and returns what goes on.
  using Rewrite = std::function<std::string(std::string_view)>;

  std::uint16_t port() const { return port_; }
  // Connections opened from now on pass what their client sends through `client()`'s
  // filter and what the server answers through `server()`'s (either may be empty).
  void rewrite(std::function<Rewrite()> client, std::function<Rewrite()> server = {});
  void arm(std::string trigger, Fault fault, std::chrono::milliseconds hold_for = {});
  // True once the armed fault has met its chunk; waits at most `timeout`.
  bool wait_triggered(std::chrono::milliseconds timeout);

private:
  struct Link;
  void accept_loop();
  void pump(std::shared_ptr<Link> link, bool from_client);
  bool hold_chunk(const std::shared_ptr<Link>& link, std::chrono::milliseconds hold_for);

  std::string host_;
  std::uint16_t server_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string trigger_;
  Fault fault_ = Fault::hold;
  std::chrono::milliseconds hold_for_{0};
  bool armed_ = false, triggered_ = false;
  std::function<Rewrite()> make_client_rewrite_, make_server_rewrite_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kx::testing_util
