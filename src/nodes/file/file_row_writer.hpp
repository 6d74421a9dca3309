// write_file_row: one row into an open FileTarget, in the arm of the sink's format
// (delimited text, JSON array, JSON Lines, XML records, spreadsheet, raw field).
// Used by the one task that owns the target.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "nodes/row_rendering.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The positions of the run's column list, kept between rows.
using ColumnHints = ColumnPositions;

// `columns` is the run's column list; the JSON and XML arms use each row's sorted
// names instead when the settings have no column mapping. On success the target's
// row count grows by one; a failed row is not counted.
std::expected<void, std::string> write_file_row(FileTarget& target, const Row& row,
                                                std::span<const std::string> columns, ColumnHints& hints,
                                                const FileSinkSettings& settings);

}  // namespace kx
