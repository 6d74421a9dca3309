/*
 * Checks three helpers: finding the row for a handle, counting failed type conversions per field
 * and type, and picking the entry with the highest count. The row lookup tries the held rows
 * before the received ones, and each sample row carries a text saying where it came from, so the
 * result shows which source won.
 */
#include "engine/rows/node_lookups.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace node_lookups_test {

using test::make_row;

TEST(FindHandleRow, HeldRowWinsThenFirstReceived) {
  HandleRows held;
  held.emplace("h", make_row({{"from", std::string("held")}}));
  ReceivedRows received;
  received["h"].push_back(make_row({{"from", std::string("received h")}}));
  received["r"].push_back(make_row({{"from", std::string("first r")}}));
  received["r"].push_back(make_row({{"from", std::string("second r")}}));
  // Indexing alone creates the entry, so this handle is known but has an empty list of rows.
  received["empty"];

  auto from = [&](const char* handle) -> std::optional<std::string> {
    auto row = find_handle_row(held, received, handle);
    if (!row) return std::nullopt;
    return std::get<std::string>(*row_get(*row, "from"));
  };
  EXPECT_EQ(from("h"), "held");
  EXPECT_EQ(from("r"), "first r");
  EXPECT_EQ(from("empty"), std::nullopt);
  EXPECT_EQ(from("unknown"), std::nullopt);

  auto copy = find_handle_row(held, received, "h");
  // The row found shares the layout of the held row, compared by pointer.
  EXPECT_EQ(copy->schema.get(), held.at("h").schema.get());
}

TEST(NoteTypeConversion, CountsPerFieldAndTypeAndReturnsValue) {
  ConversionFailureCounts counts;
  Value v = note_type_conversion(counts, "age", std::string("x"), "number");
  EXPECT_EQ(std::get<std::string>(v), "x");
  note_type_conversion(counts, "age", Null{}, "number");
  note_type_conversion(counts, "age", Null{}, "boolean");
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((counts[{"age", "number"}]), 2u);
  EXPECT_EQ((counts[{"age", "boolean"}]), 1u);
}

TEST(MaxCountEntry, HighestCountOrNone) {
  EXPECT_EQ(max_count_entry({}), std::nullopt);
  using Entry = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(max_count_entry({{"only", 0}}), (Entry{"only", 0}));
  EXPECT_EQ(max_count_entry({{"a", 2}, {"b", 5}, {"c", 1}}), (Entry{"b", 5}));
  // x and y tie at 3, and x is returned although y is listed first.
  EXPECT_EQ(max_count_entry({{"y", 3}, {"x", 3}, {"z", 1}}), (Entry{"x", 3}));
}

}  // namespace
}  // namespace kx
