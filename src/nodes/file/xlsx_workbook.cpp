/*
 * Opens an Office Open XML workbook as a zip archive and turns its sheets into typed cells.
 * open_workbook loads the sheet list, styles and shared strings up front, since cells refer to the
 * last two by index. scan_workbook_sheet streams a sheet's XML through expat into SheetParse,
 * which types each used cell, adds it to a spill and widens the extent. read_scanned_sheet later
 * reads the spill back and groups neighbouring cells into rows, which works because the scan
 * refuses rows that go backwards. date_serial_to_calendar stands apart and works on plain numbers.
 */
#include "nodes/file/xlsx_workbook.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <pugixml.hpp>

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/file/unpack_limits.hpp"

namespace kx {

// How a cell style shows a number.
enum class NumberShown : std::uint8_t { Number, Date, TimeOfDay, Elapsed };

// The shared strings, end to end in blocks of kBlock bytes that are never moved
// once filled (so that the table takes what it holds, plus one block, and never
// a copy of itself), with where each string ends. A string that would cross into
// the next block starts at that block instead: a string whose end lies in another
// block than the previous one's end starts at its own end's block.
struct SharedStrings {
  // 1 MiB. It is also the longest string the table takes, because a string has to lie within one
  // block to be returned as one view.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  std::vector<std::unique_ptr<char[]>> blocks;
  std::deque<std::uint32_t> ends;  // grows by small nodes, never copied

  std::size_t size() const { return ends.size(); }
  // Finds the start from the previous string's end. If that end is 1048570 and this one is
  // 1048586, the last byte lies in block 1, so the string starts at 1048576 and has 10 bytes. The
  // view stays valid as long as the table, since filled blocks do not move. `i` must be below
  // size().
  std::string_view at(std::size_t i) const {
    const std::uint32_t end = ends[i];
    std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    if (end == from) return {};
    if (from / kBlock != (end - 1) / kBlock) from = static_cast<std::uint32_t>((end - 1) / kBlock * kBlock);
    return std::string_view(blocks[from / kBlock].get() + from % kBlock, end - from);
  }
  // The memory taken.
  std::uint64_t bytes() const { return blocks.size() * kBlock + ends.size() * sizeof(std::uint32_t); }

  // False when the string is longer than a block.
  bool add(std::string_view item) {
    if (item.size() > kBlock) return false;
    std::uint64_t from = ends.empty() ? 0 : ends.back();
    // With the previous end at 1048570, a string of 10 bytes does not fit in block 0 and starts at
    // 1048576. The 6 bytes left over stay unused, and at() works out the same start.
    if (from % kBlock + item.size() > kBlock) from = (from / kBlock + 1) * kBlock;
    while (blocks.size() * kBlock < from + item.size()) blocks.push_back(std::make_unique<char[]>(kBlock));
    // An empty string takes no bytes, and there may be no block yet to point into, so the copy is
    // left out. Its end equals the previous end, which at() reads as empty.
    if (!item.empty()) std::memcpy(blocks[from / kBlock].get() + from % kBlock, item.data(), item.size());
    ends.push_back(static_cast<std::uint32_t>(from + item.size()));
    return true;
  }
};

// What one open workbook keeps between calls. `sheet_names` and `sheet_paths` run in parallel: the
// same index means the same sheet, and an empty path marks a sheet whose relationship was not
// found.
struct Workbook {
  zip_t* archive = nullptr;
  std::vector<std::string> sheet_names;
  std::vector<std::string> sheet_paths;  // archive entry of each sheet
  SharedStrings shared_strings;
  std::vector<NumberShown> styles;  // per cell style index
  bool date1904 = false;
};

// zip_discard closes the archive without writing anything back. The archive may still be null if
// opening stopped early.
void WorkbookDeleter::operator()(Workbook* workbook) const {
  if (workbook != nullptr && workbook->archive != nullptr) zip_discard(workbook->archive);
  delete workbook;
}

namespace {

// A streamed entry is never held whole: only the ratio of the caps applies.
constexpr UnpackLimits kStreamedEntryLimits{std::numeric_limits<std::uint64_t>::max(), kUnpackLimits.max_ratio,
                                            kUnpackLimits.ratio_grace_bytes};
// The size of one unpacking step, and so the distance between two checks of the caps. It also has
// to fit the int that expat takes.
constexpr std::size_t kEntryChunk = 64 * 1024;

// Looks for the dot in the last path component only: "a.b/Book.XLSX" gives "xlsx", while
// "a.b/book" gives an empty text and not "b/book".
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
}

// One archive entry being unpacked, the caps checked after every chunk: the
// size the archive declares is not trusted.
class EntryStream {
public:
  EntryStream(zip_t* archive, std::string name, const UnpackLimits& limits)
      : archive_(archive), name_(std::move(name)), limits_(limits) {}
  // The object owns the open zip_file_t, so a copy would close it a second time.
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;
  ~EntryStream() {
    if (file_ != nullptr) zip_fclose(file_);
  }

  // False when the archive has no such entry.
  std::expected<bool, std::string> open() {
    zip_stat_t st;
    zip_stat_init(&st);
    // A failed lookup of the name counts as a missing entry. The callers decide whether that is an
    // error: styles and shared strings may be absent, a sheet may not.
    if (zip_stat(archive_, name_.c_str(), 0, &st) != 0) return false;
    // Without a known packed size this is 0, and unpack_limit_error then refuses the entry as soon
    // as it passes the grace size.
    packed_ = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
    file_ = zip_fopen(archive_, name_.c_str(), 0);
    if (file_ == nullptr) return std::unexpected("cannot open '" + name_ + "' in the workbook: " + zip_strerror(archive_));
    return true;
  }

  // Up to `size` bytes into `into`; 0 at the end.
  std::expected<std::size_t, std::string> read(void* into, std::size_t size) {
    // Needs an open() that returned true, as `file_` is null before that.
    const zip_int64_t n = zip_fread(file_, into, size);
    if (n < 0) return std::unexpected("cannot read '" + name_ + "' in the workbook: " + zip_file_strerror(file_));
    // Counted before the check, so the chunk that breaks a cap is refused and its bytes are not
    // handed on.
    unpacked_ += static_cast<std::uint64_t>(n);
    if (auto refused = unpack_limit_error(name_, packed_, unpacked_, limits_))
      return std::unexpected("the workbook entry " + *refused);
    return static_cast<std::size_t>(n);
  }

private:
  zip_t* archive_;
  std::string name_;
  UnpackLimits limits_;
  zip_file_t* file_ = nullptr;
  std::uint64_t packed_ = 0;
  std::uint64_t unpacked_ = 0;
};

// The entry's bytes; none when the archive has no such entry.
std::expected<std::optional<std::string>, std::string> read_entry(zip_t* archive, const std::string& name) {
  EntryStream entry(archive, name, kUnpackLimits);
  auto found = entry.open();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>{};
  std::string data;
  while (true) {
    const std::size_t before = data.size();
    // Grows by one chunk and is then cut to what was read, so memory follows the bytes that really
    // came and not a declared size.
    data.resize(before + kEntryChunk);
    auto n = entry.read(data.data() + before, kEntryChunk);
    if (!n) return std::unexpected(n.error());
    data.resize(before + *n);
    if (*n == 0) break;
  }
  return std::optional<std::string>(std::move(data));
}

// load_buffer parses a copy of the bytes, so `data` may go away while the document lives on. The
// extra flag keeps text made of white space alone when it is the only child of its element.
std::expected<pugi::xml_document, std::string> parse_entry_xml(const std::string& name, const std::string& data) {
  pugi::xml_document doc;
  const auto result = doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) return std::unexpected("'" + name + "' in the workbook is not valid XML: " + result.description());
  return doc;
}

// A name without its namespace prefix.
std::string_view local_part(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Elements are compared by this name, so files that write <x:sheet> and files that write <sheet>
// read alike.
std::string_view local_name(const pugi::xml_node& node) { return local_part(node.name()); }

// The first matching child element, or a null node. A null node has no children and converts to
// false, so callers can chain lookups without a test in between.
pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

// The attribute whose local name is `name` (prefix ignored).
pugi::xml_attribute attr_local(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a : node.attributes()) {
    if (local_part(a.name()) == name) return a;
  }
  return {};
}

// The digit's value, or -1 for any other character, which unescape_cell_text uses to tell an
// escape from ordinary text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cell texts escape characters XML cannot hold (and a literal "_x" sequence) as
// "_xHHHH_" with four hex digits: turn them back into the characters.
void unescape_cell_text(std::string& text) {
  if (text.find("_x") == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The test needs all seven characters: "_x", four digits and the closing underscore. "_x0041"
    // at the end of a text is therefore left as it is.
    if (text.compare(i, 2, "_x") == 0 && i + 6 < text.size() && text[i + 6] == '_') {
      int code = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6 && hex; ++k) {
        const int d = hex_digit(text[k]);
        hex = d >= 0;
        code = code * 16 + d;
      }
      if (hex) {
        utf8_append(out, static_cast<char32_t>(code));
        // Skips the whole escape, so its result is not looked at again: "_x005F_x0041_" becomes
        // "_x0041_" and stays that way, which lets a literal escape survive.
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  text = std::move(out);
}

// How a number format code shows a number. Only its first section counts;
// quoted text, escaped characters and colour or locale brackets are left out.
// "m" is minutes right after an hour or right before seconds, else a month.
NumberShown number_format_shown(std::string_view code) {
  std::string kept;
  bool in_quotes = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_quotes) {
      if (c == '"') in_quotes = false;
      // Quoted characters are dropped, so the "d" in a quoted word such as "days" does not make
      // the format a date.
      continue;
    }
    if (c == '"') {
      in_quotes = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is
    } else if (c == '[') {
      const std::size_t close = code.find(']', i);
      // A bracket that is not closed ends the scan, and what was kept so far decides.
      if (close == std::string_view::npos) break;
      const std::string inner = ascii_lower(code.substr(i + 1, close - i - 1));
      // Elapsed-time brackets ([h], [mm], [ss]); colours and conditions are not.
      if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) return NumberShown::Elapsed;
      i = close;
    } else if (c == ';') {
      break;
    } else {
      kept.push_back(c);
    }
  }
  std::string lower = ascii_lower(kept);
  if (lower == "general") return NumberShown::Number;
  bool time = false;
  for (std::string_view marker : {"am/pm", "a/p"}) {
    for (std::size_t at = lower.find(marker); at != std::string::npos; at = lower.find(marker)) {
      // Taken out before the letters are judged, or the "m" of "am/pm" could pass for a month. The
      // space keeps the parts on either side separate.
      lower.replace(at, marker.size(), " ");
      time = true;
    }
  }
  bool date = false;
  // The nearest of h, s, d and y from `from` on in the direction of `step`, passing over
  // separators and other letters; '\0' when there is none.
  auto letter_near = [&](std::size_t from, int step) -> char {
    for (std::size_t k = from; k < lower.size(); k += static_cast<std::size_t>(step)) {
      const char l = lower[k];
      if (l == 'h' || l == 's' || l == 'd' || l == 'y') return l;
      if (step < 0 && k == 0) break;
    }
    return '\0';
  };
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == 'd' || c == 'y') date = true;
    if (c == 'h' || c == 's') time = true;
    if (c != 'm') continue;
    std::size_t end = i;
    while (end < lower.size() && lower[end] == 'm') ++end;
    // In "h:mm" the nearest letter before the run is h, and in "mm:ss" the nearest after it is s:
    // both are minutes. In "yyyy-mm-dd" the neighbours are y and d, so the run is a month.
    const bool minutes = (i > 0 && letter_near(i - 1, -1) == 'h') || letter_near(end, 1) == 's';
    (minutes ? time : date) = true;
    // Jumps to the end of the run, so that "mmmm" is judged once as a whole.
    i = end - 1;
  }
  // A date wins over a time: "yyyy-mm-dd h:mm" sets both flags and is shown as a date, whose
  // serial can carry the time as its fraction.
  if (date) return NumberShown::Date;
  return time ? NumberShown::TimeOfDay : NumberShown::Number;
}

// The built-in number formats of the date and time kinds.
NumberShown number_format_id_shown(unsigned id) {
  // This test comes first because 18 to 21 also lie within the wider date range below; 22 is left
  // to that range and counts as a date.
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberShown::TimeOfDay;
  if (id == 46) return NumberShown::Elapsed;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberShown::Date;
  return NumberShown::Number;
}

// Fills `styles` with one entry per <xf>, in file order, because a cell names its style by that
// position: s="2" means the third <xf>. The custom formats have to be collected first, as the <xf>
// elements refer to them by id.
std::expected<void, std::string> load_styles(Workbook& wb) {
  auto data = read_entry(wb.archive, "xl/styles.xml");
  if (!data) return std::unexpected(data.error());
  // A workbook without styles is accepted. The list stays empty, and end_cell then takes each
  // number as a plain one.
  if (!*data) return {};
  auto doc = parse_entry_xml("xl/styles.xml", **data);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node sheet = child_local(*doc, "styleSheet");
  std::map<unsigned, NumberShown> custom;
  if (pugi::xml_node fmts = child_local(sheet, "numFmts")) {
    for (pugi::xml_node f : fmts.children()) {
      if (local_name(f) != "numFmt") continue;
      custom[f.attribute("numFmtId").as_uint()] = number_format_shown(f.attribute("formatCode").as_string());
    }
  }
  if (pugi::xml_node xfs = child_local(sheet, "cellXfs")) {
    for (pugi::xml_node xf : xfs.children()) {
      if (local_name(xf) != "xf") continue;
      const unsigned id = xf.attribute("numFmtId").as_uint();
      const auto found = custom.find(id);
      // A format defined in the file wins over the built-in meaning of the same id.
      wb.styles.push_back(found != custom.end() ? found->second : number_format_id_shown(id));
    }
  }
  return {};
}

// Frees the parser on each way out of the functions that create one, including the error returns.
struct ExpatRelease {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using XlsxParser = std::unique_ptr<XML_ParserStruct, ExpatRelease>;

// The state shared by the streamed parsers' handlers: an error a handler met,
// which stops the parser.
struct StreamState {
  XML_Parser parser = nullptr;
  std::string error;

  // Keeps the first message, since a handler may run again after the stop. Stopping with XML_FALSE
  // cannot be resumed and makes XML_ParseBuffer return an error, upon which parse_entry_stream
  // returns this message.
  void fail(std::string message) {
    if (error.empty()) error = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }
};

// Parses the entry as it unpacks, straight into the parser's buffer; `state` is
// the handlers' user data. False when the archive has no such entry.
std::expected<bool, std::string> parse_entry_stream(zip_t* archive, const std::string& name, XML_Parser parser,
                                                    StreamState& state) {
  // Set before any parsing, because fail() needs the parser to stop it.
  state.parser = parser;
  EntryStream entry(archive, name, kStreamedEntryLimits);
  auto found = entry.open();
  if (!found || !*found) return found;
  while (true) {
    // Unpacking straight into expat's own buffer saves a copy. Each XML_GetBuffer is followed by
    // one read and one XML_ParseBuffer of what was read.
    void* buffer = XML_GetBuffer(parser, static_cast<int>(kEntryChunk));
    if (buffer == nullptr) return std::unexpected("out of memory while reading '" + name + "' in the workbook");
    auto n = entry.read(buffer, kEntryChunk);
    if (!n) return std::unexpected(n.error());
    // The end of the entry is passed on as an empty final piece. Without it expat would not report
    // a document that breaks off in the middle.
    const bool last = *n == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(*n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      // A handler's own message goes first; expat would only say that parsing was aborted.
      if (!state.error.empty()) return std::unexpected(state.error);
      return std::unexpected(fmt::format("'{}' in the workbook is not valid XML: {} at line {}, column {}", name,
                                         XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser),
                                         XML_GetCurrentColumnNumber(parser) + 1));
    }
    if (last) return true;
  }
}

// The value of an unqualified attribute (the row and cell attributes have no
// namespace); null when absent.
const char* attribute(const XML_Char** atts, char name) {
  // Expat gives names and values in turn, ended by a null, so the step is 2. The comparison covers
  // the whole name, which has one letter: "r" matches and "ref" does not.
  for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
    if (atts[i][0] == name && atts[i][1] == '\0') return atts[i + 1];
  }
  return nullptr;
}

// An element's name without its namespace prefix, found in one pass.
std::string_view element_local_name(const XML_Char* name) {
  const char* local = name;
  const char* p = name;
  for (; *p != '\0'; ++p)
    if (*p == ':') local = p + 1;
  return std::string_view(local, static_cast<std::size_t>(p - local));
}

// The text of string items (<si>, a cell's <is>): their <t>, or their runs' <t>
// joined; phonetic runs (<rPh>) are left out.
struct StringItemText {
  int depth = 0;           // inside the item: 1 at its own level
  int skipping = 0;        // depth of an <rPh> being left out; 0: none
  bool in_text = false;
  std::string text;

  // Called for each element below the item. A plain <t> lies at depth 2 and the <t> of a run at
  // depth 3. Once an <rPh> has set `skipping`, only the depth is counted, so the <t> inside it
  // adds no text.
  void start(std::string_view name) {
    ++depth;
    if (skipping != 0) return;
    if (name == "rPh") skipping = depth;
    else if (name == "t" && (depth == 2 || depth == 3)) in_text = true;
  }
  // `depth` is still the level of the closing element here, so skipping ends exactly with the
  // <rPh> that began it. The depth goes down last for this reason.
  void end() {
    if (skipping == depth) skipping = 0;
    in_text = false;
    --depth;
  }
};

// The user data of the three shared string handlers. `item` gathers one <si> at a time and is
// reset when the next one starts.
struct SharedStringsParse {
  StreamState stream;
  SharedStrings* table = nullptr;
  std::uint64_t max_bytes = 0;
  bool in_item = false;
  StringItemText item;
};

// The limit is held in bytes and shown in units of 2^20: 536870912 is reported as 512.
std::string shared_strings_too_large(std::uint64_t max_bytes) {
  return fmt::format("the workbook's shared strings take more than {} MB: raise the limit with the setting "
                     "maxSharedStringsMb",
                     max_bytes >> 20);
}

void XMLCALL shared_strings_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& p = *static_cast<SharedStringsParse*>(data);
  const std::string_view local = element_local_name(name);
  if (p.in_item) {
    p.item.start(local);
  } else if (local == "si") {
    p.in_item = true;
    p.item = StringItemText{};
    p.item.depth = 1;
  }
}

void XMLCALL shared_strings_end(void* data, const XML_Char*) {
  auto& p = *static_cast<SharedStringsParse*>(data);
  if (!p.in_item) return;
  // A depth above 1 means that an element inside the item closes; at depth 1 it is the <si>
  // itself, and the string is complete.
  if (p.item.depth > 1) {
    p.item.end();
    return;
  }
  p.in_item = false;
  // Only the joined text is unescaped, since expat may deliver one escape in several pieces.
  unescape_cell_text(p.item.text);
  SharedStrings& table = *p.table;
  // The ends are 32 bits: the text stays below 4 GiB whatever the limit.
  if (table.bytes() + p.item.text.size() > std::min<std::uint64_t>(p.max_bytes, UINT32_MAX - SharedStrings::kBlock))
    return p.stream.fail(shared_strings_too_large(p.max_bytes));
  if (!table.add(p.item.text))
    return p.stream.fail(fmt::format("shared string {} holds more than {} bytes, more than a cell can", table.size(),
                                     SharedStrings::kBlock));
}

// Expat may split a text into several calls, so the pieces are appended and none is taken for the
// whole.
void XMLCALL shared_strings_text(void* data, const XML_Char* s, int len) {
  auto& p = *static_cast<SharedStringsParse*>(data);
  if (p.in_item && p.item.in_text && p.item.skipping == 0) p.item.text.append(s, static_cast<std::size_t>(len));
}

// Each <si> gets the next index in the table, empty ones included, because cells refer to strings
// by position.
std::expected<void, std::string> load_shared_strings(Workbook& wb, const WorkbookLimits& limits) {
  XlsxParser parser(XML_ParserCreate(nullptr));
  if (!parser) return std::unexpected(std::string("out of memory while reading the shared strings"));
  SharedStringsParse p;
  p.table = &wb.shared_strings;
  p.max_bytes = limits.max_shared_string_bytes;
  XML_SetUserData(parser.get(), &p);
  XML_SetElementHandler(parser.get(), shared_strings_start, shared_strings_end);
  XML_SetCharacterDataHandler(parser.get(), shared_strings_text);
  auto parsed = parse_entry_stream(wb.archive, "xl/sharedStrings.xml", parser.get(), p.stream);
  if (!parsed) return std::unexpected(parsed.error());
  // A missing entry also ends here: the table stays empty, and a cell that refers to a shared
  // string fails later in end_cell.
  return {};
}

// Archive entries have no leading slash. "/xl/worksheets/sheet1.xml" loses its slash, and
// "worksheets/sheet1.xml", which is relative to the folder of workbook.xml, gets "xl/" in front.
std::string resolve_target(std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

std::expected<WorkbookHandle, std::string> open_ooxml(const std::string& path, const WorkbookLimits& limits) {
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // No archive handle exists on this path, so the message is built from the error code alone.
  if (archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected("not an Office Open XML workbook: " + message);
  }
  WorkbookHandle wb(new Workbook);
  // From here on the handle owns the archive, and the error returns below close it through
  // WorkbookDeleter.
  wb->archive = archive;
  auto workbook_xml = read_entry(archive, "xl/workbook.xml");
  if (!workbook_xml) return std::unexpected(workbook_xml.error());
  if (!*workbook_xml) return std::unexpected(std::string("not an Office Open XML workbook: xl/workbook.xml is missing"));
  auto rels_xml = read_entry(archive, "xl/_rels/workbook.xml.rels");
  if (!rels_xml) return std::unexpected(rels_xml.error());
  std::map<std::string, std::string, std::less<>> targets;
  // Missing relationships do not stop the opening; the sheets then get empty paths, and
  // sheet_entry reports that when one is read.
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
    // The sheet's relationship id has a namespace prefix, usually "r:id", so it is looked up by
    // its local name. "sheetId" has another local name and does not match.
    const auto target = targets.find(attr_local(sheet, "id").as_string());
    // Pushed for each name, even when it is empty, so that both lists keep the same indexes.
    wb->sheet_paths.push_back(target == targets.end() ? std::string() : resolve_target(target->second));
  }
  // Both tables have to be complete before a sheet is scanned, as end_cell looks cells up in them.
  if (auto styles = load_styles(*wb); !styles) return std::unexpected(styles.error());
  if (auto strings = load_shared_strings(*wb, limits); !strings) return std::unexpected(strings.error());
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
    // Letters count in base 26 with A as 1: "AA" is 1 * 26 + 1 = 27, which becomes column 26.
    // Setting bit 0x20 turns capitals into small letters.
    c = c * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Checking the limit inside the loop stops a long run of letters before the number can
    // overflow; the row limit below does the same for digits.
    if (c > 16384) return false;
    ++i;
  }
  // Refuses a reference without letters, such as "3", and one without digits, such as "C".
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 1048576) return false;
  }
  if (r == 0) return false;
  // The outputs are set only on success, so a refused reference leaves the caller's values alone.
  col = static_cast<std::uint32_t>(c - 1);
  row = static_cast<std::uint32_t>(r - 1);
  return true;
}

// A number cell from its text, typed by how its style shows it.
void number_cell(ExcelCell& cell, std::string& text, NumberShown shown) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // Text that is not a number through to its last character is kept as a string cell and not
  // refused.
  if (text.empty() || end == text.c_str() || *end != '\0') {
    cell.kind = CellKind::String;
    cell.text = std::move(text);
    return;
  }
  cell.number = d;
  // The style decides before the whole-number test, so 45292 under a date format is a date serial
  // and not an integer.
  switch (shown) {
    case NumberShown::Date: cell.kind = CellKind::DateTimeSerial; return;
    case NumberShown::TimeOfDay: cell.kind = CellKind::TimeSerial; return;
    case NumberShown::Elapsed: cell.kind = CellKind::DurationSerial; return;
    case NumberShown::Number: break;
  }
  cell.kind = CellKind::Float;
  // Whole numbers written without a fraction or exponent, within the range a
  // double holds exactly, are integer cells.
  const bool digits = text.find_first_not_of("-0123456789") == std::string::npos;
  // "1000" becomes an integer, while "1000.0" and "1e3" stay Float because of the characters they
  // hold. Below 2^53 the conversion to an integer is exact.
  if (digits && std::fabs(d) < 9007199254740992.0) {
    cell.kind = CellKind::Int;
    cell.int_value = static_cast<std::int64_t>(d);
  }
}

// The t attribute of a cell.
enum class CellType : std::uint8_t { Number, Shared, Inline, Formula, Bool, Error, Date };

// A missing or unknown type is read as a number; number_cell falls back to a string if the text is
// none.
CellType cell_type_of(const char* t) {
  if (t == nullptr) return CellType::Number;
  const std::string_view type = t;
  if (type == "s") return CellType::Shared;
  if (type == "inlineStr") return CellType::Inline;
  if (type == "str") return CellType::Formula;
  if (type == "b") return CellType::Bool;
  if (type == "e") return CellType::Error;
  if (type == "d") return CellType::Date;
  return CellType::Number;
}

// The sheet's handlers: each used cell, typed, goes to the spill, and the extent
// grows around it.
struct SheetParse {
  StreamState stream;
  const Workbook* wb = nullptr;
  std::string_view sheet_name;
  std::uint64_t max_cells = 0;
  SheetExtent extent;
  SheetCellSpill* cells = nullptr;

  int depth = 0;
  int sheet_data_depth = 0;  // 0: not inside <sheetData>
  bool any_row = false;
  // 0-based, and kept from row to row so that a <row> without a number can follow on from the one
  // before.
  std::uint32_t row_pos = 0;
  bool any_cell = false;  // in the current row element
  std::uint32_t col_pos = 0;

  // The cell being read.
  bool in_cell = false;
  int cell_depth = 0;
  std::uint32_t cell_row = 0;
  std::uint32_t cell_col = 0;
  CellType cell_type = CellType::Number;
  unsigned cell_style = 0;
  bool has_value = false;  // a <v>
  bool has_inline = false;  // an <is>
  bool in_value = false;
  std::string value_text;
  bool in_inline = false;
  StringItemText inline_text;
  ExcelCell parsed;  // reused from cell to cell

  std::uint32_t last_used_row = 0;
  bool any_used = false;

  void start(std::string_view name, const XML_Char** atts);
  void end();
  void end_cell();
  // Comes after the typing in end_cell and counts and stores the cell.
  void use_cell(const ExcelCell& cell);
};

void SheetParse::start(std::string_view name, const XML_Char** atts) {
  // Goes up before any return, because end() lowers it on each of its paths; the two have to stay
  // in step.
  ++depth;
  if (!stream.error.empty()) return;  // a handler may still be called after a stop
  if (sheet_data_depth == 0) {
    // Depth 2 means a direct child of the root. With that, rows lie at depth 3, cells at 4 and
    // their <v> or <is> at 5.
    if (name == "sheetData" && depth == 2) sheet_data_depth = depth;
    return;
  }
  if (in_cell) {
    if (in_inline) {
      inline_text.start(name);
    } else if (depth == cell_depth + 1) {
      // Other children of the cell, such as a formula's <f>, set no flag, so sheet_text drops
      // their text.
      if (name == "v") {
        has_value = true;
        in_value = true;
        value_text.clear();
      } else if (name == "is") {
        has_inline = true;
        in_inline = true;
        inline_text = StringItemText{};
        inline_text.depth = 1;
      }
    }
    return;
  }
  if (depth == sheet_data_depth + 1 && name == "row") {
    if (const char* r = attribute(atts, 'r')) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(r, &end, 10);
      if (end == r || *end != '\0' || n == 0 || n > 1048576) return stream.fail(fmt::format("bad row number '{}'", r));
      // After a row with r="5", which gives 4, a row without a number gets 5. If the very first
      // row has no number, it stays at 0.
      row_pos = static_cast<std::uint32_t>(n - 1);
    } else if (any_row) {
      ++row_pos;
    }
    any_row = true;
    any_cell = false;
  } else if (depth == sheet_data_depth + 2 && name == "c") {
    std::uint32_t col = any_cell ? col_pos + 1 : 0;
    std::uint32_t at_row = row_pos;
    // A reference sets both column and row, so it wins over the number of the <row> around it.
    // Without one, the cell goes right of the previous one: after C3 comes column 3, that is D.
    if (const char* ref = attribute(atts, 'r')) {
      if (!parse_cell_ref(ref, col, at_row)) return stream.fail(fmt::format("bad cell reference '{}'", ref));
    }
    col_pos = col;
    any_cell = true;
    in_cell = true;
    cell_depth = depth;
    cell_row = at_row;
    cell_col = col;
    cell_type = cell_type_of(attribute(atts, 't'));
    const char* style = attribute(atts, 's');
    cell_style = style != nullptr ? static_cast<unsigned>(std::strtoul(style, nullptr, 10)) : 0;
    // The texts are not cleared here: the start of a <v> or <is> does that, and without one
    // end_cell ignores them.
    has_value = has_inline = in_value = in_inline = false;
  }
}

void SheetParse::end() {
  if (!stream.error.empty()) {
    --depth;
    return;
  }
  if (in_cell) {
    // Still the depth of the closing element, as in StringItemText::end. The cell's own end is
    // told apart first; otherwise the closing tag belongs to something inside it.
    if (depth == cell_depth) {
      end_cell();
      in_cell = false;
    } else if (in_inline) {
      // At depth 1 the <is> itself closes; anything deeper is one of its children.
      if (inline_text.depth > 1) inline_text.end();
      else in_inline = false;
    } else {
      in_value = false;
    }
  } else if (depth == sheet_data_depth) {
    sheet_data_depth = 0;
  }
  --depth;
}

void SheetParse::end_cell() {
  const bool inline_string = cell_type == CellType::Inline;
  if (inline_string ? !has_inline : !has_value) return;  // no value: not a used cell
  // read_scanned_sheet finds a row's end by the change of row number, so a row that came back
  // later would be split in two. Equal rows pass, and cells may therefore come in any column order
  // within a row.
  if (any_used && cell_row < last_used_row) {
    return stream.fail(fmt::format("the rows are out of order: row {} comes after row {}", cell_row + 1,
                                   last_used_row + 1));
  }
  // Only `text` is cleared. The number and flag of an earlier cell may remain, so `kind` decides
  // which field counts.
  ExcelCell& cell = parsed;
  cell.text.clear();
  if (cell_type == CellType::Shared) {
    char* end = nullptr;
    const unsigned long i = std::strtoul(value_text.c_str(), &end, 10);
    if (end == value_text.c_str() || i >= wb->shared_strings.size())
      return stream.fail("shared string " + value_text + " is missing");
    cell.kind = CellKind::String;
    cell.text = wb->shared_strings.at(i);
  } else if (inline_string) {
    cell.kind = CellKind::String;
    // Swapping instead of copying hands over the text and leaves the other buffer's memory for
    // reuse.
    std::swap(cell.text, inline_text.text);
    unescape_cell_text(cell.text);
  } else if (cell_type == CellType::Formula) {
    cell.kind = CellKind::String;
    std::swap(cell.text, value_text);
    unescape_cell_text(cell.text);
  } else if (cell_type == CellType::Bool) {
    cell.kind = CellKind::Bool;
    cell.flag = value_text == "1" || value_text == "true";
  } else if (cell_type == CellType::Error) {
    cell.kind = CellKind::Error;
    std::swap(cell.text, value_text);
  } else if (cell_type == CellType::Date) {
    // ISO 8601 durations begin with P, as in "PT1H30M"; anything else of this type is taken as a
    // date or time.
    const bool duration = value_text.starts_with('P') || value_text.starts_with("-P");
    cell.kind = duration ? CellKind::IsoDuration : CellKind::IsoDateTime;
    std::swap(cell.text, value_text);
  } else {
    // A style index beyond the table counts as a plain number.
    const NumberShown shown = cell_style < wb->styles.size() ? wb->styles[cell_style] : NumberShown::Number;
    number_cell(cell, value_text, shown);
  }
  use_cell(cell);
}

void SheetParse::use_cell(const ExcelCell& cell) {
  any_used = true;
  last_used_row = cell_row;
  if (extent.cells == 0) {
    extent.first_row = cell_row;
    extent.first_col = extent.last_col = cell_col;
  }
  // Needs no maximum, because end_cell has refused rows that go back. Columns can come in any
  // order: used cells B2, D3 and A4 give rows 1 to 3 and columns 0 to 3.
  extent.last_row = cell_row;
  extent.first_col = std::min(extent.first_col, cell_col);
  extent.last_col = std::max(extent.last_col, cell_col);
  // Exactly `max_cells` cells are accepted; the next one stops the parse before it reaches the
  // spill.
  if (++extent.cells > max_cells) {
    return stream.fail(fmt::format("sheet '{}' holds more than {} cells: raise the limit with the setting "
                                   "maxSheetCells",
                                   sheet_name, max_cells));
  }
  if (auto kept = cells->add(cell_row, cell_col, cell); !kept) stream.fail(kept.error());
}

void XMLCALL sheet_start(void* data, const XML_Char* name, const XML_Char** atts) {
  static_cast<SheetParse*>(data)->start(element_local_name(name), atts);
}

void XMLCALL sheet_end(void* data, const XML_Char*) { static_cast<SheetParse*>(data)->end(); }

// Text arrives in pieces and is kept only inside a <v>, or inside a <t> of an <is> that is not
// phonetic.
void XMLCALL sheet_text(void* data, const XML_Char* s, int len) {
  auto& p = *static_cast<SheetParse*>(data);
  if (!p.in_cell) return;
  if (p.in_value) p.value_text.append(s, static_cast<std::size_t>(len));
  else if (p.in_inline && p.inline_text.in_text && p.inline_text.skipping == 0)
    p.inline_text.text.append(s, static_cast<std::size_t>(len));
}

// Sheet names are compared exactly, upper and lower case included, and the first of two equal
// names wins.
std::expected<std::string, std::string> sheet_entry(const Workbook& wb, std::string_view sheet_name) {
  std::size_t index = 0;
  while (index < wb.sheet_names.size() && wb.sheet_names[index] != sheet_name) ++index;
  if (index == wb.sheet_names.size()) return std::unexpected("no sheet named '" + std::string(sheet_name) + "'");
  const std::string& entry = wb.sheet_paths[index];
  if (entry.empty()) return std::unexpected("the workbook does not say where sheet '" + std::string(sheet_name) + "' is");
  return entry;
}

// `p` keeps a pointer to the workbook and a view of the name, so both have to outlive the parse.
// The caller sets `cells` and `max_cells` beforehand.
std::expected<void, std::string> parse_sheet(Workbook& wb, std::string_view sheet_name, SheetParse& p) {
  auto entry = sheet_entry(wb, sheet_name);
  if (!entry) return std::unexpected(entry.error());
  XlsxParser parser(XML_ParserCreate(nullptr));
  if (!parser) return std::unexpected(std::string("out of memory while reading sheet '") + std::string(sheet_name) + "'");
  p.wb = &wb;
  p.sheet_name = sheet_name;
  XML_SetUserData(parser.get(), &p);
  XML_SetElementHandler(parser.get(), sheet_start, sheet_end);
  XML_SetCharacterDataHandler(parser.get(), sheet_text);
  auto parsed = parse_entry_stream(wb.archive, *entry, parser.get(), p.stream);
  if (!parsed) return std::unexpected(parsed.error());
  // Unlike the styles and shared strings, the sheet itself has to be there.
  if (!*parsed) return std::unexpected("'" + *entry + "' is missing from the workbook");
  return {};
}

}  // namespace

std::expected<WorkbookHandle, std::string> open_workbook(const std::string& path, const WorkbookLimits& limits) {
  const std::string ext = extension_of(path);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_ooxml(path, limits);
  if (ext == "xlsb") return std::unexpected(refused_kind("binary workbook format", ext));
  if (ext == "xls" || ext == "xla") return std::unexpected(refused_kind("legacy Excel 97-2003 workbook format", ext));
  if (ext == "ods") return std::unexpected(refused_kind("OpenDocument spreadsheet format", ext));
  // Any other extension, or none, is tried as Office Open XML. Its detailed error is replaced by a
  // general one, since the file may be of another kind altogether.
  auto wb = open_ooxml(path, limits);
  if (wb) return wb;
  return std::unexpected(std::string("Cannot detect file format"));
}

const std::vector<std::string>& workbook_sheet_names(const Workbook& workbook) { return workbook.sheet_names; }

// date_serial_to_calendar needs this flag, because the same serial lies 1462 days later under the
// 1904 system.
bool workbook_uses_1904_dates(const Workbook& workbook) { return workbook.date1904; }

std::expected<ScannedSheet, std::string> scan_workbook_sheet(Workbook& wb, std::string_view sheet_name,
                                                             const WorkbookLimits& limits) {
  ScannedSheet sheet;
  SheetParse p;
  p.max_cells = limits.max_sheet_cells;
  // The parse writes straight into the result's spill, so `sheet` has to stay in place until it is
  // over.
  p.cells = &sheet.cells;
  if (auto parsed = parse_sheet(wb, sheet_name, p); !parsed) return std::unexpected(parsed.error());
  // Called once, after the last cell was added; a failure here fails the whole scan.
  if (auto kept = sheet.cells.finish(); !kept) return std::unexpected(kept.error());
  sheet.extent = p.extent;
  return sheet;
}

std::expected<void, std::string> read_scanned_sheet(ScannedSheet& sheet, const SheetRowVisitor& visit) {
  SheetRow row;
  bool pending = false;
  std::uint32_t cell_row = 0, cell_col = 0;
  ExcelCell cell;
  while (true) {
    auto got = sheet.cells.next(cell_row, cell_col, cell);
    if (!got) return std::unexpected(got.error());
    // A row is complete when a cell of another row or the end arrives. That cell is already in
    // `cell` and is placed below, after the visit. Rows without used cells are not visited, so row
    // numbers can jump.
    if (pending && (!*got || cell_row != row.row)) {
      pending = false;
      // A visitor that returns false ends the reading early, which counts as success.
      if (!visit(row)) return {};
    }
    if (!*got) return {};
    if (!pending) {
      pending = true;
      row.row = cell_row;
      row.cells.clear();
    }
    // A cell left of one placed already (out of order, or the same reference
    // again) takes its place: the later one wins.
    const std::size_t at = cell_col - sheet.extent.first_col;
    // Index 0 is the sheet's first used column. With first_col 1, a cell in column 3 goes to index
    // 2, and new places before it are Empty. The row ends at its own last used cell, so rows can
    // differ in length.
    if (at >= row.cells.size()) row.cells.resize(at + 1);
    std::swap(row.cells[at], cell);
  }
}

std::optional<CalendarDateTime> date_serial_to_calendar(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  double s = date1904 ? serial + 1462 : serial;
  // Excel's 1900 calendar counts a 29 February 1900 that did not exist, so serials before it lie
  // one day off the 1899-12-30 base: 1 becomes 2, which is 1900-01-01, while 61 stays and is
  // 1900-03-01.
  if (!date1904 && s < 60) s += 1;
  // Milliseconds since 1899-12-30.
  const double ms = std::round(s * 86400000.0);
  // Bounds the value before the cast to an integer, which would be undefined for a huge double.
  // The limit itself passes and is caught by the year test at the end.
  if (ms > 2958466.0 * 86400000.0) return std::nullopt;
  const auto total = static_cast<std::int64_t>(ms);
  // Rounding to whole milliseconds came first, so a time a hair before midnight moves into the
  // next day instead of giving 86400000 ms. Serial 45292.5 splits into day 45292 and 43200000 ms.
  const std::int64_t day_count = total / 86400000;
  CalendarDateTime out;
  out.millis_of_day = total % 86400000;
  // Days from 1970-01-01, then the civil date (proleptic Gregorian).
  const std::int64_t z0 = day_count - 25569 + 719468;
  // `z0` counts days from 0000-03-01, and an era is 400 years or 146097 days. Day 45292 gives z0
  // 739191, era 5 and day 8706 within it.
  const std::int64_t era = (z0 >= 0 ? z0 : z0 - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z0 - era * 146097);
  // Takes out the leap days before dividing by 365: (8706 - 5 + 0 - 0) / 365 is 23, so the year is
  // 2023, counted from March.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Day 306 of that
  // year gives month 10 and day 1, that is 1 January.
  const unsigned mp = (5 * doy + 2) / 153;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, so 2023 becomes 2024 in the example.
  out.year = static_cast<int>(out.month <= 2 ? y + 1 : y);
  if (out.year > 9999) return std::nullopt;
  return out;
}

}  // namespace kx
