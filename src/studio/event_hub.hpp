// Window events to the page: emit(name, payload) hands one event to every
// connected event stream, each with a bounded queue; a full queue makes the
// producer wait (events are never dropped) until the stream reads or closes.
// Names are refused unless `valid_event_name` accepts them. Each event travels as the JSON {"name":..,"payload":..}.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "engine/json/json.hpp"

namespace kx {

class EventStream {
 public:
  explicit EventStream(std::size_t capacity) : capacity_(capacity) {}
  // The next event's JSON text; none when `wait` passed first or the stream closed.
  std::optional<std::string> next(std::chrono::milliseconds wait);
  bool closed();
  void close();
  // Waits for room; false when the stream closed.
  bool push(const std::string& event);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

class EventHub {
 public:
  explicit EventHub(std::size_t capacity = 4096) : capacity_(capacity) {}
  bool emit(std::string_view name, const Json& payload);
  std::shared_ptr<EventStream> open_stream();
  void close_stream(const std::shared_ptr<EventStream>& stream);
  std::size_t stream_count();
  // Closes every stream; later streams open closed.
  void close_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace kx
