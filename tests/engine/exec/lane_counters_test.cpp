/*
 * Checks the counters that expressions advance with next, read with current and rewind with reset,
 * and the helpers that read a value as a whole number and look up a counter's state. Counts are
 * kept per run, lane and node: a test gets the lane's counters, takes a node's slot from them and
 * opens a CounterSlotScope on it. The calls that follow name no slot, so they depend on the scope
 * being open. A count outlives its scope and is found again through the same lane and node.
 */
#include "engine/exec/lane_counters.hpp"
#include "engine/expr/arith_overflow.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kx {
namespace lane_counters_test {

// Taking value() requires fn to be a counter function. The check with "upper" therefore goes to
// counter_function directly.
Value call(const char* fn, std::vector<Value> args) { return counter_function(fn, args).value(); }
Value next(const char* name) { return call("next", {Value(std::string(name))}); }
// std::get throws on any other alternative, so a null or a double fails the test instead of being
// converted.
std::int64_t int_of(const Value& v) { return std::get<std::int64_t>(v); }

class LaneCountersTest : public ::testing::Test {
protected:
  // The tests share the run name "run", so counts left under it would carry into the next test.
  void TearDown() override { drop_run_counters("run"); }
  // Each call begins a new session on the same lane, so calling it twice in a test restarts "s".
  // Without variables, "n" starts at 1 and steps by 5.
  std::shared_ptr<LaneCounters> lane(const Variables& vars = {}) {
    return lane_counters_for("run", "lane", {CounterPlan{"n", 5, CounterReset::Run}, CounterPlan{"s", 0, CounterReset::Session}},
                             vars);
  }
};

TEST_F(LaneCountersTest, DeclaredCounterStartsFromTheLaneVariableAndSteps) {
  // The variable is text and is read as the start value 10. The first next gives the start itself,
  // and the step of 5 is added from the second on: 10, 15, 20.
  auto l = lane({{"n", Value(std::string("10"))}});
  CounterSlotScope scope(get_node_state_slot(*l, "node"));
  EXPECT_TRUE(is_null(call("current", {Value(std::string("n"))})));
  EXPECT_EQ(int_of(next("n")), 10);
  // Spaces around the name are dropped, so this advances the same counter.
  EXPECT_EQ(int_of(next(" n ")), 15);
  EXPECT_EQ(int_of(next("n")), 20);
  EXPECT_EQ(int_of(call("current", {Value(std::string("n"))})), 20);
  EXPECT_EQ(int_of(next("undeclared")), 1);
  EXPECT_EQ(int_of(next("undeclared")), 2);
  EXPECT_EQ(int_of(next("s")), 1);  // step 0 counts as 1
  EXPECT_EQ(int_of(next("s")), 2);
}

TEST_F(LaneCountersTest, ResetWithAndWithoutStart) {
  auto l = lane();
  CounterSlotScope scope(get_node_state_slot(*l, "node"));
  next("n");
  // A reset returns null and puts the counter back to not yet started: current is null, and the
  // next call gives 100 itself, not 105.
  EXPECT_TRUE(is_null(call("reset", {Value(std::string("n")), Value(std::int64_t{100})})));
  EXPECT_TRUE(is_null(call("current", {Value(std::string("n"))})));
  EXPECT_EQ(int_of(next("n")), 100);
  EXPECT_EQ(int_of(next("n")), 105);
  // A start that is not a whole number is not rounded or refused; the counter begins at 1, as it
  // does with no start given.
  for (Value bad : {Value(std::string("abc")), Value(2.5)}) {
    call("reset", {Value(std::string("n")), bad});
    EXPECT_EQ(int_of(next("n")), 1);
  }
  call("reset", {Value(std::string("n"))});
  EXPECT_EQ(int_of(next("n")), 1);
}

TEST_F(LaneCountersTest, BadArgumentsGiveNull) {
  auto l = lane();
  CounterSlotScope scope(get_node_state_slot(*l, "node"));
  EXPECT_TRUE(is_null(call("next", {})));
  EXPECT_TRUE(is_null(call("next", {Value(std::int64_t{3})})));
  EXPECT_TRUE(is_null(next("   ")));
  // No result at all means the name is not a counter function, which differs from the null value
  // that bad arguments give.
  EXPECT_FALSE(counter_function("upper", {}).has_value());
}

// With no scope open there is no slot to keep a count in, so the second call cannot see the first.
TEST_F(LaneCountersTest, OutsideANodeNextIsAlwaysOne) {
  EXPECT_EQ(int_of(next("n")), 1);
  EXPECT_EQ(int_of(next("n")), 1);
  EXPECT_TRUE(is_null(call("current", {Value(std::string("n"))})));
}

TEST_F(LaneCountersTest, EachNodeCountsOnItsOwn) {
  auto l = lane();
  {
    CounterSlotScope a(get_node_state_slot(*l, "a"));
    EXPECT_EQ(int_of(next("n")), 1);
    EXPECT_EQ(int_of(next("n")), 6);
  }
  CounterSlotScope b(get_node_state_slot(*l, "b"));
  EXPECT_EQ(int_of(next("n")), 1);
}

TEST_F(LaneCountersTest, NewSessionRestartsSessionCountersOnly) {
  auto l = lane();
  auto slot = get_node_state_slot(*l, "node");
  {
    CounterSlotScope scope(slot);
    next("n");
    next("s");
    next("s");
    next("free");
  }
  // The second session gets the same object. "n" stood at 1 and goes on to 6, "s" stood at 2 and
  // returns to 1, and the undeclared "free" goes on like a run counter.
  auto again = lane();
  EXPECT_EQ(again, l);
  CounterSlotScope scope(get_node_state_slot(*again, "node"));
  EXPECT_EQ(int_of(next("n")), 6);
  EXPECT_EQ(int_of(next("s")), 1);
  EXPECT_EQ(int_of(next("free")), 2);
}

TEST_F(LaneCountersTest, OverflowGivesNullAndKeepsTheCounter) {
  auto l = lane();
  CounterSlotScope scope(get_node_state_slot(*l, "node"));
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  call("reset", {Value(std::string("x")), Value(kMax)});
  // Only the difference from this reading is checked, so overflows counted earlier do not matter.
  const std::uint64_t before = overflow_counts().ints;
  EXPECT_EQ(int_of(next("x")), kMax);
  EXPECT_EQ(overflow_counts().ints, before);
  // The first next returned the start without adding. This one would add 1 to the maximum, so it
  // gives null and the stored value stays.
  EXPECT_TRUE(is_null(next("x")));
  EXPECT_EQ(overflow_counts().ints - before, 1u);  // counted as the rows' overflows are
  EXPECT_EQ(int_of(call("current", {Value(std::string("x"))})), kMax);
}

TEST(ValueAsInteger, ReadsWholeNumbersOnly) {
  struct Case {
    Value value;
    std::optional<std::int64_t> want;
  };
  // A double beyond the range is clamped, so 1e300 gives the maximum, while a fraction gives
  // nothing. Text may have spaces, a sign or an exponent. Booleans are not taken as 0 or 1.
  std::vector<Case> cases = {
      {Value(std::int64_t{7}), 7},
      {Value(3.0), 3},
      {Value(2.5), std::nullopt},
      {Value(1e300), std::numeric_limits<std::int64_t>::max()},
      {Value(std::string(" +42 ")), 42},
      {Value(std::string("-5")), -5},
      {Value(std::string("1e3")), 1000},
      {Value(std::string("abc")), std::nullopt},
      {Value(decimal_parse("12.00").value()), 12},
      {Value(decimal_parse("12.5").value()), std::nullopt},
      {Value(true), std::nullopt},
      {Value(Null{}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(value_as_integer(c.value), c.want) << c.value.index();
}

TEST(CounterLookup, DeclaredStateElseKeptValueElseOne) {
  CounterTable table;
  table.declared.emplace("orders", CounterState{.start = 10, .step = 5, .reset = CounterReset::Session});
  // A kept value with no declaration becomes the start, with step 1 and a reset per run.
  table.kept.emplace("invoices", 42);
  const CounterState declared = counter_lookup(table, "orders");
  EXPECT_EQ(declared.start, 10);
  EXPECT_EQ(declared.step, 5);
  EXPECT_EQ(declared.reset, CounterReset::Session);
  const CounterState kept = counter_lookup(table, "invoices");
  EXPECT_EQ(kept.start, 42);
  EXPECT_EQ(kept.step, 1);
  EXPECT_EQ(kept.reset, CounterReset::Run);
  const CounterState unknown = counter_lookup(table, "never_seen");
  EXPECT_EQ(unknown.start, 1);
  EXPECT_EQ(unknown.step, 1);
}

}  // namespace
}  // namespace kx
