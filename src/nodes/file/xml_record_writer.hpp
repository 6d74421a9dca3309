// XML record output of the file sink: one line "  <record>...</record>" per row,
// one element per column, between the "<records>" tags the target writes. Pure functions over
// caller-owned rows; the arm writes only to the target it is given.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "engine/rows/row.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {

// Writes the row's record line; `columns` are the element order (the caller passes
// the sorted row names when there is no column mapping). The row is not counted.
std::expected<void, std::string> write_xml_record(FileTarget& target, const Row& row,
                                                  std::span<const std::string> columns,
                                                  const FileSinkSettings& settings);

}  // namespace kx
