#include "nodes/analytics/routed_lanes.hpp"

#include <algorithm>
#include <utility>

#include "engine/rows/spent_rows.hpp"

namespace kx {
namespace {

// A dataset comes in one batch: it is routed in parts, so the lanes start early.
constexpr std::size_t kPartRows = 4096;
// Parts queued per lane at most before the feeder waits.
constexpr std::size_t kLaneBacklog = 8;
// Rows built on other cores: a row's key is asked for this many rows ahead of its
// routing, the slot of its number half as many.
constexpr std::size_t kAhead = 32;

}  // namespace

// The rows of one batch, kept while a lane may still read them.
struct RoutedLanes::HeldRows {
  std::vector<Row> rows;
  Dataset dataset;
  HeldRows() = default;
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;
  ~HeldRows() { give_back_rows(rows); }
};

RoutedLanes::RoutedLanes(std::size_t lanes, std::vector<std::string> key_fields, Gather gather, KeyNulls nulls)
    : gather_(std::move(gather)), router_(std::move(key_fields), std::max<std::size_t>(lanes, 1), nulls),
      lanes_(std::max<std::size_t>(lanes, 1)) {
  for (std::size_t w = 0; w < lanes_.size(); ++w) lanes_[w].thread = std::jthread([this, w] { run_lane(w); });
}

void RoutedLanes::add(SourceBatch batch, std::uint64_t first_index) {
  auto held = std::make_shared<HeldRows>();
  std::span<const Row> rows = batch.rows;
  if (batch.owned) {
    held->rows = std::move(*batch.owned);
    batch.owned->clear();
    rows = held->rows;
  } else {
    held->dataset = std::move(batch.dataset);
  }
  for (std::size_t at = 0; at < rows.size(); at += kPartRows) {
    const std::size_t n = std::min(kPartRows, rows.size() - at);
    route(held, rows.subspan(at, n), first_index + at);
  }
}

void RoutedLanes::route(const std::shared_ptr<HeldRows>& held, std::span<const Row> rows, std::uint64_t first_index) {
  std::vector<Part> parts(lanes_.size());
  for (Part& part : parts) part.routed.reserve(rows.size() / lanes_.size() + rows.size() / 8 + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + kAhead < rows.size()) router_.prefetch(rows[i + kAhead]);
    if (i + kAhead / 2 < rows.size()) router_.prefetch_slot(rows[i + kAhead / 2]);
    RoutedRow routed{static_cast<std::uint32_t>(i)};
    const std::uint32_t lane = router_.lane_of(rows[i], routed);
    parts[lane].routed.push_back(routed);
  }
  for (std::size_t w = 0; w < lanes_.size(); ++w) {
    Part& part = parts[w];
    if (part.routed.empty()) continue;
    part.held = held;
    part.rows = LaneRows{rows, {}, first_index};
    push(lanes_[w], std::move(part));
  }
}

void RoutedLanes::push(Lane& lane, Part part) {
  std::unique_lock lock(lane.mutex);
  lane.to_feeder.wait(lock, [&] { return lane.queue.size() < kLaneBacklog; });
  const bool was_empty = lane.queue.empty();
  lane.queue.push_back(std::move(part));
  lock.unlock();
  // The lane waits only on an empty queue.
  if (was_empty) lane.to_worker.notify_one();
}

void RoutedLanes::finish() {
  if (finished_) return;
  finished_ = true;
  for (Lane& lane : lanes_) {
    {
      std::lock_guard lock(lane.mutex);
      lane.finished = true;
    }
    lane.to_worker.notify_one();
  }
  for (Lane& lane : lanes_)
    if (lane.thread.joinable()) lane.thread.join();
}

void RoutedLanes::run_lane(std::size_t w) {
  Lane& lane = lanes_[w];
  while (true) {
    Part part;
    {
      std::unique_lock lock(lane.mutex);
      lane.to_worker.wait(lock, [&] { return !lane.queue.empty() || lane.finished; });
      if (lane.queue.empty()) return;
      const bool was_full = lane.queue.size() == kLaneBacklog;
      part = std::move(lane.queue.front());
      lane.queue.pop_front();
      lock.unlock();
      // The feeder waits only on a full queue.
      if (was_full) lane.to_feeder.notify_one();
    }
    part.rows.routed = part.routed;
    gather_(w, part.rows);
  }
}

}  // namespace kx
