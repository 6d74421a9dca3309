/*
 * Translates the node's loosely typed settings into one checked `FileSinkSettings`. The format is
 * settled first because later steps depend on it: whether a raw field is written, whether
 * appending is possible and which delimiter is the default. Some settings are strict and end the
 * reading with a message, such as the format, write mode, encoding, column mapping and input
 * fields. Others, such as header, line ending and indent, quietly fall back to a default when
 * their value is not recognised.
 */
#include "nodes/file/file_sink_settings.hpp"

#include <fmt/format.h>

#include "nodes/file/file_encoding.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// These formats write the content of one field as it is, so the reader below forces `raw` for
// them.
bool is_value_format(std::string_view format) {
  return format == "html" || format == "text" || format == "binary" || format == "excel_b64";
}

// The first character of a setting text, or none for an empty text.
std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return utf8_next(text, 0).code;
}

}  // namespace

std::string_view write_mode_name(WriteMode mode) {
  switch (mode) {
    case WriteMode::Overwrite: return "overwrite";
    case WriteMode::Append: return "append";
    case WriteMode::New: return "new";
    case WriteMode::Error: return "error";
  }
  return "overwrite";
}

bool is_row_format(std::string_view format) {
  return format == "csv" || format == "tsv" || format == "json" || format == "jsonl" || format == "xml" ||
         format == "excel";
}

std::expected<FileSinkSettings, std::string> read_file_sink_settings(const NodeSpec& spec) {
  FileSinkSettings s;
  s.format = ascii_lower(get_prop_str(spec, "format", "csv"));
  if (!is_row_format(s.format) && !is_value_format(s.format))
    return std::unexpected(fmt::format(
        "format '{}' cannot be written: choose CSV, TSV, Excel, JSON, JSON Lines or XML (or the value of a field: "
        "HTML, text, Excel from base64, binary)",
        s.format));

  if (is_row_format(s.format)) {
    // A row format can still be switched to raw output, and the encoding of the field is then the
    // user's choice. For the value formats the format itself decides: "binary" and "excel_b64"
    // hold base64, "html" and "text" do not.
    s.raw = get_prop_str(spec, "writeMode2", "rows") == "raw_field";
    s.base64 = get_prop_str(spec, "rawEncoding", "text") == "base64";
  } else {
    s.raw = true;
    s.base64 = s.format == "binary" || s.format == "excel_b64";
  }

  const std::string mode = get_prop_str(spec, "mode", "overwrite");
  if (mode == "overwrite") s.write_mode = WriteMode::Overwrite;
  else if (mode == "append") s.write_mode = WriteMode::Append;
  else if (mode == "new") s.write_mode = WriteMode::New;
  else if (mode == "error") s.write_mode = WriteMode::Error;
  else return std::unexpected(fmt::format("unknown write mode '{}'", mode));
  s.append_interval_ms = get_prop_u64(spec, "appendIntervalMs", 1000);

  // Read from its own setting whatever the format is. With format "jsonl" it can still be false,
  // so code that needs to know the layout has to look at `format` as well.
  s.json_lines = get_prop_str(spec, "jsonStructure", "array") == "lines";

  // A finished XML document, workbook or JSON array has a closing part, so rows cannot simply be
  // added behind it. Raw output is exempt because it does not render rows, and an empty `hint`
  // means the format can grow.
  if (s.write_mode == WriteMode::Append && !s.raw) {
    std::string_view hint;
    if (s.format == "xml") hint = "an XML document: choose another write mode";
    else if (s.format == "excel") hint = "an Excel file: choose another write mode";
    else if (s.format == "json" && !s.json_lines)
      hint = "a JSON array: choose 'One line per object', JSON Lines or another write mode";
    if (!hint.empty()) return std::unexpected(fmt::format("'Append' cannot extend {}", hint));
  }

  const std::string delimiter = get_prop_str(spec, "delimiter", s.format == "tsv" ? "\t" : ",");
  // The setting may hold a real tab or the two characters backslash and "t"; both give a tab. Of a
  // longer text just the first character counts, so ";;" gives ";".
  s.delimiter = delimiter == "\\t" ? U'\t' : first_char(delimiter).value_or(U',');
  s.quote = first_char(get_prop_str(spec, "quoteChar", "\"")).value_or(U'"');
  const std::string header = get_prop_str(spec, "writeHeader", "true");
  s.header = header == "false" ? HeaderMode::Never : header == "auto" ? HeaderMode::Auto : HeaderMode::Always;
  s.line_ending = get_prop_str(spec, "lineEnding", "lf") == "crlf" ? "\r\n" : "\n";
  const std::string indent = get_prop_str(spec, "jsonIndent", "none");
  s.json_indent = indent == "2" ? 2 : indent == "4" ? 4 : 0;

  s.encoding = normalize_encoding_name(get_prop_str(spec, "encoding", "utf-8"));
  // Encoding an empty text is a trial run: it produces nothing useful but reports an unsupported
  // encoding name now, before a row has been written.
  if (auto checked = encode_text_without_bom("", s.encoding); !checked) return std::unexpected(checked.error());

  s.path = get_prop_str(spec, "path", "");
  s.raw_field = get_prop_str(spec, "rawField", "content");
  s.replay = get_prop_str(spec, "outputMode", "signal") == "replay";
  s.sheet_name = get_prop_str(spec, "sheetName", "Sheet1");
  s.header_style = get_prop_str(spec, "headerStyle", "bold");
  s.post_command = get_prop_str(spec, "postCommand", "");
  s.webhook_url = get_prop_str(spec, "webhookUrl", "");

  auto mapping = parse_field_mapping(get_prop_str(spec, "fileColumns", ""));
  if (!mapping) return std::unexpected(mapping.error());
  s.mapping = std::move(*mapping);

  // A missing or null list is allowed and leaves `input_fields` empty, whereas one entry that is
  // not a string rejects the whole list. Order and duplicates are kept as given, since the order
  // becomes the column order.
  if (const Json* fields = get_config(spec, "inputFields"); fields != nullptr && !fields->is_null()) {
    if (!fields->is_array()) return std::unexpected(std::string("invalid input fields: not a list of field names"));
    for (const Json& name : *fields) {
      if (!name.is_string()) return std::unexpected(std::string("invalid input fields: not a list of field names"));
      s.input_fields.push_back(name.get<std::string>());
    }
  }
  return s;
}

}  // namespace kx
