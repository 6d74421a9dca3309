/*
 * Checks that SheetCellSpill hands cells back in the order they were added, with positions, kinds
 * and values intact, and that it reports a temporary folder it cannot use. A generated list goes
 * in through add, finish ends the writing, and next then returns one cell per call until it
 * answers false. Both tests set TMPDIR before they create the spill, so they decide where its file
 * would go.
 */
#include "nodes/file/sheet_cell_spill.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace sheet_cell_spill_test {

struct Placed {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  ExcelCell cell;
};

ExcelCell cell_of(CellKind kind, std::int64_t i, double d, std::string text, bool flag) {
  ExcelCell c;
  c.kind = kind;
  c.int_value = i;
  c.number = d;
  c.text = std::move(text);
  c.flag = flag;
  return c;
}

// One cell of each kind, in turns, with texts of many lengths (one longer than
// what stays in memory), until they take `bytes`.
std::vector<Placed> cells_of_every_kind(std::size_t bytes) {
  const CellKind kinds[] = {CellKind::Int,        CellKind::Float,          CellKind::String,      CellKind::Bool,
                            CellKind::DateTimeSerial, CellKind::TimeSerial, CellKind::DurationSerial,
                            CellKind::IsoDateTime, CellKind::IsoDuration,   CellKind::Error};
  std::vector<Placed> out;
  std::size_t size = 0;
  for (std::uint32_t i = 0; size < bytes; ++i) {
    const CellKind kind = kinds[i % std::size(kinds)];
    // Cell 7 falls on IsoDateTime, the eighth of the ten kinds, so the oversized text lands on a
    // kind that keeps a text.
    const std::size_t length = i == 7 ? SheetCellSpill::kMemoryBytes + 5 : i % 300;
    std::string text = kind == CellKind::String || kind == CellKind::IsoDateTime || kind == CellKind::IsoDuration ||
                               kind == CellKind::Error
                           ? std::string(length, static_cast<char>('a' + i % 26))
                           : std::string();
    // The fixed 20 makes cells without text count too, so size grows on each turn and the loop
    // ends.
    size += 20 + text.size();
    // Three cells a row, in columns 2 to 4: cell 7 goes to row 2, column 3, with int_value -6839
    // and number 7.25. Quarters are exact in a double, so EXPECT_EQ can compare them.
    out.push_back({i / 3, i % 3 + 2, cell_of(kind, -static_cast<std::int64_t>(i) * 977, i + 0.25, std::move(text), i % 2 == 0)});
  }
  return out;
}

void expect_same(const ExcelCell& got, const ExcelCell& want, std::size_t i) {
  ASSERT_EQ(got.kind, want.kind) << i;
  // Compares just the member that belongs to the kind; the others may hold leftovers, as the
  // caller reads into one reused cell.
  switch (want.kind) {
    case CellKind::Int: EXPECT_EQ(got.int_value, want.int_value) << i; break;
    case CellKind::Bool: EXPECT_EQ(got.flag, want.flag) << i; break;
    case CellKind::Float:
    case CellKind::DateTimeSerial:
    case CellKind::TimeSerial:
    case CellKind::DurationSerial: EXPECT_EQ(got.number, want.number) << i; break;
    default: EXPECT_EQ(got.text, want.text) << i; break;
  }
}

// Small and large sets of cells come back as they went in; the large one went
// through a file that no name in the temporary folder refers to.
TEST(SheetCellSpill, CellsComeBackInOrderFromMemoryAndFromTheFile) {
  test::TempFolder tmp;
  test::ScopedEnv folder("TMPDIR", tmp.path.string());
  for (std::size_t bytes : {std::size_t{4000}, 5 * SheetCellSpill::kMemoryBytes}) {
    SCOPED_TRACE(bytes);
    const std::vector<Placed> cells = cells_of_every_kind(bytes);
    SheetCellSpill spill;
    for (const Placed& p : cells) ASSERT_TRUE(spill.add(p.row, p.col, p.cell).has_value());
    EXPECT_TRUE(tmp.entries().empty());
    ASSERT_TRUE(spill.finish().has_value());
    Placed got;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      auto more = spill.next(got.row, got.col, got.cell);
      ASSERT_TRUE(more.has_value()) << more.error();
      ASSERT_TRUE(*more) << i;
      EXPECT_EQ(got.row, cells[i].row);
      EXPECT_EQ(got.col, cells[i].col);
      expect_same(got.cell, cells[i].cell, i);
    }
    auto end = spill.next(got.row, got.col, got.cell);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(*end);
  }
}

TEST(SheetCellSpill, AFolderThatCannotHoldTheFileIsNamed) {
  test::TempFolder tmp;
  const std::string missing = (tmp.path / "missing").string();
  test::ScopedEnv folder("TMPDIR", missing);
  SheetCellSpill spill;
  std::expected<void, std::string> added;
  const ExcelCell text = cell_of(CellKind::String, 0, 0, std::string(1000, 'x'), false);
  // A default std::expected<void> holds success, so the loop starts; it stops at the first failed
  // add, or after twice kMemoryBytes of text if none fails.
  for (std::size_t i = 0; added && i * 1000 < 2 * SheetCellSpill::kMemoryBytes; ++i) added = spill.add(0, 0, text);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(added.error().starts_with("cannot keep the sheet's cells in a temporary file in '" + missing + "': "))
      << added.error();
}

}  // namespace sheet_cell_spill_test
}  // namespace kx
