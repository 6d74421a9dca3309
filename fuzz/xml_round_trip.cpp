// Texts through the XML serializer and back: any two texts, written as an element's
// text and as an attribute value, make a document that the well-formedness check
// passes and that the XML reader reads back as the same texts (characters XML cannot
// hold read as U+FFFD). The input is also checked as a document of its own: any
// bytes give a verdict, never a crash.
#include <string>

#include "engine/text/xml_escape.hpp"
#include "fuzz_support.hpp"
#include "nodes/document/xml_round_trip_support.hpp"
#include "nodes/document/xml_well_formed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view input = fuzz::as_text(data, size);
  (void)xml_well_formed_problem(input);

  // Element text, then (after the first zero byte) the attribute value.
  const std::size_t cut = std::min(input.find('\0'), input.size());
  const std::string text(input.substr(0, cut));
  const std::string attribute(cut < input.size() ? input.substr(cut + 1) : std::string_view{});
  const test::XmlRoundTrip back = test::xml_round_trip(text, attribute);
  KX_FUZZ_CHECK(xml_well_formed_problem(back.document).empty(), "the written document is well formed: " + back.document);
  KX_FUZZ_CHECK(back.text && back.attribute, "the written document reads back: " + back.document);
  KX_FUZZ_CHECK(*back.attribute == xml_valid_chars(attribute), "the attribute reads back: " + back.document);
  KX_FUZZ_CHECK(*back.text == xml_valid_chars(text), "the element text reads back: " + back.document);
  return 0;
}
