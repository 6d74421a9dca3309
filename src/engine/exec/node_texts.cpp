/*
 * Each function here is a pure text or choice helper over its arguments, apart from main_input_or,
 * which takes a port out of the caller's map. The fallbacks try one source after another and end
 * in a fixed default or an error text.
 */
#include "engine/exec/node_texts.hpp"

#include <fmt/format.h>

namespace kx {
namespace {

// A config that is no object, a missing key and a value of another type all give an empty string,
// so callers cannot tell these from a text that is set but empty.
std::string text_member(const Json& config, const char* key) {
  if (!config.is_object()) return {};
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string dir_watcher_watcher_error(std::string_view label, std::string_view cause) {
  return fmt::format("dir_watcher {}: watcher: {}", label, cause);
}
std::string dir_watcher_watch_error(std::string_view label, std::string_view path, std::string_view cause) {
  return fmt::format("dir_watcher {}: watch '{}': {}", label, path, cause);
}
std::string source_kafka_http_error(std::string_view label, std::string_view cause) {
  return fmt::format("source_kafka {}: client HTTP \u2014 {}", label, cause);
}
std::string smtp_relay_error(std::string_view cause) { return fmt::format("SMTP relay error: {}", cause); }
std::string tls_error_text(std::string_view cause) { return fmt::format("TLS error: {}", cause); }
std::string sink_file_error(std::string_view label, std::string_view cause) {
  return fmt::format("sink_file {}: {}", label, cause);
}
std::string source_db_error(std::string_view label, std::string_view cause) {
  return fmt::format("source_db {}: {}", label, cause);
}

std::expected<RowReceiver, std::string> main_input_or(InputPorts& inputs, std::string_view label) {
  if (auto it = inputs.find("input_main"); it != inputs.end()) {
    // The receiver is moved out before the erase, which destroys the map entry that held it.
    RowReceiver rx = std::move(it->second);
    inputs.erase(it);
    return rx;
  }
  if (auto rx = take_main_input(inputs)) return std::move(*rx);
  return std::unexpected(fmt::format("union {}: no connected flow", label));
}

std::string name_or_rows(const Json& config) {
  std::string mode2 = text_member(config, "writeMode2");
  // Passed on unchecked, unlike "writeMode": a "writeMode2" of "x" returns "x", while a
  // "writeMode" of "x" falls through to "rows".
  if (!mode2.empty()) return mode2;
  std::string mode = text_member(config, "writeMode");
  if (mode == "rows" || mode == "raw_field") return mode;
  return "rows";
}

std::string_view text_prefix_bytes(std::string_view text, std::size_t n) {
  // Also keeps text[n] in range for the loop below, which steps back over UTF-8 continuation bytes
  // (10xxxxxx). For "aé" (61 C3 A9) and n = 2, text[2] is A9, so n drops to 1 and the result is
  // "a".
  if (n >= text.size()) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace kx
