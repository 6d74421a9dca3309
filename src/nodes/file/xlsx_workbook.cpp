#include "nodes/file/xlsx_workbook.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "nodes/file/unpack_limits.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

struct Workbook {
  zip_t* archive = nullptr;
  std::vector<std::string> sheet_names;
  std::vector<std::string> sheet_paths;  // archive entry of each sheet
  std::vector<std::string> shared_strings;
  std::vector<bool> date_styles;  // per cell style index: a date or time number format
  bool date1904 = false;
};

void WorkbookDeleter::operator()(Workbook* workbook) const {
  if (workbook != nullptr && workbook->archive != nullptr) zip_discard(workbook->archive);
  delete workbook;
}

namespace {

std::string extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
}

// The entry's bytes; none when the archive has no such entry. The unpacking caps
// are checked chunk by chunk: the size the archive declares is not trusted.
std::expected<std::optional<std::string>, std::string> read_entry(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name.c_str(), 0, &st) != 0) return std::optional<std::string>{};
  const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  if (file == nullptr) return std::unexpected("cannot open '" + name + "' in the workbook: " + zip_strerror(archive));
  std::string data;
  char chunk[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      std::string err = zip_file_strerror(file);
      zip_fclose(file);
      return std::unexpected("cannot read '" + name + "' in the workbook: " + err);
    }
    if (n == 0) break;
    if (auto refused = unpack_limit_error(name, packed, data.size() + static_cast<std::uint64_t>(n))) {
      zip_fclose(file);
      return std::unexpected("the workbook entry " + *refused);
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  return std::optional<std::string>(std::move(data));
}

std::expected<pugi::xml_document, std::string> parse_entry_xml(const std::string& name, const std::string& data) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) return std::unexpected("'" + name + "' in the workbook is not valid XML: " + result.description());
  return doc;
}

// Local name of an element, without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

// The attribute whose local name is `name` (prefix ignored).
pugi::xml_attribute attr_local(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view n = a.name();
    const std::size_t colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a;
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cell texts escape characters XML cannot hold (and a literal "_x" sequence) as
// "_xHHHH_" with four hex digits: turn them back into the characters.
std::string unescape_cell_text(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "_x") == 0 && i + 6 < text.size() && text[i + 6] == '_') {
      int code = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6 && hex; ++k) {
        int d = hex_digit(text[k]);
        hex = d >= 0;
        code = code * 16 + d;
      }
      if (hex) {
        utf8_append(out, static_cast<char32_t>(code));
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The text of a string item: its <t>, or its runs' <t> joined (phonetic runs left out).
std::string string_item_text(const pugi::xml_node& item) {
  std::string text;
  for (pugi::xml_node child : item.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = local_name(child);
    if (name == "t") {
      text += child.text().get();
    } else if (name == "r") {
      if (pugi::xml_node t = child_local(child, "t")) text += t.text().get();
    }
  }
  return unescape_cell_text(utf8_lossy(text));
}

bool is_date_format_code(std::string_view code) {
  std::string kept;
  bool in_quotes = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quotes) {
      if (c == '"') in_quotes = false;
      continue;
    }
    if (c == '"') {
      in_quotes = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is
    } else if (c == '[') {
      const std::size_t close = code.find(']', i);
      if (close == std::string_view::npos) break;
      const std::string inner = ascii_lower(code.substr(i + 1, close - i - 1));
      // Elapsed-time brackets ([h], [mm], [ss]) are time formats; colours and
      // conditions are not.
      if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) return true;
      i = close;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      kept.push_back(c);
    }
  }
  const std::string lower = ascii_lower(kept);
  if (lower == "general") return false;
  return lower.find_first_of("dmyhs") != std::string::npos;
}

bool is_date_format_id(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

std::expected<void, std::string> load_styles(Workbook& wb) {
  auto data = read_entry(wb.archive, "xl/styles.xml");
  if (!data) return std::unexpected(data.error());
  if (!*data) return {};
  auto doc = parse_entry_xml("xl/styles.xml", **data);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node sheet = child_local(*doc, "styleSheet");
  std::map<unsigned, bool> custom;
  if (pugi::xml_node fmts = child_local(sheet, "numFmts")) {
    for (pugi::xml_node f : fmts.children()) {
      if (local_name(f) != "numFmt") continue;
      custom[f.attribute("numFmtId").as_uint()] = is_date_format_code(f.attribute("formatCode").as_string());
    }
  }
  if (pugi::xml_node xfs = child_local(sheet, "cellXfs")) {
    for (pugi::xml_node xf : xfs.children()) {
      if (local_name(xf) != "xf") continue;
      const unsigned id = xf.attribute("numFmtId").as_uint();
      const auto found = custom.find(id);
      wb.date_styles.push_back(found != custom.end() ? found->second : is_date_format_id(id));
    }
  }
  return {};
}

std::expected<void, std::string> load_shared_strings(Workbook& wb) {
  auto data = read_entry(wb.archive, "xl/sharedStrings.xml");
  if (!data) return std::unexpected(data.error());
  if (!*data) return {};
  auto doc = parse_entry_xml("xl/sharedStrings.xml", **data);
  if (!doc) return std::unexpected(doc.error());
  for (pugi::xml_node si : child_local(*doc, "sst").children()) {
    if (local_name(si) == "si") wb.shared_strings.push_back(string_item_text(si));
  }
  return {};
}

std::string resolve_target(std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

std::expected<WorkbookHandle, std::string> open_ooxml(const std::string& path) {
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected("not an Office Open XML workbook: " + message);
  }
  WorkbookHandle wb(new Workbook);
  wb->archive = archive;
  auto workbook_xml = read_entry(archive, "xl/workbook.xml");
  if (!workbook_xml) return std::unexpected(workbook_xml.error());
  if (!*workbook_xml) return std::unexpected(std::string("not an Office Open XML workbook: xl/workbook.xml is missing"));
  auto rels_xml = read_entry(archive, "xl/_rels/workbook.xml.rels");
  if (!rels_xml) return std::unexpected(rels_xml.error());
  std::map<std::string, std::string, std::less<>> targets;
  if (*rels_xml) {
    auto rels = parse_entry_xml("xl/_rels/workbook.xml.rels", **rels_xml);
    if (!rels) return std::unexpected(rels.error());
    for (pugi::xml_node rel : child_local(*rels, "Relationships").children()) {
      if (local_name(rel) == "Relationship") targets[rel.attribute("Id").as_string()] = rel.attribute("Target").as_string();
    }
  }
  auto doc = parse_entry_xml("xl/workbook.xml", **workbook_xml);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = child_local(*doc, "workbook");
  if (pugi::xml_node pr = child_local(root, "workbookPr")) {
    const std::string v = pr.attribute("date1904").as_string();
    wb->date1904 = v == "1" || v == "true";
  }
  for (pugi::xml_node sheet : child_local(root, "sheets").children()) {
    if (local_name(sheet) != "sheet") continue;
    wb->sheet_names.push_back(utf8_lossy(sheet.attribute("name").as_string()));
    const auto target = targets.find(attr_local(sheet, "id").as_string());
    wb->sheet_paths.push_back(target == targets.end() ? std::string() : resolve_target(target->second));
  }
  if (auto styles = load_styles(*wb); !styles) return std::unexpected(styles.error());
  if (auto strings = load_shared_strings(*wb); !strings) return std::unexpected(strings.error());
  return wb;
}

std::string refused_kind(std::string_view kind, std::string_view ext) {
  return "the " + std::string(kind) + " (." + std::string(ext) +
         ") cannot be read; save the workbook as .xlsx and read that file";
}

// "C3" as 0-based column and row; false when it is not a cell reference.
bool parse_cell_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (c > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 1048576) return false;
  }
  if (r == 0) return false;
  col = static_cast<std::uint32_t>(c - 1);
  row = static_cast<std::uint32_t>(r - 1);
  return true;
}

ExcelCell number_cell(std::string_view text, bool date_style) {
  ExcelCell cell;
  char* end = nullptr;
  const std::string owned(text);
  const double d = std::strtod(owned.c_str(), &end);
  if (owned.empty() || end == owned.c_str() || *end != '\0') {
    cell.kind = CellKind::String;
    cell.text = owned;
    return cell;
  }
  cell.kind = date_style ? CellKind::DateTimeSerial : CellKind::Float;
  cell.number = d;
  // Whole numbers written without a fraction or exponent, within the range a
  // double holds exactly, are integer cells.
  const bool digits = owned.find_first_not_of("-0123456789") == std::string::npos;
  if (!date_style && digits && std::fabs(d) < 9007199254740992.0) {
    cell.kind = CellKind::Int;
    cell.int_value = static_cast<std::int64_t>(d);
  }
  return cell;
}

std::string too_large(std::string_view sheet_name) {
  return "sheet '" + std::string(sheet_name) + "' is too large: more than " + std::to_string(kMaxSheetCells) +
         " used cells";
}

struct PlacedCell {
  std::uint32_t row;
  std::uint32_t col;
  ExcelCell cell;
};

}  // namespace

std::expected<WorkbookHandle, std::string> open_workbook(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_ooxml(path);
  if (ext == "xlsb") return std::unexpected(refused_kind("binary workbook format", ext));
  if (ext == "xls" || ext == "xla") return std::unexpected(refused_kind("legacy Excel 97-2003 workbook format", ext));
  if (ext == "ods") return std::unexpected(refused_kind("OpenDocument spreadsheet format", ext));
  auto wb = open_ooxml(path);
  if (wb) return wb;
  return std::unexpected(std::string("Cannot detect file format"));
}

const std::vector<std::string>& workbook_sheet_names(const Workbook& workbook) { return workbook.sheet_names; }

bool workbook_uses_1904_dates(const Workbook& workbook) { return workbook.date1904; }

std::expected<CellRange, std::string> read_workbook_sheet(Workbook& wb, std::string_view sheet_name) {
  std::size_t index = 0;
  while (index < wb.sheet_names.size() && wb.sheet_names[index] != sheet_name) ++index;
  if (index == wb.sheet_names.size()) return std::unexpected("no sheet named '" + std::string(sheet_name) + "'");
  const std::string& entry = wb.sheet_paths[index];
  if (entry.empty()) return std::unexpected("the workbook does not say where sheet '" + std::string(sheet_name) + "' is");
  auto data = read_entry(wb.archive, entry);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::unexpected("'" + entry + "' is missing from the workbook");
  auto doc = parse_entry_xml(entry, **data);
  if (!doc) return std::unexpected(doc.error());
  std::string().swap(**data);  // the document holds its own copy

  std::vector<PlacedCell> cells;
  std::uint32_t row_pos = 0;
  bool any_row = false;
  for (pugi::xml_node row : child_local(child_local(*doc, "worksheet"), "sheetData").children()) {
    if (local_name(row) != "row") continue;
    if (pugi::xml_attribute r = row.attribute("r")) {
      const unsigned n = r.as_uint();
      if (n == 0 || n > 1048576) return std::unexpected("bad row number '" + std::string(r.as_string()) + "'");
      row_pos = n - 1;
    } else if (any_row) {
      ++row_pos;
    }
    any_row = true;
    std::uint32_t col_pos = 0;
    bool any_cell = false;
    for (pugi::xml_node c : row.children()) {
      if (local_name(c) != "c") continue;
      std::uint32_t col = any_cell ? col_pos + 1 : 0;
      std::uint32_t at_row = row_pos;
      if (pugi::xml_attribute ref = c.attribute("r")) {
        if (!parse_cell_ref(ref.as_string(), col, at_row)) {
          return std::unexpected("bad cell reference '" + std::string(ref.as_string()) + "'");
        }
      }
      col_pos = col;
      any_cell = true;
      const std::string_view type = c.attribute("t").as_string();
      const pugi::xml_node v = child_local(c, "v");
      ExcelCell cell;
      if (type == "inlineStr") {
        const pugi::xml_node is = child_local(c, "is");
        if (!is) continue;
        cell.kind = CellKind::String;
        cell.text = string_item_text(is);
      } else {
        if (!v) continue;
        // Texts of a damaged file may hold bytes that are not UTF-8.
        const std::string owned_text = utf8_lossy(v.text().get());
        const std::string_view text = owned_text;
        if (type == "s") {
          const unsigned long i = std::strtoul(std::string(text).c_str(), nullptr, 10);
          if (i >= wb.shared_strings.size()) return std::unexpected("shared string " + std::string(text) + " is missing");
          cell.kind = CellKind::String;
          cell.text = wb.shared_strings[i];
        } else if (type == "str") {
          cell.kind = CellKind::String;
          cell.text = unescape_cell_text(std::string(text));
        } else if (type == "b") {
          cell.kind = CellKind::Bool;
          cell.flag = text == "1" || text == "true";
        } else if (type == "e") {
          cell.kind = CellKind::Error;
          cell.text = std::string(text);
        } else if (type == "d") {
          cell.kind = text.starts_with('P') || text.starts_with("-P") ? CellKind::IsoDuration : CellKind::IsoDateTime;
          cell.text = std::string(text);
        } else {
          const unsigned style = c.attribute("s").as_uint();
          cell = number_cell(text, style < wb.date_styles.size() && wb.date_styles[style]);
        }
      }
      cells.push_back({at_row, col, std::move(cell)});
      if (cells.size() > kMaxSheetCells) return std::unexpected(too_large(sheet_name));
    }
  }

  CellRange range;
  if (cells.empty()) return range;
  // Later cells with the same reference replace earlier ones.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const PlacedCell& a, const PlacedCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  std::uint32_t min_col = UINT32_MAX, max_col = 0;
  std::uint64_t used_rows = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    min_col = std::min(min_col, cells[i].col);
    max_col = std::max(max_col, cells[i].col);
    if (i == 0 || cells[i].row != cells[i - 1].row) ++used_rows;
  }
  range.first_row = cells.front().row;
  range.first_col = min_col;
  range.width = max_col - min_col + 1;
  range.height = cells.back().row - range.first_row + 1;
  if (used_rows * range.width > kMaxSheetCells) return std::unexpected(too_large(sheet_name));
  range.rows.reserve(static_cast<std::size_t>(used_rows));
  for (std::size_t i = 0; i < cells.size();) {
    SheetRow& row = range.rows.emplace_back();
    row.offset = cells[i].row - range.first_row;
    std::size_t end = i;
    while (end < cells.size() && cells[end].row == cells[i].row) ++end;
    row.cells.resize(cells[end - 1].col - min_col + 1);
    for (; i < end; ++i) row.cells[cells[i].col - min_col] = std::move(cells[i].cell);
  }
  return range;
}

std::optional<CalendarDateTime> date_serial_to_calendar(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  double s = date1904 ? serial + 1462 : serial;
  if (!date1904 && s < 60) s += 1;
  // Milliseconds since 1899-12-30.
  const double ms = std::round(s * 86400000.0);
  if (ms > 2958466.0 * 86400000.0) return std::nullopt;
  const auto total = static_cast<std::int64_t>(ms);
  const std::int64_t day_count = total / 86400000;
  CalendarDateTime out;
  out.millis_of_day = total % 86400000;
  // Days from 1970-01-01, then the civil date (proleptic Gregorian).
  const std::int64_t z0 = day_count - 25569 + 719468;
  const std::int64_t era = (z0 >= 0 ? z0 : z0 - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z0 - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<int>(out.month <= 2 ? y + 1 : y);
  if (out.year > 9999) return std::nullopt;
  return out;
}

}  // namespace kx
