/*
 * Fans each event out as JSON text to the open streams, whose bounded queues link the emitting
 * threads to the readers. The hub's mutex guards the stream list and each stream's own mutex its
 * queue.
 */
#include "studio/event_hub.hpp"

#include <algorithm>

namespace kx {

std::optional<std::string> EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  // The queue is checked rather than `closed_`, so events queued before a close can still be read.
  if (queue_.empty()) return std::nullopt;
  std::string out = std::move(queue_.front());
  queue_.pop_front();
  // Readers and producers share one condition variable; this wakes a `push` waiting for room.
  changed_.notify_all();
  return out;
}

bool EventStream::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool EventStream::push(const std::string& event) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return false;
  queue_.push_back(event);
  changed_.notify_all();
  return true;
}

bool EventHub::emit(std::string_view name, const Json& payload) {
  if (!valid_event_name(name)) return false;
  Json event = Json::object();
  event["name"] = std::string(name);
  event["payload"] = payload;
  // Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string text = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard lock(mutex_);
    // Copied so that a `push` blocked on a full queue does not hold the hub's lock, which
    // `close_stream` needs.
    targets = streams_;
  }
  for (auto& stream : targets) stream->push(text);
  return true;
}

std::shared_ptr<EventStream> EventHub::open_stream() {
  auto stream = std::make_shared<EventStream>(capacity_);
  std::lock_guard lock(mutex_);
  if (closed_)
    stream->close();
  else
    streams_.push_back(stream);
  return stream;
}

void EventHub::close_stream(const std::shared_ptr<EventStream>& stream) {
  stream->close();
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::size_t EventHub::stream_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& stream : streams_) stream->close();
  streams_.clear();
}

}  // namespace kx
