// Spreadsheet arm of the file sink: the header row with its style, and each row's
// values as typed cells of the target's one worksheet, up to the sheet's row limit
// (a NaN or an infinity leaves its cell empty). Rows go in sheet order, as the
// target's writer needs (output_target.hpp). Used by the one task that owns the
// target.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Sheet rows 0..1048575.
inline constexpr std::uint32_t kXlsxMaxRows = 1048576;

// Writes the row at next_sheet_row (after the header, the first time) and advances
// it; `columns` are written in the given order. The row is not counted.
std::expected<void, std::string> write_xlsx_row(FileTarget& target, const Row& row,
                                                std::span<const std::string> columns,
                                                const FileSinkSettings& settings);

}  // namespace kx
