// Lane counters: the state behind the expression functions next, current and
// reset. A process-wide registry holds one entry per (run id, lane id); each node
// of the lane counts in its own slot, made current for the node's thread with a
// `CounterSlotScope`, so two nodes never share a sequence.
//
// Thread safety: the registry has one lock (held for all of lane_counters_for);
// each lane's slot map and each node slot have their own lock. Lock order:
// registry, lane slots, one node slot. counter_function takes only the current
// slot's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/plan.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct CounterState {
  std::int64_t start = 1;
  std::int64_t step = 1;
  CounterReset reset = CounterReset::Run;
};

struct CounterTable {
  std::map<std::string, CounterState, std::less<>> declared;
  std::map<std::string, std::int64_t, std::less<>> kept;
};

struct CounterValue {
  std::optional<std::int64_t> current;
  std::optional<std::int64_t> pending_start;
};

struct NodeCounterSlot {
  std::shared_ptr<const CounterTable> table;
  std::mutex mutex;
  std::map<std::string, CounterValue, std::less<>> values;
};

struct LaneCounters {
  std::shared_ptr<const CounterTable> table;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NodeCounterSlot>, std::less<>> slots;
};

// The state of counter `name`: the declared one, else start at the value kept from an
// earlier run (1 when none), step 1, reset "run".
CounterState counter_lookup(const CounterTable& table, std::string_view name);

// The declared counters: start from the kept lane variable of the same name, else
// 1; a step of 0 counts as 1.
std::map<std::string, CounterState, std::less<>> counters_from_plan(
    const std::vector<CounterPlan>& counters, const std::map<std::string, std::int64_t, std::less<>>& kept);

// The entry of (run, lane), made on the first session; a later session clears the
// values of counters declared with reset "session" in every node slot.
std::shared_ptr<LaneCounters> lane_counters_for(const std::string& run_id, const std::string& lane_id,
                                                const std::vector<CounterPlan>& counters, const Variables& variables);
void drop_run_counters(std::string_view run_id);

// The node's slot in the lane entry, made empty on first use and reused after.
std::shared_ptr<NodeCounterSlot> get_node_state_slot(LaneCounters& lane, const std::string& node_id);

// Makes `slot` the current thread's counter slot until the scope ends.
class CounterSlotScope {
public:
  explicit CounterSlotScope(std::shared_ptr<NodeCounterSlot> slot);
  ~CounterSlotScope();
  CounterSlotScope(const CounterSlotScope&) = delete;
  CounterSlotScope& operator=(const CounterSlotScope&) = delete;

private:
  std::shared_ptr<NodeCounterSlot> slot_;
  NodeCounterSlot* previous_;
};

// next / current / reset; none when `name` is not one of them.
std::optional<Value> counter_function(std::string_view name, std::span<const Value> args);

// Int; a finite whole Float (saturated); a whole Decimal in range; a trimmed
// integer text, else a text read as a float under the Float rule.
std::optional<std::int64_t> value_as_integer(const Value& value);

// Installs counter_function as the expression library's counter hook.
void install_lane_counter_hook();

}  // namespace kx
