#include "engine/exec/event_bus.hpp"

#include <charconv>

#include "engine/exec/run_log.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx {

std::uint64_t EventBus::publish(EngineEvent event) {
  std::lock_guard lock(mutex_);
  if (records_.size() >= capacity_) records_.pop_front();
  std::uint64_t seq = next_seq_++;
  records_.push_back(BusRecord{seq, unix_millis_now(), std::move(event)});
  published_.notify_all();
  return seq;
}

bool EventBus::wait_past(std::uint64_t cursor, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return published_.wait_for(lock, timeout, [&] { return next_seq_ - 1 > cursor; });
}

std::uint64_t EventBus::last_seq() const {
  std::lock_guard lock(mutex_);
  return next_seq_ - 1;
}

BusReadResult EventBus::read(std::uint64_t cursor) const {
  BusReadResult result;
  result.cursor = cursor;
  {
    std::lock_guard lock(mutex_);
    result.bus_len = records_.size();
    if (!records_.empty()) {
      // The held seqs are contiguous, so the first match is found by arithmetic.
      std::uint64_t first = records_.front().seq;
      std::size_t start = cursor < first ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cursor - first + 1, records_.size()));
      result.events.reserve(std::max<std::size_t>(4, records_.size() - start));
      for (std::size_t i = start; i < records_.size(); ++i) result.events.push_back(records_[i]);
    }
  }
  if (!result.events.empty()) result.cursor = result.events.back().seq;
  return result;
}

// Never destroyed: detached threads (abandoned attempts, command tasks) may still
// publish while the process exits.
EventBus& process_event_bus() {
  static EventBus* bus = new EventBus();
  return *bus;
}

void event_bus_publish(EngineEvent event) {
  mask_event_texts(event, [](std::string_view text) { return mask_secret_values(text); });
  reporter_forward(event);
  process_event_bus().publish(std::move(event));
}

BusReadResult event_bus_read(std::uint64_t cursor) { return process_event_bus().read(cursor); }

std::uint64_t event_bus_last_seq() { return process_event_bus().last_seq(); }

bool event_bus_wait(std::uint64_t cursor, std::chrono::milliseconds timeout) {
  return process_event_bus().wait_past(cursor, timeout);
}

void bus_record_to_json(const BusRecord& record, std::string& out) {
  char buf[24];
  out += "{\"seq\":";
  out.append(buf, std::to_chars(buf, buf + sizeof buf, record.seq).ptr);
  out += ",\"timestamp\":";
  out.append(buf, std::to_chars(buf, buf + sizeof buf, record.timestamp).ptr);
  out += ",\"event\":";
  event_to_json(record.event, out);
  out += '}';
}

}  // namespace kx
