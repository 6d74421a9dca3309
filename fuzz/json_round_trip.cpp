// JSON read, written and read again: any text the reader takes is written (compact
// and pretty) as text that reads back to an equal value, and writing that value again
// gives the same text.
#include <string>

#include "engine/json/json_reader.hpp"
#include "engine/json/json_writer.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const auto value = parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  const std::string compact = json_dump(*value);
  const auto again = parse_json(compact);
  KX_FUZZ_CHECK(again.has_value(), "the written text reads back: " + compact);
  KX_FUZZ_CHECK(*again == *value, "the value read back equals the value written: " + compact);
  KX_FUZZ_CHECK(json_dump(*again) == compact, "writing is stable: " + compact);
  const std::string pretty = json_dump_pretty(*value, "  ");
  const auto from_pretty = parse_json(pretty);
  KX_FUZZ_CHECK(from_pretty.has_value() && *from_pretty == *value, "the pretty form reads back equal: " + pretty);
  return 0;
}
