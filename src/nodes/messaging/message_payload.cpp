#include "nodes/messaging/message_payload.hpp"

#include "engine/json/json_reader.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

Value message_payload_value(std::string_view bytes, bool as_json) {
  if (as_json) {
    if (auto parsed = parse_json(bytes)) return Value(std::move(*parsed));
  }
  return Value(utf8_lossy(bytes));
}

}  // namespace kx
