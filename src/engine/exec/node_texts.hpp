// Error texts that name a node kind and node around a setup step's cause, and
// defaults for a node's main input and a content mode. Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/exec/ports.hpp"
#include "engine/json/json.hpp"

namespace kx {

std::string dir_watcher_watcher_error(std::string_view label, std::string_view cause);
std::string dir_watcher_watch_error(std::string_view label, std::string_view path, std::string_view cause);
std::string source_kafka_http_error(std::string_view label, std::string_view cause);
std::string smtp_relay_error(std::string_view cause);
std::string tls_error_text(std::string_view cause);
std::string sink_file_error(std::string_view label, std::string_view cause);
std::string source_db_error(std::string_view label, std::string_view cause);

// The union node's main input: "input_main" when connected, else take_main_input;
// "union {}: no connected flow" with neither. The chosen port leaves the map.
std::expected<RowReceiver, std::string> main_input_or(InputPorts& inputs, std::string_view label);

// The FTP sink's content mode: "writeMode2" when not empty, else "writeMode" when
// it is "rows" or "raw_field", else "rows".
std::string name_or_rows(const Json& config);

// The first bytes of `text`, at most `n`, cut back to a character boundary.
std::string_view text_prefix_bytes(std::string_view text, std::size_t n);

}  // namespace kx
