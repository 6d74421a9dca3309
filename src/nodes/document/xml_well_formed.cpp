/*
 * Decides whether a text is well-formed XML with correct namespaces and, if not, gives one
 * message, in most cases with a byte offset. xml_well_formed_problem first checks the characters,
 * then read_xml drives Expat over the text with handlers that pass events to one XmlScan, which
 * keeps the namespace bindings in scope, the declared entities and the first problem found. A
 * problem found by the scan stops Expat and takes precedence over Expat's own error. Wrong root
 * counts and unclosed elements are reworded from the scan's counters. check_xml_well_formed turns
 * the outcome into pass, skip, stop or reject.
 */
#include "nodes/document/xml_well_formed.hpp"

#include <expat.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// XML_Parse takes its length as an int, so a long text is fed in pieces of 1,048,576 bytes; the
// same size caps the fragment that top_elements reads.
constexpr std::size_t kChunk = 1 << 20;

std::string at_byte(std::size_t offset, std::string_view message) { return fmt::format("at byte {}: {}", offset, message); }

struct ExpatFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ExpatFree>;

// A name without ":".
bool is_ncname(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char c = utf8_next(name, pos);
    // The stricter start rule holds for the first character only: "a1" passes, "1a" does not. ":"
    // is tested apart because XML's own name rules allow it.
    if (c.code == ':' || !(pos == 0 ? is_xml_name_start(c.code) : is_xml_name_char(c.code))) return false;
    pos += c.length;
  }
  return true;
}

// A qualified name: a name without ":", or two such names around one ":".
bool is_qualified_name(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return is_ncname(name);
  // The cut is at the first ":", so in "a:b:c" the second half still holds one and is refused;
  // ":a" and "a:" fail on their empty half.
  return is_ncname(name.substr(0, colon)) && is_ncname(name.substr(colon + 1));
}

bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view trim_xml_blanks(std::string_view s) {
  while (!s.empty() && xml_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_blank(s.back())) s.remove_suffix(1);
  return s;
}
bool uri_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool uri_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A namespace name must be a URI reference (RFC 3986): ASCII only, every "%"
// followed by two hexadecimal digits.
struct UriReader {
  // The position only moves forward, except where authority() returns to its start. A reader
  // serves one attempt; is_uri_reference makes a new one for the second.
  std::string_view s;
  std::size_t i = 0;

  // Two characters must follow the "%": in "a%2" at i = 1 the test 3 < 3 fails, so the "%" matches
  // nothing and reading stops there.
  bool pct() const { return i + 2 < s.size() + 0 && s[i] == '%' && uri_hex(s[i + 1]) && uri_hex(s[i + 2]); }
  bool unreserved() const {
    const char c = s[i];
    return uri_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
  }
  bool sub_delim() const { return std::string_view("!$&'()*+,;=").find(s[i]) != std::string_view::npos; }
  bool more() const { return i < s.size(); }
  void next() { i += pct() ? 3 : 1; }
  bool pchar() const { return more() && (unreserved() || pct() || sub_delim() || s[i] == ':' || s[i] == '@'); }
  bool pchar_nc() const { return pchar() && s[i] != ':'; }

  std::size_t segment() {
    const std::size_t from = i;
    while (pchar()) next();
    return i - from;
  }
  void path_abempty() {
    while (more() && s[i] == '/') {
      ++i;
      segment();
    }
  }
  bool authority() {
    // A user part can be told from a host only by the "@" after it, so it is tried first. In
    // "host:80" this loop runs through the port, finds no "@" and goes back, and the host is then
    // read again without ":".
    const std::size_t from = i;
    while (more() && (unreserved() || pct() || sub_delim() || s[i] == ':')) next();
    if (more() && s[i] == '@') ++i;
    else i = from;
    if (more() && s[i] == '[') {
      const auto close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else {
      while (more() && (unreserved() || pct() || sub_delim())) next();
    }
    if (more() && s[i] == ':') {
      ++i;
      if (!more() || !is_ascii_digit(s[i])) return false;
      while (more() && is_ascii_digit(s[i])) ++i;
    }
    return true;
  }
  // After the scheme (or at the start of a relative reference).
  bool part(bool relative) {
    // Two slashes must be tested before one, or an authority would be read as a path.
    if (s.substr(i).starts_with("//")) {
      i += 2;
      if (!authority()) return false;
      path_abempty();
    } else if (more() && s[i] == '/') {
      ++i;
      if (segment() > 0) path_abempty();
    } else if (relative ? pchar_nc() : pchar()) {
      // The first segment of a relative reference may not hold ":", since it would look like a
      // scheme: "1a:b" stops at the ":" and is refused. Later segments may hold it.
      if (relative)
        while (pchar_nc()) next();
      else
        segment();
      path_abempty();
    }
    if (more() && s[i] == '?') {
      ++i;
      while (pchar() || (more() && (s[i] == '/' || s[i] == '?'))) next();
    }
    if (more() && s[i] == '#') {
      ++i;
      while (pchar() || (more() && (s[i] == '/' || s[i] == '?' || s[i] == '[' || s[i] == ']'))) next();
    }
    // Each step stops at the first character it cannot use, so the text fits only if nothing is
    // left over.
    return !more();
  }
  bool absolute() {
    if (!more() || !uri_alpha(s[i])) return false;
    while (more() && (uri_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (!more() || s[i] != ':') return false;
    ++i;
    return part(false);
  }
};

bool is_uri_reference(std::string_view text) {
  // A text that fails as absolute is read again from its start as a relative reference; an empty
  // text passes that way.
  if (UriReader{text}.absolute()) return true;
  UriReader relative{text};
  return relative.part(true);
}

// "1." and digits, if any.
// A namespace name, where each "&" stands for the reference that wrote it, "&#38;".
bool is_namespace_name(std::string_view value) {
  // For "p?a=1&b=2" the text checked is "p?a=1&#38;b=2", in which the "#" ends the query and opens
  // the fragment "38;b=2".
  std::string text;
  for (char c : value) {
    if (c == '&') text += "&#38;";
    else text += c;
  }
  return is_uri_reference(text);
}

bool is_version(std::string_view v) {
  if (!v.starts_with("1.")) return false;
  for (char c : v.substr(2))
    if (!is_ascii_digit(c)) return false;
  return true;
}

// An encoding name that a reader can convert from.
bool is_known_encoding(const char* name) {
  const std::string_view n = name;
  // The spelling is limited before the name reaches the libraries, since iconv reads options after
  // "//" and ICU after ",".
  if (n.empty() || !uri_alpha(n[0])) return false;
  for (char c : n)
    if (!(uri_alpha(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-')) return false;
  // The conversion is opened only to learn whether the name is known. The parser itself is set to
  // UTF-8, so the declared encoding does not change how the bytes are read.
  if (iconv_t cd = iconv_open("UTF-8", name); cd != reinterpret_cast<iconv_t>(-1)) {
    iconv_close(cd);
    return true;
  }
  // ICU knows more spellings (it compares names without "-" and "_").
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (converter) ucnv_close(converter);
  // ICU warnings, such as the one for an ambiguous name, count as success.
  return U_SUCCESS(status) && converter;
}

std::string_view qname_prefix(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string_view qname_local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Namespace scopes over the reader's elements, and the first problem found.
struct XmlScan {
  // Borrowed from read_xml and dangling once that returns, so fail() may be called only from a
  // handler while the text is being read.
  XML_Parser parser = nullptr;
  struct Binding {
    std::string prefix;  // empty: the default namespace
    std::string uri;
  };
  std::vector<Binding> bindings;
  std::vector<std::size_t> marks;  // bindings in scope when each open element started
  std::size_t depth = 0;
  std::size_t roots = 0;
  // Once this holds a name, start() also runs check_references on the raw start tags.
  std::vector<std::string> parameter_entities;  // declared
  std::vector<std::string> general_entities;
  bool external_subset = false;
  std::string_view text;                         // what the reader reads

  // After a parameter entity the reader lets references to undeclared entities in
  // attribute values pass silently: the raw start tag is searched for them.
  void check_references(std::string_view tag) {
    for (auto amp = tag.find('&'); amp != std::string_view::npos; amp = tag.find('&', amp + 1)) {
      const auto semicolon = tag.find(';', amp);
      // A character reference such as "&#65;" names no entity, so it is passed over.
      if (semicolon == std::string_view::npos || tag[amp + 1] == '#') continue;
      const std::string_view name = tag.substr(amp + 1, semicolon - amp - 1);
      if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") continue;
      if (std::find(general_entities.begin(), general_entities.end(), name) == general_entities.end())
        return fail(fmt::format("undefined entity '&{}'", name));
    }
  }
  std::string problem;
  std::size_t problem_at = 0;

  // Only the first problem counts, at the position of the event being handled. Stopping with
  // XML_FALSE makes XML_Parse fail with XML_ERROR_ABORTED, which read_xml recognizes. Expat may
  // still call some handlers after a stop, and the early return keeps them from replacing the
  // first problem.
  void fail(std::string message) {
    if (!problem.empty()) return;
    problem = std::move(message);
    problem_at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
    XML_StopParser(parser, XML_FALSE);
  }

  const std::string* uri_of(std::string_view prefix) const {
    // Searched from the back, so that an inner element's declaration hides an outer one of the
    // same prefix.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }

  // A declaration given a value by the document type is bound as it stands.
  void declare(std::string_view attribute, std::string_view uri, bool specified) {
    if (!specified) {
      // Cutting six characters removes "xmlns:". Plain "xmlns" has only five, on which substr
      // would throw, so it is answered first.
      bindings.push_back({attribute == "xmlns" ? "" : std::string(attribute.substr(6)), std::string(uri)});
      return;
    }
    if (attribute == "xmlns") {
      if (uri == kXmlNamespace || uri == kXmlnsNamespace)
        return fail(fmt::format("the namespace '{}' cannot be the default namespace", uri));
      // An empty value is accepted here, where it takes the default namespace away; for a prefix
      // it is refused below.
      if (!uri.empty() && !is_namespace_name(uri)) return fail(fmt::format("'{}' is not a valid URI", uri));
      bindings.push_back({"", std::string(uri)});
      return;
    }
    const std::string_view prefix = attribute.substr(6);
    if (prefix == "xmlns") return fail("the prefix 'xmlns' cannot be declared");
    // This prefix is bound from the outset, so declaring it with its own namespace is accepted and
    // adds no binding.
    if (prefix == "xml") {
      if (uri != kXmlNamespace) return fail("the prefix 'xml' cannot be bound to another namespace");
      return;
    }
    if (uri.empty()) return fail(fmt::format("the prefix '{}' is bound to an empty namespace", prefix));
    if (uri == kXmlNamespace || uri == kXmlnsNamespace)
      return fail(fmt::format("the namespace '{}' is reserved", uri));
    if (!is_namespace_name(uri)) return fail(fmt::format("'{}' is not a valid URI", uri));
    bindings.push_back({std::string(prefix), std::string(uri)});
  }

  // The namespace of a prefixed name; none after a failure.
  const std::string* resolve(std::string_view name) {
    const std::string_view prefix = qname_prefix(name);
    // Static because the caller receives a pointer to it that must outlive the call.
    static const std::string xml_uri(kXmlNamespace);
    if (prefix == "xml") return &xml_uri;
    const std::string* uri = prefix == "xmlns" ? nullptr : uri_of(prefix);
    if (!uri) fail(fmt::format("undeclared prefix '{}'", prefix));
    return uri;
  }

  void start(const char* name, const char** attributes) {
    if (depth++ == 0) ++roots;
    // The mark is set before any check can fail: after a stop Expat may still report the end of an
    // empty element, and end() needs a mark to take off.
    marks.push_back(bindings.size());
    if (!parameter_entities.empty()) {
      const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
      const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
      if (at < text.size()) check_references(text.substr(at, length));
      if (!problem.empty()) return;
    }
    // Names and values are both counted, and defaulted attributes come after the written ones.
    // With two written and one defaulted this is 4; the defaulted name stands at index 4, and 4 <
    // 4 is false.
    const int specified = XML_GetSpecifiedAttributeCount(parser);
    // Declarations get a pass of their own because a tag may use a prefix before the attribute
    // that declares it. It also means `bindings` no longer changes afterwards, which the views
    // kept in `expanded` rely on.
    for (const char** a = attributes; *a && problem.empty(); a += 2) {
      const std::string_view key = a[0];
      if (key != "xmlns" && !key.starts_with("xmlns:")) continue;
      const bool given = a - attributes < specified;
      if (given && !is_qualified_name(key)) return fail(fmt::format("invalid qualified name '{}'", key));
      declare(key, a[1], given);
    }
    if (!problem.empty()) return;
    const std::string_view element = name;
    if (!is_qualified_name(element)) return fail(fmt::format("invalid qualified name '{}'", element));
    if (!qname_prefix(element).empty() && !resolve(element)) return;
    std::vector<std::pair<std::string_view, std::string_view>> expanded;  // namespace, local name
    for (const char** a = attributes; *a; a += 2) {
      const std::string_view key = a[0];
      if (key == "xmlns" || key.starts_with("xmlns:")) continue;
      if (a - attributes < specified && !is_qualified_name(key)) return fail(fmt::format("invalid qualified name '{}'", key));
      // Expat strips surrounding blanks only for attributes declared with a type other than CDATA,
      // so they are dropped here: " a1 " is checked as "a1".
      if (key == "xml:id" && !is_ncname(trim_xml_blanks(a[1])))
        return fail(fmt::format("xml:id '{}' is not a name without ':'", a[1]));
      if (qname_prefix(key).empty()) continue;  // no namespace: the reader already refuses repeats
      const std::string* uri = resolve(key);
      if (!uri) return;
      expanded.emplace_back(*uri, qname_local(key));
    }
    // Sorting puts equal pairs side by side. With p and q bound to one namespace, "p:a" and "q:a"
    // give the same pair and are caught.
    std::sort(expanded.begin(), expanded.end());
    if (std::adjacent_find(expanded.begin(), expanded.end()) != expanded.end())
      fail("an attribute is repeated under two prefixes of one namespace");
  }

  void end() {
    --depth;
    // Drops what this element declared: with a mark of 1 and three bindings, two go and the outer
    // one stays.
    bindings.resize(marks.back());
    marks.pop_back();
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<XmlScan*>(data)->start(name, attributes);
}
void on_end(void* data, const XML_Char*) { static_cast<XmlScan*>(data)->end(); }
void on_instruction(void* data, const XML_Char* target, const XML_Char*) {
  if (std::string_view(target).find(':') != std::string_view::npos)
    static_cast<XmlScan*>(data)->fail(fmt::format("a processing instruction target holds ':' ({})", target));
}
void on_entity(void* data, const XML_Char* name, int parameter, const XML_Char*, int, const XML_Char*,
               const XML_Char* system_id, const XML_Char*, const XML_Char*) {
  auto* check = static_cast<XmlScan*>(data);
  if (std::string_view(name).find(':') != std::string_view::npos)
    return check->fail(fmt::format("an entity name holds ':' ({})", name));
  // Null for an entity declared with its text in place, which has nothing to check. A "#" is
  // refused separately, as a URI reference by itself may hold a fragment.
  if (system_id && (!is_uri_reference(system_id) || std::string_view(system_id).contains('#')))
    return check->fail(fmt::format("invalid system identifier '{}'", system_id));
  (parameter ? check->parameter_entities : check->general_entities).emplace_back(name);
}
// The reader skips references it cannot resolve where a document type it has not
// read might declare them; an entity never declared is refused all the same, and
// so is a general entity whose declaration was not read.
void on_skipped(void* data, const XML_Char* name, int parameter) {
  auto* check = static_cast<XmlScan*>(data);
  const auto& declared = check->parameter_entities;
  // The skipped name need not be among the declared ones: an external subset or one declared
  // parameter entity is enough, as an unread part could have declared it.
  if (parameter && (check->external_subset || !declared.empty())) return;
  check->fail(fmt::format("undefined entity '{}{}'", parameter ? "%" : "&", name));
}
void on_declaration(void* data, const XML_Char* version, const XML_Char* encoding, int) {
  auto* check = static_cast<XmlScan*>(data);
  if (!version) return;  // the declaration of an external entity
  if (!is_version(version)) return check->fail(fmt::format("unsupported XML version '{}'", version));
  if (encoding && !is_known_encoding(encoding)) check->fail(fmt::format("unsupported encoding '{}'", encoding));
}
// Name tokens (letters, digits, ".", "-", "_", ":" and the like) separated by blanks;
// `names`: each also starts like a name.
bool is_token_list(std::string_view text, bool names, bool several) {
  // `start` means that the next character begins a token. A blank is taken only right after a
  // token, so a leading or doubled one falls through to the name check and fails, and `start`
  // still set at the end reveals a trailing one. "a b" counts 2 and fits only with `several`.
  std::size_t count = 0;
  bool start = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    pos += c.length;
    if (c.code == ' ' && several && !start) {
      start = true;
      continue;
    }
    if (start) ++count;
    // Without `names` even the first character follows the looser rule: "1a" fits NMTOKEN but not
    // ID.
    if (!(start && names ? is_xml_name_start(c.code) : is_xml_name_char(c.code))) return false;
    start = false;
  }
  return count > 0 && !start && (several || count == 1);
}

// A default value fits the syntax of its attribute's type.
void on_attribute_list(void* data, const XML_Char* element, const XML_Char* name, const XML_Char* type,
                       const XML_Char* default_value, int) {
  // Attributes declared #REQUIRED or #IMPLIED have no default and arrive as null.
  if (!default_value) return;
  const std::string_view t = type;
  const std::string_view v = default_value;
  bool fits = true;
  // Expat gives the choices along with the type, as in "NOTATION(a|b)" or "(a|b)", so these are
  // recognized by their start. CDATA matches no case and `fits` stays true.
  if (t == "ID" || t == "IDREF" || t == "ENTITY" || t.starts_with("NOTATION")) fits = is_token_list(v, true, false);
  else if (t == "IDREFS" || t == "ENTITIES") fits = is_token_list(v, true, true);
  else if (t == "NMTOKEN" || t.starts_with('(')) fits = is_token_list(v, false, false);
  else if (t == "NMTOKENS") fits = is_token_list(v, false, true);
  if (!fits)
    static_cast<XmlScan*>(data)->fail(fmt::format("attribute '{}' of '{}': invalid default value", name, element));
}
void on_notation(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, const XML_Char*) {
  if (std::string_view(name).find(':') != std::string_view::npos)
    static_cast<XmlScan*>(data)->fail(fmt::format("a notation name holds ':' ({})", name));
}

// Runs the reader over `text` to its end or its first error; the reader's error, if any.
std::optional<std::pair<std::size_t, std::string>> read_xml(XmlScan& check, std::string_view text) {
  // Created without Expat's namespace handling, so names arrive with their prefixes and
  // declarations arrive as plain attributes, which XmlScan needs. Naming UTF-8 here overrides the
  // encoding in the XML declaration.
  ExpatParser parser(XML_ParserCreate("UTF-8"));
  if (!parser) return std::pair<std::size_t, std::string>{0, "out of memory"};
  check.parser = parser.get();
  check.text = text;
  XML_SetUserData(parser.get(), &check);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetEntityDeclHandler(parser.get(), on_entity);
  XML_SetNotationDeclHandler(parser.get(), on_notation);
  XML_SetXmlDeclHandler(parser.get(), on_declaration);
  XML_SetSkippedEntityHandler(parser.get(), on_skipped);
  XML_SetAttlistDeclHandler(parser.get(), on_attribute_list);
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char* system_id,
                                                  const XML_Char*, int) {
    // Set when the document type opens, before its declarations are read, so that on_skipped can
    // depend on it.
    static_cast<XmlScan*>(data)->external_subset = system_id != nullptr;
  });
  // Parameter entities of the internal subset are expanded; external ones (and an
  // external subset) are not fetched and read as empty.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
  XML_SetExternalEntityRefHandler(parser.get(), [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                                   const XML_Char*) { return int{XML_STATUS_OK}; });
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(kChunk, text.size() - at);
    // `last` tells Expat that the text is complete, which brings out unclosed elements and a
    // missing root. An empty text still makes one call, with n = 0 and `last` true.
    const bool last = at + n == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser.get());
      // The scan stopped the parser itself; the caller takes position and message from `check`
      // instead of this empty pair.
      if (code == XML_ERROR_ABORTED) return std::pair<std::size_t, std::string>{0, ""};
      // No byte read yet (an empty text) reads as the end of the text.
      const XML_Index at = XML_GetCurrentByteIndex(parser.get());
      return std::pair<std::size_t, std::string>{at < 0 ? text.size() : static_cast<std::size_t>(at),
                                                 XML_ErrorString(code)};
    }
    if (last) return std::nullopt;
    at += n;
  }
}

// True for what looks like a start tag, as opposed to a comment, document type, CDATA section,
// instruction or end tag.
bool starts_element(std::string_view rest) {
  return rest.size() > 1 && rest[0] == '<' && rest[1] != '!' && rest[1] != '?' && rest[1] != '/';
}

// The elements at the top of `fragment`, up to its first error.
std::size_t top_elements(std::string_view fragment) {
  struct Count {
    std::size_t depth = 0;
    std::size_t top = 0;
  } count;
  ExpatParser parser(XML_ParserCreate("UTF-8"));
  if (!parser) return 0;
  XML_SetUserData(parser.get(), &count);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char*, const XML_Char**) {
        auto* c = static_cast<Count*>(data);
        // The wrapper is met at depth 0 and its children at depth 1. For b holding x, followed by
        // c, the depths seen are 0, 1, 2, 1, so `top` ends at 2.
        if (c->depth++ == 1) ++c->top;
      },
      [](void* data, const XML_Char*) { --static_cast<Count*>(data)->depth; });
  const std::string wrapped = fmt::format("<r>{}</r>", fragment.substr(0, kChunk));
  // The result is ignored: an error, or a cut at kChunk in the middle of a tag, just ends the
  // count there.
  XML_Parse(parser.get(), wrapped.data(), static_cast<int>(wrapped.size()), XML_TRUE);
  return count.top;
}

}  // namespace

std::string xml_well_formed_problem(std::string_view text) {
  // Runs over the whole text before Expat does, so a forbidden character is reported even when an
  // error of another kind comes earlier.
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    if (!c.valid || !is_xml_char(c.code)) return at_byte(pos, "character not allowed in XML");
    pos += c.length;
  }
  // Common readers take "<!DOCTYPEname" without the blank; so does this check.
  std::string spaced;
  std::size_t inserted = std::string_view::npos;
  if (const auto doctype = text.find("<!DOCTYPE");
      doctype != std::string_view::npos && doctype + 9 < text.size() && !xml_blank(text[doctype + 9])) {
    inserted = doctype + 9;
    spaced = std::string(text.substr(0, inserted)) + " " + std::string(text.substr(inserted));
  }
  const std::string_view read_text = inserted == std::string_view::npos ? text : std::string_view(spaced);
  XmlScan check;
  const auto error = read_xml(check, read_text);
  auto [offset, message] = check.problem.empty() ? error.value_or(std::pair<std::size_t, std::string>{})
                                                 : std::pair{check.problem_at, check.problem};
  // With neither a problem nor a reader's error the pair is empty, and that means well-formed.
  if (message.empty()) return {};
  // Offsets past the inserted blank are one too high for the caller's text: with the blank at 9,
  // offset 12 becomes 11. Without an insertion `inserted` is npos, which no offset exceeds. The
  // comparisons with text.size() below need the corrected value.
  if (offset > inserted) --offset;
  if (!check.problem.empty()) return at_byte(offset, message);
  // Expat's wording is replaced only where the text ran out, with no root opened or with elements
  // still open; an error before the end keeps its message and offset.
  if (check.roots == 0 && check.depth == 0 && offset == text.size()) return "0 root elements (expected 1)";
  if (check.depth > 0 && offset == text.size()) return "unclosed elements";
  // With a, b and c side by side at the top, Expat stops at b, top_elements counts 2 and the
  // message says 3. The floor of 1 covers a second tag too broken to be counted.
  if (check.roots == 1 && check.depth == 0 && starts_element(text.substr(offset))) {
    // Further elements after the root: counted for the message as the children of a
    // wrapper (their own content may hold errors of its own).
    return fmt::format("{} root elements (expected 1)", 1 + std::max<std::size_t>(1, top_elements(text.substr(offset))));
  }
  return at_byte(offset, message);
}

XmlCheck check_xml_well_formed(bool validate, std::string_view on_error, std::string text) {
  if (!validate) return XmlCheckPass{std::move(text)};
  // Computed before `text` is moved away; the message is a string of its own and does not refer to
  // the text.
  std::string problem = xml_well_formed_problem(text);
  if (problem.empty()) return XmlCheckPass{std::move(text)};
  if (on_error == "skip") return XmlCheckSkip{};
  if (on_error == "stop") return XmlCheckStop{std::move(problem)};
  // The row goes on with an empty text in place of the bad one, and the message is dropped.
  if (on_error == "empty") return XmlCheckPass{std::string()};
  // Any value other than the three above ends here, so an unknown setting rejects.
  return XmlCheckReject{std::move(problem)};
}

}  // namespace kx
