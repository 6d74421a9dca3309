/*
 * Reads a text argument as one JSON document and insists on its outermost kind. Both readers share
 * one codec, which peeks at the type before taking the value, so "[1]" is refused as an object
 * without being built.
 */
#include "commands/json_text_args.hpp"

#include "engine/json/json_reader.hpp"
#include "engine/json/record_reader.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx::cmd {

namespace {

// One JSON value that must be of the container kind `Kind`.
template <JsonType Kind>
struct ContainerCodec {
  using value_type = Json;
  static bool read(JsonSource& src, Json& out) {
    JsonType type;
    if (!src.peek(type)) return false;
    if (type != Kind) return src.fail_invalid_type(Kind == JsonType::Object ? "a map" : "a sequence");
    return src.take_json(out);
  }
};

}  // namespace

std::expected<Json, std::string> read_json_object_text(std::string_view text) {
  return read_json_text<Json, ContainerCodec<JsonType::Object>>(text);
}

std::expected<Json, std::string> read_json_array_text(std::string_view text) {
  return read_json_text<Json, ContainerCodec<JsonType::Array>>(text);
}

// Lets commands treat an optional argument holding only spaces as not given.
bool is_blank_text(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace kx::cmd
