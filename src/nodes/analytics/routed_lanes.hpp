// Rows of a gathering node spread over worker lanes by their key: the node's
// thread sends each row only to the lane of its key (KeyRouter), and each lane
// gathers its rows on its own thread, in input order. So every key's rows are
// gathered by one lane in the order one thread would gather them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/rows/row.hpp"
#include "nodes/analytics/partition_key.hpp"
#include "nodes/analytics/source_rows.hpp"

namespace kx {

class RoutedLanes {
public:
  // Called on lane `lane`'s thread only, one call at a time per lane.
  using Gather = std::function<void(std::size_t lane, const LaneRows& rows)>;

  // Starts `lanes` threads (at least 1). `nulls`: the key text whose hash each
  // routed row carries to its lane.
  RoutedLanes(std::size_t lanes, std::vector<std::string> key_fields, Gather gather,
              KeyNulls nulls = KeyNulls::AsEmptyText);
  RoutedLanes(const RoutedLanes&) = delete;
  RoutedLanes& operator=(const RoutedLanes&) = delete;
  ~RoutedLanes() { finish(); }

  // Routes the batch; `first_index` is the input position of its first row. Waits
  // while a lane is many parts behind. Flow rows are taken and given back for reuse
  // once every lane is done with them.
  void add(SourceBatch batch, std::uint64_t first_index);
  // Waits until every lane has gathered every row added.
  void finish();

private:
  struct HeldRows;
  struct Part {
    std::shared_ptr<HeldRows> held;
    LaneRows rows;
    std::vector<RoutedRow> routed;
  };
  struct Lane {
    std::mutex mutex;
    std::condition_variable to_worker;  // a part queued, or the input finished
    std::condition_variable to_feeder;  // room in the queue
    std::deque<Part> queue;
    bool finished = false;
    std::jthread thread;
  };

  void route(const std::shared_ptr<HeldRows>& held, std::span<const Row> rows, std::uint64_t first_index);
  void push(Lane& lane, Part part);
  void run_lane(std::size_t lane);

  Gather gather_;
  KeyRouter router_;
  std::vector<Lane> lanes_;
  bool finished_ = false;
};

}  // namespace kx
