// A declared row built straight from a one-line CSV record: the line is cut at its
// delimiters and each field typed as it is met, in one pass. The fast path of
// splitting the line (split_csv_line) and building the row from the views
// (typed_row_from_views), which stays the path of every record it leaves.
// Pure but for the plan's caches: one plan serves one reader on one thread.
#pragma once

#include <string_view>

#include "engine/exec/rows_kept_back.hpp"
#include "engine/rows/row.hpp"
#include "nodes/file/csv_line_split.hpp"
#include "nodes/file/file_field_types.hpp"

namespace kx {

// The row typed_row_from_views builds from split_csv_line's views of `line`, whose
// fields are the columns of `schema`, written into `out` as it writes. False (what
// `out` holds is then unspecified) for a line holding the quote byte, a line with
// another count of fields than `schema` has columns, or a plan that cannot build a
// row column by column.
bool typed_row_from_line(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line,
                         const CsvLineBytes& bytes, Row& out);

// As typed_row_from_line, judging the row once the fields `plan.judged` marks are
// typed (plan.judged holds a mark per field). A row `judge` keeps back is left so,
// its other fields as they were, and `kept_back` is set; any other row is built whole.
bool typed_row_from_line_judged(FieldTypesPlan& plan, const SchemaRef& schema, std::string_view line,
                                const CsvLineBytes& bytes, const KeepBackJudge& judge, Row& out, bool& kept_back);

}  // namespace kx
