/*
 * Turns lines of delimited text into rows, one record per csv_next_row call. The first call also
 * reads the header and fixes the schema later rows share. A record is tried on the cheapest path
 * first: built while it is cut, then split into views, then split by the resumable state machine,
 * which alone joins lines inside quotes. The split paths leave their result in the reader's views,
 * so each record must be used up before the next is read. Counts of ragged records gather in the
 * reader until csv_finish reports them.
 */
#include "nodes/file/csv_reader.hpp"

#include <set>
#include <utility>

#include "nodes/file/csv_block_reader.hpp"
#include "nodes/file/csv_typed_line.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

std::string char_text(std::optional<char32_t> c) {
  std::string out;
  if (c) utf8_append(out, *c);
  return out;
}

// An empty token never matches, so an unset quote, escape or delimiter needs no check at the call.
// The first byte is compared alone to keep the usual miss cheap.
bool at(std::string_view text, std::size_t pos, std::string_view token) {
  if (token.empty() || pos >= text.size() || text[pos] != token[0]) return false;
  return token.size() == 1 || text.substr(pos, token.size()) == token;
}

// Gives one field more than there are delimiters: "a, b," gives "a", "b" and an empty last field.
void split_plain(std::string_view record, std::string_view delimiter, std::vector<std::string>& fields) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = record.find(delimiter, start);
    const std::string_view field = record.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    fields.emplace_back(trim_unicode_white_space(field));
    if (end == std::string_view::npos) return;
    start = end + delimiter.size();
  }
}

std::string col_name(std::size_t k) { return "col_" + std::to_string(k); }

// "col_{k}" for the k-th field past the header; a name the row already has (a header
// named so) takes the smallest free "_{n}" from 2, so no value is written over.
std::string extra_column_name(const Row& row, std::size_t k) {
  const std::string base = col_name(k);
  if (!row_get(row, base)) return base;
  // With the header "col_2,b" and a third value, k is 2 and "col_2" is taken, so the value goes to
  // "col_2_2".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!row_get(row, candidate)) return candidate;
  }
}

// Points the views at the fields of the general split.
bool view_fields(CsvReader& r) {
  // The views point into the strings of `fields`, so that vector must not grow or change while
  // they are in use.
  r.views.assign(r.fields.begin(), r.fields.end());
  return true;
}

// Field k of the last record as a text value.
Value field_text(CsvReader& r, std::size_t k) {
  // The move takes the text from under views[k], so ask for a field only once per record.
  if (r.views_into_fields) return std::move(r.fields[k]);
  return std::string(r.views[k]);
}

// The next line that holds a record (blank and comment lines are passed over);
// false at the end of the file.
std::expected<bool, std::string> next_record_line(CsvReader& r, std::string_view& line) {
  while (true) {
    auto got = next_line_view(r.lines, line);
    if (!got) return std::unexpected(got.error());
    if (!*got) return false;
    // Trimming serves the two tests only; the caller gets the line with its white space. An
    // indented comment mark therefore still makes a comment line.
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (trimmed.empty()) continue;
    if (!r.comment.empty() && trimmed.starts_with(r.comment)) continue;
    return true;
  }
}

// Splits the record that starts on `line`, completing quoted line breaks. A record
// on one line is split straight from the reader's buffer, into views of it when it can be.
std::expected<bool, std::string> split_record(CsvReader& r, std::string_view line) {
  // A failed quick split may leave some views behind; view_fields replaces them all after the
  // general split.
  if (r.line_bytes && split_csv_line(line, *r.line_bytes, r.views)) {
    r.views_into_fields = false;
    return true;
  }
  r.fields.clear();
  r.views_into_fields = true;
  CsvSplitState state;
  if (resume_csv_split(line, r, r.fields, state)) return view_fields(r);
  // A line break inside quotes: the record goes on with the next line, and the
  // split resumes where it stopped, so a long quoted text is parsed once.
  r.record.assign(line);
  while (true) {
    // Lines are taken raw here, not through next_record_line: a blank line or a comment mark
    // inside quotes is part of the value.
    auto got = next_line_view(r.lines, line);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(std::string(kCsvUnterminatedQuote));
    // Puts back the break between the two lines. For the lines "a and b",c (quotes as in the file)
    // the first pass stops at position 2 inside quotes; the second goes on at the break and ends
    // the fields a-break-b and c.
    r.record.push_back('\n');
    r.record.append(line);
    if (resume_csv_split(r.record, r, r.fields, state)) return view_fields(r);
  }
}

// Reads the next record and splits it; false at the end of the file.
std::expected<bool, std::string> read_record(CsvReader& r) {
  std::string_view line;
  auto got = next_record_line(r, line);
  if (!got || !*got) return got;
  return split_record(r, line);
}

// Rows of one width share one schema object, which lets csv_next_row see by comparing references
// that a reused row already has it. Slot 3 holds col_0 to col_2.
SchemaRef plain_schema(CsvReader& r, std::size_t width) {
  if (r.plain_schemas.size() <= width) r.plain_schemas.resize(width + 1);
  SchemaRef& s = r.plain_schemas[width];
  if (!s) {
    std::vector<std::string> names;
    names.reserve(width);
    for (std::size_t k = 0; k < width; ++k) names.push_back(col_name(k));
    s = schema_new(std::move(names));
  }
  return s;
}

}  // namespace

// The state is dropped on return, so after false the caller has to split the longer text from its
// start; `fields` then lacks the open field.
bool split_csv_record(std::string_view record, const CsvReader& r, std::vector<std::string>& fields) {
  CsvSplitState state;
  fields.clear();
  return resume_csv_split(record, r, fields, state);
}

// A two-state scan, inside or outside quotes, that stores its position, flags and partial field in
// `state`. Nothing is cleared here: for a new record the caller passes a fresh state and empty
// `fields`.
bool resume_csv_split(std::string_view record, const CsvReader& r, std::vector<std::string>& fields,
                      CsvSplitState& state) {
  // Position 0 means a first call, since a resumed split has at least passed its opening quote.
  // Texts without a quote leave here, so the code below may read r.quote[0].
  if (state.pos == 0 && (r.quote.empty() || record.find(r.quote) == std::string_view::npos)) {
    split_plain(record, r.delimiter, fields);
    return true;
  }
  bool& in_quotes = state.in_quotes;
  bool& quoted = state.quoted;
  std::string& field = state.field;
  // White space inside quotes belongs to the value, so only an unquoted field is trimmed. The
  // clear after the move gives the string a known state for the next field.
  auto end_field = [&] {
    if (quoted) {
      fields.push_back(std::move(field));
    } else {
      fields.emplace_back(trim_unicode_white_space(field));
    }
    field.clear();
    quoted = false;
  };
  std::size_t pos = state.pos;
  while (pos < record.size()) {
    if (!in_quotes) {
      if (at(record, pos, r.delimiter)) {
        end_field();
        pos += r.delimiter.size();
      } else if (at(record, pos, r.quote) && trim_unicode_white_space(field).empty()) {
        // Drops the white space before the opening quote. A quote after other text fails the test
        // above and is copied as text, as in 5" pipe.
        field.clear();
        quoted = true;
        in_quotes = true;
        pos += r.quote.size();
      } else {
        // Copy the run up to the next byte that may start a delimiter or a quote.
        std::size_t stop = pos + 1;
        while (stop < record.size() && record[stop] != r.quote[0] &&
               (r.delimiter.empty() || record[stop] != r.delimiter[0])) {
          ++stop;
        }
        field.append(record.substr(pos, stop - pos));
        pos = stop;
      }
      continue;
    }
    // Tested before the quote, so that an escaped quote does not close the field. An escape before
    // any other text stays in the value as an ordinary byte.
    if (!r.escape.empty() && at(record, pos, r.escape)) {
      const std::size_t next = pos + r.escape.size();
      if (at(record, next, r.quote)) {
        field.append(r.quote);
        pos = next + r.quote.size();
        continue;
      }
      if (at(record, next, r.escape)) {
        field.append(r.escape);
        pos = next + r.escape.size();
        continue;
      }
    }
    // Two quotes in a row stand for one: "a""b" gives a"b. A single one closes the field, and text
    // up to the delimiter is still added to it. A quote at the end of the text can close at once,
    // because split_record appends a line break next, never a second quote.
    if (at(record, pos, r.quote)) {
      const std::size_t next = pos + r.quote.size();
      if (at(record, next, r.quote)) {
        field.append(r.quote);
        pos = next + r.quote.size();
      } else {
        in_quotes = false;
        pos = next;
      }
      continue;
    }
    // Copy the run of ordinary bytes up to the next quote or escape at once.
    std::size_t stop = pos + 1;
    while (stop < record.size() && record[stop] != r.quote[0] && (r.escape.empty() || record[stop] != r.escape[0])) {
      ++stop;
    }
    field.append(record.substr(pos, stop - pos));
    pos = stop;
  }
  // Here pos is the length of the text, so a resumed call starts at the first appended byte.
  state.pos = pos;
  if (in_quotes) return false;
  // The last field has no delimiter after it; ending it here also gives an empty text one empty
  // field.
  end_field();
  return true;
}

std::vector<std::string> csv_header_names(const std::vector<std::string>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) names.push_back(fields[k].empty() ? col_name(k) : fields[k]);
  return names;
}

RenamedHeaders rename_duplicate_headers(std::vector<std::string> names) {
  RenamedHeaders out;
  // Holds the names that come later too, so a made-up name cannot take one of them: a, a, a_2
  // becomes a, a_3, a_2.
  const std::set<std::string, std::less<>> original(names.begin(), names.end());
  std::set<std::string, std::less<>> given;
  for (std::string& name : names) {
    if (!given.contains(name)) {
      given.insert(name);
      continue;
    }
    std::string candidate;
    for (std::uint64_t n = 2;; ++n) {
      candidate = name + "_" + std::to_string(n);
      if (!given.contains(candidate) && !original.contains(candidate)) break;
    }
    // The order matters: the message needs the old name, and the set needs its copy of the
    // candidate before the move empties it.
    out.replacements.push_back(name + " \xE2\x86\x92 " + candidate);
    given.insert(candidate);
    name = std::move(candidate);
  }
  out.names = std::move(names);
  return out;
}

std::string duplicate_headers_warning(const std::vector<std::string>& replacements) {
  std::string joined;
  for (const auto& r : replacements) {
    if (!joined.empty()) joined += ", ";
    joined += r;
  }
  return "columns with the same name in the header, renamed: " + joined;
}

std::expected<CsvReader, std::string> open_csv_reader(const std::string& path, const FileReadOptions& options) {
  auto lines = open_line_reader(path, options.encoding);
  if (!lines) return std::unexpected(lines.error());
  CsvReader r;
  r.lines = std::move(*lines);
  r.delimiter = char_text(options.delimiter);
  r.quote = char_text(options.quote);
  // An escape equal to the quote is left out because the split already reads a doubled quote as
  // one.
  if (options.escape && *options.escape != options.quote) r.escape = char_text(options.escape);
  r.comment = char_text(options.comment);
  // Must follow the delimiter, quote and escape set above. Without a value, each record goes
  // through the general split.
  r.line_bytes = csv_line_bytes(r.delimiter, r.quote, r.escape);
  r.has_header = options.has_header;
  r.field_types = field_types_plan(options.fields, options.read_columns);
  r.keep_back_judges = options.keep_back_judges;
  r.kept_back = options.kept_back;
  std::string skipped;
  // Counts raw lines, before any header, comment or quote is looked at: blank and comment lines
  // count, and a quoted value over two lines counts as two.
  for (std::uint64_t i = 0; i < options.skip_rows; ++i) {
    auto got = next_line(r.lines, skipped);
    if (got && !*got) {
      r.at_end = true;
      break;
    }
  }
  return r;
}

bool csv_builds_lines_as_cut(const CsvReader& r) { return r.has_header && r.line_bytes && r.field_types.layout; }

// `row` may be one used before; its values and schema are reused where they fit. On an error or at
// the end its content means nothing.
std::expected<bool, std::string> csv_next_row(CsvReader& r, Row& row, ReadWarnings& warnings) {
  if (r.at_end) return false;
  if (r.has_header && !r.header_read) {
    auto got = read_record(r);
    if (!got) return std::unexpected(got.error());
    // A file without any record ends here without a warning.
    if (!*got) {
      r.at_end = true;
      return false;
    }
    RenamedHeaders renamed =
        rename_duplicate_headers(csv_header_names(std::vector<std::string>(r.views.begin(), r.views.end())));
    if (!renamed.replacements.empty()) warnings.push_back(duplicate_headers_warning(renamed.replacements));
    r.header = std::move(renamed.names);
    r.header_schema = schema_new(r.header);
    r.header_read = true;
  }
  std::string_view line;
  auto got = next_record_line(r, line);
  if (!got) return std::unexpected(got.error());
  if (!*got) {
    r.at_end = true;
    return false;
  }
  // Counted before the split, so data rows are numbered from 1 and the header, blank and comment
  // lines are left out.
  ++r.data_records;
  // A one-line record of plain fields is built as it is cut; any other goes the long way.
  if (csv_builds_lines_as_cut(r)) {
    // When either builder answers false, `row` may be half written; the paths below work from the
    // same `line` and write it anew.
    if (r.judge) {
      bool kept_back = false;
      if (typed_row_from_line_judged(r.field_types, r.header_schema, line, *r.line_bytes, *r.judge, row, kept_back)) {
        r.judged = kept_back;
        return true;
      }
    } else if (typed_row_from_line(r.field_types, r.header_schema, line, *r.line_bytes, row)) {
      return true;
    }
  }
  if (auto split = split_record(r, line); !split) return std::unexpected(split.error());
  const std::size_t m = r.views.size();
  // Typing by column needs one field per header column. Which builder runs depends on who owns the
  // texts: the reader's `fields` or the line.
  if (r.has_header && m == r.header.size() &&
      (r.views_into_fields ? typed_row_from_texts(r.field_types, r.header_schema, r.fields, row)
                           : typed_row_from_views(r.field_types, r.header_schema, r.views, row))) {
    return true;
  }
  // With no declared types and no ragged record, the texts go in without building a second row.
  if (r.field_types.fields.empty() && (!r.has_header || m == r.header.size())) {
    // The texts as they are, in the room of the values `row` holds.
    std::vector<Value>& values = row.values;
    values.reserve(m + kRowSpareColumns);
    values.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
      if (r.views_into_fields) {
        values[k] = std::move(r.fields[k]);
      } else {
        set_text_value(values[k], r.views[k]);
      }
    }
    SchemaRef schema = r.has_header ? r.header_schema : plain_schema(r, m);
    if (row.schema != schema) row.schema = std::move(schema);
    return true;
  }
  // Left for here are ragged records and declared types the quicker builders did not take. The row
  // is built apart, as text, and typed at the end.
  Row out;
  if (!r.has_header) {
    out.schema = plain_schema(r, m);
    out.values.reserve(m);
    for (std::size_t k = 0; k < m; ++k) out.values.push_back(field_text(r, k));
  } else {
    const std::size_t n = r.header.size();
    out.schema = r.header_schema;
    out.values.reserve(n);
    // With the header a,b,c the record 1,2 gives c Null; 1,2,3,4 keeps its fourth value in col_3
    // through the loop below.
    for (std::size_t k = 0; k < n; ++k) {
      if (k < m) {
        out.values.push_back(field_text(r, k));
      } else {
        out.values.emplace_back(Null{});
      }
    }
    for (std::size_t k = n; k < m; ++k) row_insert(out, extra_column_name(out, k), field_text(r, k));
    if (m != n) {
      (m < n ? r.fewer : r.more) += 1;
      // Zero can stand for "none yet" because data_records is at least 1 here.
      if (r.first_ragged == 0) r.first_ragged = r.data_records;
    }
  }
  row = apply_field_types(std::move(out), r.field_types);
  return true;
}

// Call it after the last row, when the counts are final; it adds nothing if every record matched.
void csv_finish(const CsvReader& r, ReadWarnings& warnings) {
  if (r.fewer == 0 && r.more == 0) return;
  warnings.push_back(std::to_string(r.fewer) +
                     " row(s) with fewer values than the header (missing fields set to null), " +
                     std::to_string(r.more) + " with more (extra values in col_N) \xE2\x80\x94 first at data row " +
                     std::to_string(r.first_ragged));
}

std::expected<void, std::string> read_delimited(const std::string& path, const FileReadOptions& options,
                                                std::uint64_t& remaining, const RowSink& sink,
                                                ReadWarnings& warnings) {
  // Worked out on the first call and kept for the whole process; the language makes this
  // initialisation safe across threads.
  static const CsvBlockTuning tuning = csv_default_block_tuning();
  return read_delimited_tuned(path, options, remaining, sink, warnings, tuning);
}

}  // namespace kx
