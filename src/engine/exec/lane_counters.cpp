/*
 * Gives the expression functions next, current and reset their state. A registry keeps one
 * LaneCounters per run and lane, with a table of starts and steps and one slot of values per node.
 * A CounterSlotScope puts a node's slot in a thread-local pointer, where counter_function finds
 * it, so the same counter name counts separately in each node. Where locks nest, the order is
 * registry, lane, slot. Expressions reach this code through the hook that
 * install_lane_counter_hook sets, and drop_run_counters removes a run's entries.
 */
#include "engine/exec/lane_counters.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/functions.hpp"
#include "engine/values/decimal.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

struct CounterRegistry {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<LaneCounters>> entries;
};

CounterRegistry& registry() {
  static CounterRegistry r;
  return r;
}

// The slot of the node this thread is evaluating for; null outside a CounterSlotScope.
thread_local NodeCounterSlot* t_slot = nullptr;

// Takes whole numbers only: 3.0 gives 3, while 2.5, NaN and the infinities give nothing. Finite
// values beyond the range are clamped, so 1e300 gives the largest int64.
std::optional<std::int64_t> from_float(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  // As a double this constant rounds up to 2^63, the first value the cast below could not hold;
  // casting it would be undefined behaviour.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Plain digits are parsed as an integer first, since a double would lose the last digit of
// 9007199254740993. Other texts go through from_float: "12.0" gives 12, and 9223372036854775808 is
// clamped to the largest int64. A leading plus is cut off because from_chars does not accept one.
std::optional<std::int64_t> from_text(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::string_view parse = s.front() == '+' ? s.substr(1) : s;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    if (ec == std::errc() && end == parse.data() + parse.size()) return v;
    // Out of range integer texts still read as floats below.
  }
  std::string_view f = s.front() == '+' ? s.substr(1) : s;
  double d = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), d);
  if (end != f.data() + f.size() || f.empty()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return from_float(d);
}


Value hook(std::string_view lower_name, std::span<Value> args) {
  auto v = counter_function(lower_name, std::span<const Value>(args.data(), args.size()));
  return v ? std::move(*v) : Value(Null{});
}

}  // namespace

CounterState counter_lookup(const CounterTable& table, std::string_view name) {
  if (auto it = table.declared.find(name); it != table.declared.end()) return it->second;
  CounterState s;
  if (auto it = table.kept.find(name); it != table.kept.end()) s.start = it->second;
  return s;
}

std::map<std::string, CounterState, std::less<>> counters_from_plan(
    const std::vector<CounterPlan>& counters, const std::map<std::string, std::int64_t, std::less<>>& kept) {
  std::map<std::string, CounterState, std::less<>> declared;
  for (const CounterPlan& c : counters) {
    CounterState s;
    if (auto it = kept.find(c.name); it != kept.end()) s.start = it->second;
    // A step of 0 would make next repeat one value for good, so it counts as 1.
    s.step = c.step == 0 ? 1 : c.step;
    s.reset = c.reset;
    declared.insert_or_assign(c.name, s);
  }
  return declared;
}

// The first call for a run and lane fixes the table; later calls ignore `counters` and `variables`
// and give back the same object. They do erase the values of counters declared with a Session
// reset, in every slot, so those begin again at their start while the others go on.
std::shared_ptr<LaneCounters> lane_counters_for(const std::string& run_id, const std::string& lane_id,
                                                const std::vector<CounterPlan>& counters, const Variables& variables) {
  CounterRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto key = std::make_pair(run_id, lane_id);
  if (auto it = r.entries.find(key); it != r.entries.end()) {
    LaneCounters& lane = *it->second;
    std::lock_guard slots_lock(lane.mutex);
    for (auto& [node, slot] : lane.slots) {
      std::lock_guard slot_lock(slot->mutex);
      for (auto v = slot->values.begin(); v != slot->values.end();) {
        auto d = lane.table->declared.find(v->first);
        if (d != lane.table->declared.end() && d->second.reset == CounterReset::Session) v = slot->values.erase(v);
        else ++v;
      }
    }
    return it->second;
  }
  auto table = std::make_shared<CounterTable>();
  for (const auto& [name, value] : variables)
    if (auto i = value_as_integer(value)) table->kept.emplace(name, *i);
  table->declared = counters_from_plan(counters, table->kept);
  auto lane = std::make_shared<LaneCounters>();
  lane->table = std::move(table);
  r.entries.emplace(std::move(key), lane);
  return lane;
}

// Only the registry's references go: a lane or slot someone still holds lives on, but the next
// lane_counters_for of that run builds a new one.
void drop_run_counters(std::string_view run_id) {
  CounterRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [&](const auto& entry) { return entry.first.first == run_id; });
}

// The slot is made at the first request and shared from then on, so a node that asks again goes on
// from its earlier values.
std::shared_ptr<NodeCounterSlot> get_node_state_slot(LaneCounters& lane, const std::string& node_id) {
  std::lock_guard lock(lane.mutex);
  auto& slot = lane.slots[node_id];
  if (!slot) {
    slot = std::make_shared<NodeCounterSlot>();
    slot->table = lane.table;
  }
  return slot;
}

// Keeps the slot alive while the raw thread-local pointer refers to it, and remembers the pointer
// before it so that scopes can nest. A scope must end on the thread that began it, inner ones
// first.
CounterSlotScope::CounterSlotScope(std::shared_ptr<NodeCounterSlot> slot) : slot_(std::move(slot)), previous_(t_slot) {
  t_slot = slot_.get();
}

CounterSlotScope::~CounterSlotScope() { t_slot = previous_; }

// No value means the name is not a counter function; a missing, blank or non-text counter name
// gives Null instead.
std::optional<Value> counter_function(std::string_view name, std::span<const Value> args) {
  if (name != "next" && name != "current" && name != "reset") return std::nullopt;
  if (args.empty() || !std::holds_alternative<std::string>(args[0])) return Value(Null{});
  std::string_view counter = trim(std::get<std::string>(args[0]));
  if (counter.empty()) return Value(Null{});
  NodeCounterSlot* slot = t_slot;
  // Without a node's slot nothing can be kept, so each next gives 1.
  if (!slot) return name == "next" ? Value(std::int64_t{1}) : Value(Null{});

  if (name == "next") {
    CounterState state = slot->table ? counter_lookup(*slot->table, counter) : CounterState{};
    std::lock_guard lock(slot->mutex);
    auto it = slot->values.find(counter);
    if (it == slot->values.end()) it = slot->values.emplace(std::string(counter), CounterValue{}).first;
    CounterValue& v = it->second;
    std::int64_t result;
    // A start left by reset comes first, then the current value plus the step, then the table's
    // start. With start 10 and step 5, next gives 10 and 15; after a reset to 3 it gives 3 and 8.
    if (v.pending_start) {
      result = *v.pending_start;
    } else if (v.current) {
      // Returning before the value is stored leaves the counter where it was, so further calls
      // overflow too until it is reset.
      if (__builtin_add_overflow(*v.current, state.step, &result)) {
        note_int_overflow();
        return Value(Null{});
      }
    } else {
      result = state.start;
    }
    v.pending_start.reset();
    v.current = result;
    return Value(result);
  }
  if (name == "current") {
    std::lock_guard lock(slot->mutex);
    auto it = slot->values.find(counter);
    if (it == slot->values.end() || !it->second.current) return Value(Null{});
    return Value(*it->second.current);
  }
  std::optional<std::int64_t> start;
  if (args.size() > 1) start = value_as_integer(args[1]);
  std::lock_guard lock(slot->mutex);
  auto it = slot->values.find(counter);
  if (it == slot->values.end()) it = slot->values.emplace(std::string(counter), CounterValue{}).first;
  it->second.current.reset();
  // The start waits for the following next; until then current gives Null. A missing second
  // argument, or one that is no whole number, leaves it empty, and next falls back to the table's
  // start.
  it->second.pending_start = start;
  return Value(Null{});
}

std::optional<std::int64_t> value_as_integer(const Value& value) {
  switch (value_kind(value)) {
    case ValueKind::Int: return std::get<std::int64_t>(value);
    case ValueKind::Float: return from_float(std::get<double>(value));
    case ValueKind::Decimal: {
      const Decimal& d = std::get<Decimal>(value);
      auto i = decimal_to_int(d);
      // Converting back and comparing makes sure that no fraction was lost, so 2.5 is not taken
      // for a whole number.
      if (!i || !decimal_equal(decimal_from_int(*i), d)) return std::nullopt;
      return i;
    }
    case ValueKind::String: return from_text(std::get<std::string>(value));
    default: return std::nullopt;
  }
}

void install_lane_counter_hook() { set_counter_function_hook(&hook); }

}  // namespace kx
