/*
 * Feeds pulled pieces of text to expat, whose callbacks all land in one StreamReader. A start tag
 * pushes an element onto the tree and the open stack; text waits in `pending_` until the next tag
 * or CDATA edge; an end tag hands over a finished record and then cuts the tree back. A callback
 * cannot return an error, so it stores one in `stop_` and halts expat, and read() turns that into
 * its result through failure(). Checking a document uses the same reader without opening records.
 */
#include "nodes/document/xml_stream.hpp"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

// The pieces are copied because xml_path_pieces returns views into `bare`, which dies with this
// call.
std::vector<std::string> owned_pieces(std::string_view path) {
  const std::string bare = xml_path_without_markers(path);
  std::vector<std::string> out;
  for (std::string_view piece : xml_path_pieces(bare)) out.emplace_back(piece);
  return out;
}


// expat's allocations of one reading, counted so that one token (a start tag, an
// attribute, a comment) cannot grow past the value limit. expat's memory functions
// take no context: the reading in progress on this thread is found here.
struct ExpatBudget {
  std::uint64_t cap = 0;
  std::uint64_t used = 0;
  // Set when an allocation is refused for the cap, so that failure() can tell a document over the
  // limit from a machine out of memory.
  bool over = false;
};
// Null outside a reading; the functions below then neither count nor refuse.
thread_local ExpatBudget* t_budget = nullptr;

// Room in front of each block for its size, which expat does not pass back on free. A full
// alignment unit keeps the pointer given to expat as well aligned as malloc's own: where that unit
// is 16, a request for 100 bytes takes 116 and counts as 100.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* budget_malloc(std::size_t size) {
  if (t_budget && t_budget->used + size > t_budget->cap) {
    t_budget->over = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (t_budget) t_budget->used += size;
  return block + kHeader;
}

void budget_free(void* ptr) {
  if (!ptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  // Capped at `used`, since the unsigned count would wrap to a huge number below zero.
  if (t_budget) t_budget->used -= std::min<std::uint64_t>(size, t_budget->used);
  std::free(block);
}

void* budget_realloc(void* ptr, std::size_t size) {
  if (!ptr) return budget_malloc(size);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  // Growth alone is tested. With a cap of 1000 and 900 used, growing a block from 100 to 150 gives
  // 950 and passes; growing it to 250 gives 1050 and is refused, leaving the old block valid as
  // realloc's contract asks.
  if (t_budget && size > old && t_budget->used + (size - old) > t_budget->cap) {
    t_budget->over = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  if (t_budget) t_budget->used = t_budget->used - std::min<std::uint64_t>(old, t_budget->used) + size;
  return grown + kHeader;
}

const XML_Memory_Handling_Suite kBudgetSuite{budget_malloc, budget_realloc, budget_free};

// The names of the attributes whose value, as written in the start tag `raw`, holds
// a reference to an entity other than the five predefined ones: expat drops such a
// reference from the value, where the tree gives the whole value as empty.
std::vector<std::string> attributes_with_unknown_entities(std::string_view raw) {
  std::vector<std::string> names;
  // Index 0 is the '<' of the tag. Names are returned with their prefix, because the caller
  // compares them with the names expat reports.
  std::size_t i = 1;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < raw.size() && !blank(raw[i]) && raw[i] != '>' && raw[i] != '/') ++i;  // the tag name
  while (i < raw.size()) {
    while (i < raw.size() && blank(raw[i])) ++i;
    if (i >= raw.size() || raw[i] == '>' || raw[i] == '/') break;
    const std::size_t name_start = i;
    while (i < raw.size() && !blank(raw[i]) && raw[i] != '=') ++i;
    const std::string_view name = raw.substr(name_start, i - name_start);
    while (i < raw.size() && raw[i] != '"' && raw[i] != '\'') ++i;
    if (i >= raw.size()) break;
    const char quote = raw[i++];
    const std::size_t value_start = i;
    while (i < raw.size() && raw[i] != quote) ++i;
    const std::string_view value = raw.substr(value_start, i - value_start);
    ++i;
    // In `<a x="&foo;" y="&lt;">` this names x alone: &lt; resolves, &foo; does not.
    if (value.find('&') != std::string_view::npos && !xml_resolve_references(value, true)) names.emplace_back(name);
  }
  return names;
}

// What a reading keeps, and the record pattern of a flow (see xml_select): the
// record elements stand at one depth, each level's name fixed by the flow path,
// once the root's name is known.
enum class Keep : std::uint8_t { Nothing, Records };

class StreamReader {
 public:
  // `settings` and `on_record` are held by reference and pointer, so both must outlive the reader.
  // Without a flow the pieces stay empty.
  StreamReader(const XmlStreamSettings& settings, Keep keep, const XmlParserFlow* flow,
               const std::function<bool(const XmlTree&, std::uint32_t)>* on_record)
      : settings_(settings), keep_(keep), on_record_(on_record) {
    if (flow) {
      pieces_ = owned_pieces(flow->xpath);
      first_only_ = !flow->isRepeating;
    }
    // expat's own tables and buffers count too, so the budget lies above the value limit. A limit
    // of 8 MiB gives 8 + 4 + 4 = 16 MiB.
    budget_.cap = settings.limits.max_value_bytes + settings.limits.max_value_bytes / 2 + (std::uint64_t{4} << 20);
  }

  std::expected<void, XmlReadError> read(const TextPieces& input) {
    ExpatBudget* outer = t_budget;
    t_budget = &budget_;
    // Declared before the parser, so it is destroyed after it: XML_ParserFree still counts against
    // this budget. Putting back `outer` instead of null lets a record callback run a reading of
    // its own on the same thread.
    struct Restore {
      ExpatBudget* outer;
      ~Restore() { t_budget = outer; }
    } restore{outer};
    // The given encoding overrides the one the document declares. With no namespace separator,
    // names arrive with their prefix as written.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
        XML_ParserCreate_MM("UTF-8", &kBudgetSuite, nullptr), XML_ParserFree);
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetCdataSectionHandler(parser_, on_cdata_start, on_cdata_end);
    // A default handler keeps entities unexpanded: references to entities other
    // than the five predefined ones reach it as written, and a foreign DTD makes an
    // undeclared one no error.
    XML_SetDefaultHandler(parser_, on_default);
    XML_UseForeignDTD(parser_, XML_TRUE);
    while (true) {
      auto piece = input();
      if (!piece) return std::unexpected(XmlReadError{XmlReadFailure::Input, std::move(piece.error())});
      // An empty piece marks the end of the input. The inner loop still runs once for it, giving
      // expat the final call in which it reports a document left open.
      const bool last = piece->empty();
      // expat takes an int length: a large piece goes in parts.
      std::string_view rest = *piece;
      do {
        const std::string_view part = rest.substr(0, std::size_t{1} << 30);
        rest.remove_prefix(part.size());
        if (XML_Parse(parser_, part.data(), static_cast<int>(part.size()), last && rest.empty()) ==
            XML_STATUS_ERROR) {
          // Not necessarily an error: failure() gives success when the caller ended the reading or
          // the root had already closed.
          return failure();
        }
        if (done_) return {};
      } while (!rest.empty());
      if (last) return {};
    }
  }

 private:
  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<StreamReader*>(self)->start(name, attributes);
  }
  static void XMLCALL on_end(void* self, const XML_Char*) { static_cast<StreamReader*>(self)->end(); }
  static void XMLCALL on_text(void* self, const XML_Char* text, int length) {
    static_cast<StreamReader*>(self)->text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  static void XMLCALL on_cdata_start(void* self) {
    auto* r = static_cast<StreamReader*>(self);
    // Text before the section is trimmed on its own, while the section's content is added
    // untouched. With trimming on, ` x ` followed by a section holding ` y ` gives `x y `.
    r->flush();
    r->in_cdata_ = true;
  }
  static void XMLCALL on_cdata_end(void* self) { static_cast<StreamReader*>(self)->in_cdata_ = false; }
  static void XMLCALL on_default(void* self, const XML_Char* text, int length) {
    const std::string_view s(text, static_cast<std::size_t>(length));
    // Comments, processing instructions and other markup also arrive here; the shape test lets
    // through just references such as &foo;, which are kept as written.
    if (s.size() >= 3 && s.front() == '&' && s.back() == ';') static_cast<StreamReader*>(self)->text(s);
  }

  // Elements above the record keep their names and attributes but no text.
  bool keeps_text() const { return record_open_; }

  void stop_with(XmlReadFailure kind, std::string message) {
    // The first failure wins, and its position is taken now, while expat still stands at the
    // cause. expat counts columns from 0, hence the added 1.
    if (stop_) return;
    stop_ = XmlReadError{kind, std::move(message), XML_GetCurrentLineNumber(parser_),
                         XML_GetCurrentColumnNumber(parser_) + 1};
    XML_StopParser(parser_, XML_FALSE);
  }

  std::expected<void, XmlReadError> failure() {
    // Asked before expat's own code, which after XML_StopParser says merely that parsing was
    // aborted.
    if (stop_) return std::unexpected(*stop_);
    if (done_) return {};
    const XML_Error code = XML_GetErrorCode(parser_);
    // Anything after the root element is never read (the tree leaves later
    // top-level elements unreached).
    if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT && root_closed_) return {};
    if (code == XML_ERROR_NO_MEMORY) {
      if (!budget_.over) throw std::bad_alloc();
      return std::unexpected(XmlReadError{XmlReadFailure::Limit, value_limit_message(settings_.limits),
                                          XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_) + 1});
    }
    std::string message = XML_ErrorString(code);
    // expat gives one code both for input without an element and for input ending inside one;
    // `seen_root_` tells them apart.
    if (code == XML_ERROR_NO_ELEMENTS && seen_root_) message = "the document is truncated: an element is not closed";
    return std::unexpected(XmlReadError{XmlReadFailure::Syntax, std::move(message), XML_GetCurrentLineNumber(parser_),
                                        XML_GetCurrentColumnNumber(parser_) + 1});
  }

  // Whether an element named `name` at `depth` continues the record pattern.
  bool on_pattern(std::size_t depth, std::string_view name) const {
    if (depth == 0) return true;
    if (depth > target_depth_) return false;
    // For the path /a/b/c under a root `a`, depth 1 is compared with b, the second piece; under a
    // root `x`, depth 1 is compared with a, the first. The depth test above keeps the index inside
    // `pieces_`.
    const std::size_t piece = root_takes_first_ ? depth : depth - 1;
    return name_of(name) == pieces_[piece];
  }
  std::string_view name_of(std::string_view name) const {
    return settings_.ignore_namespaces ? xml_local_name(name) : name;
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    if (stop_) return;
    // Must run before the new element is pushed, so that waiting text goes to its parent.
    flush();
    const std::size_t depth = open_.size();
    if (depth + 1 > settings_.limits.max_depth) {
      stop_with(XmlReadFailure::Limit, depth_limit_message(settings_.limits));
      return;
    }
    if (depth == 0) {
      if (seen_root_) return;
      seen_root_ = true;
      // With the root named as the first piece, that piece is used up by it.
      root_takes_first_ = !pieces_.empty() && name_of(name) == pieces_.front();
      target_depth_ = pieces_.empty() ? 0 : root_takes_first_ ? pieces_.size() - 1 : pieces_.size();
    }
    // The parent has to be on the pattern as well; otherwise a matching name at the right depth
    // under a wrong branch would count as a record.
    const bool pattern = keep_ == Keep::Records && (depth == 0 || pattern_.back()) && on_pattern(depth, name);
    // When just the first record is wanted, later ones are not opened, yet their markup is still
    // parsed and can still fail the reading.
    const bool record = pattern && depth == target_depth_ && !record_open_ && !(first_only_ && records_ > 0);
    if (record) {
      record_open_ = true;
      record_index_ = static_cast<std::uint32_t>(tree_.elements.size());
    }
    XmlElement e;
    e.parent = open_.empty() ? kNoElement : open_.back();
    e.name = name;
    e.local_name = std::string(xml_local_name(e.name));
    if (keep_ == Keep::Records) {
      // expat drops a reference to an unknown entity from a value; only the raw tag shows it.
      std::vector<std::string> unknown;
      int offset = 0;
      int size = 0;
      // expat may have no context to give, and the byte count can be 0, so the raw tag is used
      // just when it lies wholly inside the buffer. `unknown` holds copies, not views into that
      // buffer.
      const char* context = XML_GetInputContext(parser_, &offset, &size);
      const int count = XML_GetCurrentByteCount(parser_);
      if (context && count > 0 && offset + count <= size) {
        const std::string_view raw(context + offset, static_cast<std::size_t>(count));
        if (raw.find('&') != std::string_view::npos) unknown = attributes_with_unknown_entities(raw);
      }
      for (const XML_Char** a = attributes; *a; a += 2) {
        // Attributes are keyed by local name, whatever ignore_namespaces says. `p:id="1" id="2"`
        // leaves a single `id` with the value 2, in the place of the first.
        std::string key(xml_local_name(a[0]));
        std::string value = a[1];
        for (const std::string& u : unknown) {
          if (u == a[0]) value.clear();
        }
        if (value.size() > settings_.limits.max_value_bytes) {
          stop_with(XmlReadFailure::Limit, value_limit_message(settings_.limits));
          return;
        }
        bool replaced = false;
        for (auto& [k, v] : e.attributes) {
          if (k == key) {
            v = std::move(value);
            replaced = true;
            break;
          }
        }
        if (!replaced) e.attributes.emplace_back(std::move(key), std::move(value));
      }
    }
    // Elements refer to each other by index, as push_back may move them in memory.
    const auto index = static_cast<std::uint32_t>(tree_.elements.size());
    tree_.elements.push_back(std::move(e));
    if (!open_.empty()) tree_.elements[open_.back()].children.push_back(index);
    if (tree_.root == kNoElement) tree_.root = index;
    // `open_` and `pattern_` grow and shrink together, one entry for each open element.
    open_.push_back(index);
    pattern_.push_back(pattern);
  }

  void end() {
    // After a stop inside start(), expat may still send the end of an empty element such as
    // `<a/>`. That element was not pushed, so going on would pop its parent.
    if (stop_) return;
    flush();
    const std::uint32_t index = open_.back();
    open_.pop_back();
    pattern_.pop_back();
    if (record_open_ && index == record_index_) {
      record_open_ = false;
      ++records_;
      // The element is still in the tree during this call and is dropped right after it, so the
      // callback must copy what it wants to keep.
      if (!stopped_by_caller_ && !(*on_record_)(tree_, index)) {
        stopped_by_caller_ = true;
        done_ = true;
        XML_StopParser(parser_, XML_FALSE);
      }
    }
    // Inside an open record closed elements stay, as the record needs its whole subtree; elsewhere
    // they go at once.
    if (!record_open_) drop(index);
    if (open_.empty()) root_closed_ = true;
  }

  // Forgets a closed element and everything below it (the last ones added).
  void drop(std::uint32_t index) {
    // Elements are numbered in document order, so a subtree fills the end of the vector. With root
    // 0, record 1 and 2 and 3 below it, drop(1) resizes to 1 and takes all three. The element is
    // also its parent's last child, which makes pop_back remove the right entry.
    const std::uint32_t parent = tree_.elements[index].parent;
    if (parent != kNoElement) tree_.elements[parent].children.pop_back();
    tree_.elements.resize(index);
    if (index == 0) tree_.root = kNoElement;
  }

  void text(std::string_view piece) {
    if (stop_ || open_.empty() || !keeps_text()) return;
    if (in_cdata_) {
      std::string& own = tree_.elements[open_.back()].text;
      own += piece;
      check_size(own.size());
      return;
    }
    // expat may split one run of text over several calls. Trimming must wait for the whole run: `a
    // ` and `b` trimmed apart would lose the space between them.
    pending_ += piece;
    check_size(pending_.size());
  }

  void check_size(std::size_t size) {
    if (size > settings_.limits.max_value_bytes) stop_with(XmlReadFailure::Limit, value_limit_message(settings_.limits));
  }

  void flush() {
    if (pending_.empty()) return;
    if (!open_.empty() && keeps_text()) {
      std::string& own = tree_.elements[open_.back()].text;
      own += settings_.trim ? trim_unicode_white_space(pending_) : std::string_view(pending_);
      // Checked again because several runs add up in one element's text, each of them possibly
      // within the limit.
      check_size(own.size());
    }
    pending_.clear();
  }

  const XmlStreamSettings& settings_;
  Keep keep_;
  const std::function<bool(const XmlTree&, std::uint32_t)>* on_record_;
  std::vector<std::string> pieces_;
  bool first_only_ = false;
  XML_Parser parser_ = nullptr;
  ExpatBudget budget_;
  XmlTree tree_;
  std::vector<std::uint32_t> open_;
  std::vector<bool> pattern_;
  std::string pending_;
  bool in_cdata_ = false;
  bool seen_root_ = false;
  bool root_closed_ = false;
  bool root_takes_first_ = false;
  std::size_t target_depth_ = 0;
  bool record_open_ = false;
  std::uint32_t record_index_ = kNoElement;
  std::uint64_t records_ = 0;
  bool stopped_by_caller_ = false;
  bool done_ = false;
  std::optional<XmlReadError> stop_;
};

bool adjacent_pieces_repeat(const std::vector<std::string>& pieces) {
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i] == pieces[i - 1]) return true;
  }
  return false;
}

}  // namespace

std::string XmlReadError::text() const {
  if (kind == XmlReadFailure::Input) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::optional<std::string> xml_flow_whole_document_reason(const XmlParserFlow& flow) {
  const std::vector<std::string> pieces = owned_pieces(flow.xpath);
  if (adjacent_pieces_repeat(pieces)) {
    return fmt::format("the flow path '{}' names one element twice in a row, which selects by the number of such "
                       "elements",
                       flow.xpath);
  }
  std::string base = xml_path_without_markers(flow.xpath);
  while (base.ends_with('/')) base.pop_back();
  for (const XmlParserField& field : flow.fields) {
    const std::string path = xml_path_without_markers(field.xpath);
    if (path.empty() || path.front() != '/') continue;  // inside the record
    // The slash test keeps whole names apart: for the base /a/b, the path /a/b/c is inside the
    // record and /a/bc is not.
    if (path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/')) continue;
    // A path elsewhere in the document streams when it names an attribute of an
    // element above the record.
    const auto at = path.rfind("/@");
    if (at != std::string::npos) {
      const std::vector<std::string> above = owned_pieces(std::string_view(path).substr(0, at));
      // For the flow /a/b/c, the field /a/b/@id passes, since a, b begins the flow's pieces and is
      // shorter, and open ancestors keep their attributes. /a/x/@id fails at the second piece.
      bool prefix = above.size() < pieces.size();
      for (std::size_t i = 0; prefix && i < above.size(); ++i) prefix = above[i] == pieces[i];
      if (prefix) continue;
    }
    return fmt::format("the field '{}' reads '{}', outside its record and not an attribute of an element above it",
                       field.name, field.xpath);
  }
  return std::nullopt;
}

std::expected<void, XmlReadError> xml_check_document(const TextPieces& input, const XmlStreamSettings& settings) {
  // Keep::Nothing opens no record, so the null callback is not called.
  StreamReader reader(settings, Keep::Nothing, nullptr, nullptr);
  return reader.read(input);
}

std::expected<void, XmlReadError> xml_stream_records(
    const TextPieces& input, const XmlParserFlow& flow, const XmlStreamSettings& settings,
    const std::function<bool(const XmlTree&, std::uint32_t)>& on_record) {
  StreamReader reader(settings, Keep::Records, &flow, &on_record);
  return reader.read(input);
}

}  // namespace kx
