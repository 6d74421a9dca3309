// Rows kept back: a node whose one output edge goes to a node with no other input
// may judge rows for that node and keep back those the node would send nowhere
// (a source that parses rows judging them by the filter behind it). It counts them
// here, before it sends the rows that came after them; the fed node counts them as
// its own once its input has ended.
//
// Thread safety: the count is atomic; a count read after the input's end holds
// every row kept back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan/plan.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct RowsKeptBack {
  std::atomic<std::uint64_t> rows{0};
};

// True for a row the fed node would send nowhere. A judge keeps state of its own:
// one per thread.
using KeepBackJudge = std::function<bool(const Row&)>;

// Makes a judge for one more thread (`make`), and names the fields the judges read
// when that is known: a row holding those fields can be judged before the others
// are built.
struct KeepBackJudges {
  std::function<KeepBackJudge()> make;
  std::optional<std::vector<std::string>> reads;
  explicit operator bool() const { return static_cast<bool>(make); }
};

// The pairs of a lane that may share a count: by node id, the feeding node and the
// fed node hold the same count.
struct KeptBackPairs {
  std::map<std::string, std::shared_ptr<RowsKeptBack>> by_feeder;
  std::map<std::string, std::shared_ptr<RowsKeptBack>> by_fed;
};

KeptBackPairs kept_back_pairs(const std::vector<EdgePlan>& edges);

}  // namespace kx
