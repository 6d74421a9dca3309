// Row rendering of the file sink: one row as a delimited text line, a JSON object
// (compact or indented), or its raw field's content, written into an open
// FileTarget; plus the small row helpers other writers share. Pure functions over
// caller-owned rows; the arms write only to the target they are given.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/rows/csv_quote.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The text of one JSON object over `columns`, a missing field written as null.
// Indent 0 is compact; 2 or 4 puts one member per line, nested lines deeper under
// their member, with LF line breaks.
std::string json_object_text(const Row& row, std::span<const std::string> columns, int indent);

// Appends the field, quoted when it holds the delimiter, the quote or a line break.
void append_csv_field(std::string& line, std::string_view field, char32_t delimiter, char32_t quote);

// Members in column-name byte order, values by value_to_json.
Json row_to_json_object(const Row& row);

// Letters, digits, "-" and "_" of the text; "_field" for an empty result or a lone
// "_", and "_" put before a leading ASCII digit.
std::string keep_name_chars(std::string_view text);

// The row's column names sorted ascending by bytes.
std::vector<std::string> sorted_column_names(const Row& row);

// The positions of a column list in the last row layout met (by identity), kept
// between rows so rows of one layout are read by position.
struct ColumnPositions {
  SchemaRef schema{};
  const std::string* columns = nullptr;  // the list the positions are for
  std::size_t count = 0;
  std::vector<std::optional<std::size_t>> positions{};
};

// The delimited arm in its steps: the header, once per target, before its first
// row (and the target's quoting characters); one row's line with its line ending
// appended to `line` (`value_text` holds a value's text where it has no view;
// the bytes do not depend on the target); a line's bytes, already encoded in the
// target's encoding, written as write_delimited_row writes them.
std::expected<void, std::string> write_delimited_header(FileTarget& target, std::span<const std::string> columns,
                                                        const FileSinkSettings& settings);
void append_delimited_line(std::string& line, const Row& row, std::span<const std::string> columns,
                           ColumnPositions& positions, const CsvQuoting& csv, std::string_view line_ending,
                           std::string& value_text);
// The same line appended field by field: the slow twin of append_delimited_line,
// which writes the whole line in place (and takes this path for a row holding JSON).
void append_delimited_line_by_field(std::string& line, const Row& row, std::span<const std::string> columns,
                                    ColumnPositions& positions, const CsvQuoting& csv, std::string_view line_ending,
                                    std::string& value_text);
std::expected<void, std::string> write_delimited_line(FileTarget& target, std::string_view bytes);

// Row arms of write_file_row; none of them counts the row.
std::expected<void, std::string> write_delimited_row(FileTarget& target, const Row& row,
                                                     std::span<const std::string> columns,
                                                     ColumnPositions& positions, const FileSinkSettings& settings);
std::expected<void, std::string> write_json_array_row(FileTarget& target, const Row& row,
                                                      std::span<const std::string> columns,
                                                      const FileSinkSettings& settings);
std::expected<void, std::string> write_json_lines_row(FileTarget& target, const Row& row,
                                                      std::span<const std::string> columns,
                                                      const FileSinkSettings& settings);
std::expected<void, std::string> write_raw_row(FileTarget& target, const Row& row, const FileSinkSettings& settings);

}  // namespace kx
