#include "engine/rows/packed_rows.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/rows/spent_rows.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace packed_rows_test {

// Values of every kind, with the edges of each: the kind, the value and, for a
// double, its bits must come back.
std::vector<Value> every_kind() {
  return {Value(Null{}),
          Value(true),
          Value(false),
          Value(std::numeric_limits<std::int64_t>::min()),
          Value(std::int64_t{-1}),
          Value(std::numeric_limits<std::int64_t>::max()),
          Value(-0.0),
          Value(std::numeric_limits<double>::quiet_NaN()),
          Value(-std::numeric_limits<double>::infinity()),
          Value(0.1),
          Value(decimal_from_parts((static_cast<unsigned __int128>(1) << 96) - 1, 28, true)),
          Value(decimal_from_parts(0, 3, true)),
          Value(decimal_from_parts(12345, 2, false)),
          Value(std::string()),
          Value(std::string("short")),
          Value(std::string(300, 'z')),
          Value(std::string("a\0b", 3)),
          Value(Date{"2024-02-29"}),
          Value(DateTime{"2024-02-29T23:59:59.5"}),
          Value(Json{{"b", 1}, {"a", Json::array({1.5, "x", nullptr})}}),
          Value(Json(std::numeric_limits<std::uint64_t>::max()))};
}

bool same(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  if (const auto* x = std::get_if<Decimal>(&a)) {
    const Decimal& y = std::get<Decimal>(b);
    return x->lo == y.lo && x->hi == y.hi && x->scale == y.scale && x->negative == y.negative;
  }
  if (const auto* x = std::get_if<Json>(&a)) return x->dump() == std::get<Json>(b).dump();
  return value_to_text(a) == value_to_text(b);
}

// Rows of two layouts spread over three sets, each value at each column, more of
// them than a first chunk holds; each set unpacked into fresh rows, into spent rows
// that held other kinds, and with runs of rows kept as they are among the packed
// ones: every time the rows that went in, in order.
TEST(PackedRowSets, UnpackGivesBackTheRowsOfTheSetInOrder) {
  const std::vector<Value> values = every_kind();
  const SchemaRef narrow = schema_new({"a", "b"});
  const SchemaRef wide = schema_new({"a", "b", "c", "d", "e"});
  constexpr std::size_t kSets = 3;
  std::vector<Row> originals;
  for (std::size_t i = 0; i < values.size() * 9; ++i) {
    const SchemaRef& layout = i % 4 == 0 ? narrow : wide;
    Row r{{}, layout};
    for (std::size_t c = 0; c < layout->columns.size(); ++c) r.values.push_back(values[(i + c * 7) % values.size()]);
    originals.push_back(std::move(r));
  }
  // Row i goes to set (i / 2) % 3: runs of two, so no set is every third row.
  const auto set_of = [](std::size_t i) { return (i / 2) % kSets; };
  enum class Mode { IntoNewRows, IntoSpentRows, SomeKept };
  for (const Mode mode : {Mode::IntoNewRows, Mode::IntoSpentRows, Mode::SomeKept}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const bool into_spent = mode != Mode::IntoNewRows;
    drop_spent_rows();
    if (into_spent) {
      std::vector<Row> spent;
      for (std::size_t i = 0; i < originals.size(); ++i) spent.push_back(Row{{values[i % values.size()]}, wide});
      give_back_rows(spent);
    }
    PackedRowSets packed;
    for (std::size_t i = 0; i < originals.size(); ++i) {
      Row copy = originals[i];
      if (mode == Mode::SomeKept && i % 5 < 2) packed.keep(set_of(i), std::move(copy));
      else packed.add(set_of(i), copy);
    }
    ASSERT_EQ(packed.sets(), kSets);
    for (const std::size_t set : {std::size_t{2}, std::size_t{0}, std::size_t{1}}) {
      std::vector<const Row*> expected;
      for (std::size_t i = 0; i < originals.size(); ++i)
        if (set_of(i) == set) expected.push_back(&originals[i]);
      EXPECT_EQ(packed.rows(set), expected.size());
      std::vector<Row> out{Row{}};  // unpacked rows are appended
      std::vector<Row> stash;
      packed.unpack(set, out, stash, 3);
      EXPECT_EQ(packed.rows(set), 0u);
      ASSERT_EQ(out.size(), expected.size() + 1);
      for (std::size_t k = 0; k < expected.size(); ++k) {
        const Row& got = out[k + 1];
        EXPECT_EQ(got.schema, expected[k]->schema) << "set " << set << " row " << k;
        ASSERT_EQ(got.values.size(), expected[k]->values.size()) << "set " << set << " row " << k;
        EXPECT_GE(got.values.capacity(), got.values.size() + 3) << "set " << set << " row " << k;
        for (std::size_t c = 0; c < got.values.size(); ++c)
          EXPECT_TRUE(same(got.values[c], expected[k]->values[c])) << "set " << set << " row " << k << " column " << c;
      }
    }
  }
  drop_spent_rows();
}

}  // namespace packed_rows_test
}  // namespace kx
