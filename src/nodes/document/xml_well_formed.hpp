// The XML serializer's optional well-formedness check: XML 1.0 with namespaces, as
// a conforming reader sees it (the text is read as UTF-8 whatever its declaration
// names). Entities declared in the document's internal subset are known.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kx {

struct XmlCheckPass {
  std::string text;
};
struct XmlCheckReject {
  std::string message;
};
struct XmlCheckSkip {};
struct XmlCheckStop {
  std::string message;
};
using XmlCheck = std::variant<XmlCheckPass, XmlCheckReject, XmlCheckSkip, XmlCheckStop>;

// The problem that makes `text` not well formed, or an empty text: "unclosed
// elements", "{} root elements (expected 1)", or "at byte {}: {}" with the
// reader's message (mismatched tags, characters XML forbids, text or a declaration
// out of place, undefined entities, repeated attributes, "]]>" in text, "--" in a
// comment) or a namespace problem (a prefix not declared or bound to nothing, a
// name that is not a qualified name, one attribute twice under two prefixes of one
// namespace, a reserved prefix or namespace misused).
std::string xml_well_formed_problem(std::string_view text);

// With `validate` off, every text passes; otherwise a failing text follows `on_error`.
XmlCheck check_xml_well_formed(bool validate, std::string_view on_error, std::string text);

}  // namespace kx
