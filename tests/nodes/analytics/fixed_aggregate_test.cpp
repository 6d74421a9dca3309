// The fixed-size aggregation states against the general ones: over edge value
// lists and generated ones (runs of one kind that switch, totals that leave the
// Int and the exact range, mixed scales, signed zeros, texts that read as
// numbers), every result equals aggregate_values of the same values, bit for bit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/values/value_text.hpp"
#include "nodes/analytics/fixed_aggregate.hpp"

namespace kx {
namespace fixed_aggregate_test {

constexpr const char* kFunctions[] = {"count", "sum", "avg", "min", "max"};

Value dec(const char* text) { return *decimal_parse(text); }

Value negative_zero(std::uint8_t scale) {
  Decimal d = decimal_from_parts(0, scale, false);
  d.negative = true;
  return d;
}

// Kind, text and, for a Decimal, every field; for a Float its bits.
std::string exact_form(const Value& v) {
  std::string form = fmt::format("{}:{}", static_cast<int>(value_kind(v)), value_to_text(v));
  if (const auto* d = std::get_if<Decimal>(&v)) form += fmt::format(" s{} n{}", d->scale, d->negative);
  if (const auto* f = std::get_if<double>(&v)) form += fmt::format(" b{:x}", std::bit_cast<std::uint64_t>(*f));
  return form;
}

std::string describe(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) out += exact_form(v) + "; ";
  return out;
}

void expect_same_as_general(const std::vector<Value>& values) {
  std::vector<const Value*> refs;
  for (const Value& v : values) refs.push_back(&v);
  for (const char* name : kFunctions) {
    std::vector<AggState> general;
    FixedAgg state = fixed_agg_new(agg_fn_of(name), ", ", general);
    for (const Value& v : values) fixed_agg_add(state, v, general);
    EXPECT_EQ(exact_form(fixed_agg_result(state, general)), exact_form(aggregate_values(refs, name, ", ")))
        << name << " over " << describe(values);
  }
}

TEST(FixedAggregate, EdgeListsGiveTheGeneralResults) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t order_limit = std::int64_t{1} << 53;
  const std::vector<std::vector<Value>> cases = {
      {},
      {Value(Null{})},
      {Value(Null{}), Value(Null{})},
      {Value(std::int64_t{7})},
      {Value(std::int64_t{3}), Value(Null{}), Value(std::int64_t{-5}), Value(std::int64_t{3})},
      // Int totals that overflow into the Decimal total, both ways.
      {Value(max), Value(std::int64_t{1}), Value(std::int64_t{-2})},
      {Value(min), Value(std::int64_t{-1})},
      {Value(max), Value(max), Value(min), Value(min)},
      // Ints at and beyond the magnitudes whose doubles keep their order.
      {Value(order_limit), Value(order_limit + 1), Value(order_limit - 1)},
      {Value(-order_limit - 1), Value(-order_limit - 2)},
      {Value(order_limit), Value(order_limit + 1), Value(1.0)},  // one double for both, then a Float
      {Value(-order_limit), Value(-order_limit - 1), Value(1.0)},
      {dec("1.50"), dec("-2.25"), Value(Null{}), dec("0.75")},
      {dec("1.5"), dec("2.25"), dec("-3")},           // scales mixed
      {dec("2.50"), Value(std::int64_t{1}), dec("1.00")},  // Decimal then Int
      {Value(std::int64_t{1}), dec("0.5")},                // Int then Decimal
      {negative_zero(2), dec("0.00"), negative_zero(2)},
      {dec("0.00"), negative_zero(2)},
      {dec("1.10"), dec("-1.10")},  // a zero total
      {dec("1125899906842.623"), dec("1125899906842.624"), dec("-1125899906842.625")},  // around 2^50
      {dec("39614081257132168796771975168"), dec("39614081257132168796771975168"), dec("-1")},  // leaving 96 bits
      {dec("-39614081257132168796771975168"), dec("-39614081257132168796771975168"), dec("1")},
      {dec("79228162514264337593543950335"), dec("-1")},
      {dec("9007199254740993.1"), dec("9007199254740993.2")},  // one double for both
      {dec("9007199254740992"), dec("9007199254740993"), Value(1.0)},
      {dec("-9007199254740992"), dec("-9007199254740993"), Value(1.0)},
      {Value(2.5), dec("1.25")},
      {dec("1.25"), Value(2.5), Value(std::nan(""))},
      {dec("1.25"), Value(std::string("2.5"))},
      {dec("1.25"), Value(std::string("x"))},
      {Value(std::int64_t{1}), Value(true)},
      // Texts: dates, date-times, texts no number reading takes, and ones some do.
      {Value(std::string("2024-03-01")), Value(std::string("2024-01-09")), Value(std::string("2024-12-31"))},
      {Value(Date{"2024-03-01"}), Value(Date{"2024-01-09"}), Value(Null{}), Value(Date{"2024-01-09"})},
      {Value(DateTime{"2024-03-01T10:00:00"}), Value(DateTime{"2024-03-01T09:00:00"})},
      {Value(Date{"2024-03-01"}), Value(DateTime{"2024-01-01T00:00:00"})},
      {Value(Date{"2024-03-01"}), Value(std::string("2024-01-01"))},
      {Value(std::string("Milano")), Value(std::string("Bari")), Value(std::string("Zug"))},
      {Value(std::string("Milano")), Value(std::string("10")), Value(std::string("9"))},
      {Value(std::string("10")), Value(std::string("9")), Value(std::string("Bari"))},
      {Value(std::string("inf")), Value(std::string("Bari"))},
      {Value(std::string("nan")), Value(std::string("2024-01-01"))},
      {Value(std::string("2024-01-01")), Value(std::string("1e-5")), Value(std::string("-3"))},
      {Value(std::string("a long text that no inline room of thirty-two bytes holds")), Value(std::string("b"))},
      {Value(std::string("Bari")), Value(std::string("a long text that no inline room of thirty-two bytes holds"))},
      {Value(std::string("")), Value(std::string("Bari"))},
      {Value(std::string("Bari")), Value(std::int64_t{3})},
      {Value(std::int64_t{3}), Value(std::string("Bari"))},
  };
  for (const auto& values : cases) expect_same_as_general(values);
}

// Lists of a few hundred values: runs of one kind, with now and then a value of
// another kind, so that states give way at every stage.
TEST(FixedAggregate, GeneratedListsGiveTheGeneralResults) {
  std::mt19937_64 random(86);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  auto pick = [&](int kind) -> Value {
    const std::uint64_t r = random();
    switch (kind) {
      case 0: return Null{};
      case 1: return static_cast<std::int64_t>(r % 2001) - 1000;
      case 2: return r % 2 ? max - static_cast<std::int64_t>(r % 100) : -max + static_cast<std::int64_t>(r % 100);
      case 3: return dec(fmt::format("{}{}.{:02}", r % 3 ? "" : "-", r % 100000, (r >> 20) % 100).c_str());
      case 4: return dec(fmt::format("{}.{:0{}}", r % 1000, (r >> 20) % 1000, 1 + r % 3).c_str());
      case 5: return dec(fmt::format("{}{}", r % 2 ? "-" : "", (std::uint64_t{1} << 50) - 2 + r % 4).c_str());
      case 6: return Value(std::string(fmt::format("2024-{:02}-{:02}", 1 + r % 12, 1 + (r >> 8) % 28)));
      case 7: return Value(Date{fmt::format("2024-{:02}-{:02}", 1 + r % 12, 1 + (r >> 8) % 28)});
      case 8: return static_cast<double>(r % 1000) / 8;
      case 9: return Value(std::string(fmt::format("{}", r % 50)));
      default: return negative_zero(2);
    }
  };
  for (int list = 0; list < 400; ++list) {
    std::vector<Value> values;
    const int main_kind = 1 + static_cast<int>(random() % 7);
    const std::size_t size = random() % 300;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint64_t r = random() % 100;
      values.push_back(pick(r < 90 ? main_kind : r < 95 ? 0 : static_cast<int>(random() % 11)));
    }
    expect_same_as_general(values);
  }
}

}  // namespace fixed_aggregate_test
}  // namespace kx
