// The monitor client: pushes batches of newline-delimited JSON lines to an
// outside monitoring service with one HTTP POST each (5-second limit, optional
// bearer token); a batch the service does not accept is appended to the local
// fallback file ("kestrel-monitor-fallback.ndjson" in the working folder unless
// another path is given). Without
// a URL every push does nothing. Failures never reach the caller.
//
// `MonitorClient` is used by one thread at a time. `MonitorPusher` owns a client
// and pushes from a thread of its own, so the caller never waits for the
// service; its methods may be called from one producer thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kx {

inline constexpr std::string_view kMonitorFallbackFile = "kestrel-monitor-fallback.ndjson";

class MonitorClient {
public:
  // With a URL, writes the "monitor: pushing to" line to standard error.
  // `token_allowed` false keeps MONITOR_TOKEN from being sent to this address.
  MonitorClient(std::optional<std::string> url, bool token_allowed,
                std::filesystem::path fallback = std::filesystem::path(kMonitorFallbackFile));
  ~MonitorClient();
  MonitorClient(const MonitorClient&) = delete;
  MonitorClient& operator=(const MonitorClient&) = delete;

  // Blocks until the batch was accepted, written to the fallback file or lost.
  void push(std::string_view batch);
  bool active() const { return handle_ != nullptr; }

private:
  std::optional<std::string> url_;
  std::optional<std::string> token_;
  std::filesystem::path fallback_;
  void* handle_ = nullptr;  // CURL easy handle
};

// MONITOR_TOKEN when set, valid text and not blank; used untrimmed.
std::optional<std::string> monitor_token_from_env();

class MonitorPusher {
public:
  explicit MonitorPusher(std::unique_ptr<MonitorClient> client, std::size_t max_queued = 8);
  ~MonitorPusher();  // finishes what is queued
  MonitorPusher(const MonitorPusher&) = delete;
  MonitorPusher& operator=(const MonitorPusher&) = delete;

  // Queues a batch; when the queue is full the batch joins the last queued one.
  void enqueue(std::string batch);
  // Pushes everything queued, then stops the thread.
  void finish();

private:
  void loop();

  std::unique_ptr<MonitorClient> client_;
  std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kx
