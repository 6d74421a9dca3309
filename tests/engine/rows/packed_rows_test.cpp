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

// Rows of two layouts, each value at each column, more values than a first chunk
// holds; unpacked once into fresh rows and once into spent rows that held other
// kinds, both times the rows that went in.
TEST(PackedRows, UnpackGivesBackTheRowsThatWentIn) {
  const std::vector<Value> values = every_kind();
  const SchemaRef narrow = schema_new({"a", "b"});
  const SchemaRef wide = schema_new({"a", "b", "c", "d", "e"});
  std::vector<Row> originals;
  for (std::size_t i = 0; i < values.size() * 5; ++i) {
    const SchemaRef& layout = i % 3 == 0 ? narrow : wide;
    Row r{{}, layout};
    for (std::size_t c = 0; c < layout->columns.size(); ++c) r.values.push_back(values[(i + c * 7) % values.size()]);
    originals.push_back(std::move(r));
  }
  for (const bool into_spent : {false, true}) {
    SCOPED_TRACE(into_spent ? "into spent rows" : "into new rows");
    drop_spent_rows();
    if (into_spent) {
      std::vector<Row> spent;
      for (std::size_t i = 0; i < originals.size(); ++i) spent.push_back(Row{{values[i % values.size()]}, wide});
      give_back_rows(spent);
    }
    PackedRows packed;
    for (Row copy : originals) packed.add(copy);
    EXPECT_EQ(packed.size(), originals.size());
    std::vector<Row> out{Row{}};  // unpacked rows are appended
    std::vector<Row> stash;
    packed.unpack(out, stash, 3);
    EXPECT_EQ(packed.size(), 0u);
    ASSERT_EQ(out.size(), originals.size() + 1);
    for (std::size_t i = 0; i < originals.size(); ++i) {
      const Row& got = out[i + 1];
      EXPECT_EQ(got.schema, originals[i].schema) << "row " << i;
      ASSERT_EQ(got.values.size(), originals[i].values.size()) << "row " << i;
      EXPECT_GE(got.values.capacity(), got.values.size() + 3) << "row " << i;
      for (std::size_t c = 0; c < got.values.size(); ++c)
        EXPECT_TRUE(same(got.values[c], originals[i].values[c])) << "row " << i << " column " << c;
    }
  }
  drop_spent_rows();
}

}  // namespace packed_rows_test
}  // namespace kx
