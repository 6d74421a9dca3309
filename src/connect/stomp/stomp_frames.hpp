// STOMP frames as text: reading the next frame off a connection, the frames the
// system writes, header escaping, message parsing and readable error texts.
// A frame's bytes are kept as they came: a body with a content-length header is
// taken byte for byte (NUL bytes and line breaks included).
// Thread safety: pure functions, apart from read_stomp_frame (one connection, one thread).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/stomp/stomp_params.hpp"
#include "connect/stomp/stomp_socket.hpp"

namespace kx {

// How the connection escapes header values: 1.0 not at all, 1.1 "\\", "\n" and
// "\c", 1.2 also "\r".
enum class StompVersion : unsigned char { V1_0, V1_1, V1_2 };

// The version of a CONNECTED frame's "version" header (1.0 when absent).
StompVersion stomp_version_of(std::string_view connected_frame);

struct StompReadFailure {
  enum class Kind : unsigned char { TimedOut, Stopped, Error } kind = Kind::Error;
  std::string text;  // for Error: "STOMP read error: {}" or "connection closed by the broker"
};

enum class StompTake : unsigned char { Frame, More, Malformed };

// Moves one complete frame (without its NUL) off the front of `buffer`, which must
// start with the frame's command: with a content-length header the body is that
// many bytes; without one it ends at the first NUL. More: the frame has not fully
// arrived. Malformed: the byte after the counted body is not NUL.
StompTake stomp_take_frame(std::string& buffer, std::string& frame);

// The next frame without its NUL and the line breaks before it (heart-beats are
// passed over), waiting until `deadline`.
std::expected<std::string, StompReadFailure> read_stomp_frame(StompSocket& socket, StompClock::time_point deadline,
                                                              std::stop_token stop = {});

// The value with the version's escapes applied, and undone.
std::string stomp_escape_header(std::string_view value, StompVersion version);
std::string stomp_unescape_header(std::string_view value);

// A header value as the session carries it: escaped in 1.1 and 1.2. A 1.0 session has
// no escapes, so a value holding CR or LF, which would end the line and start another
// header, is refused: "STOMP 1.0: header '{}' cannot hold a line break" (the name).
std::expected<std::string, std::string> stomp_header_value(std::string_view name, std::string_view value,
                                                           StompVersion version);

// The value of the first header line `name` of a frame, as written on the wire.
std::optional<std::string> stomp_raw_header(std::string_view frame, std::string_view name);

// A name starting with "/" as it is; else "/topic/{}" for the type "topic" and
// "/queue/{}" for any other.
std::string stomp_destination(std::string_view name, std::string_view dest_type);

// A MESSAGE frame as a StompMessage: header names trimmed and in lower case, values
// trimmed and unescaped (a later header of a name replaces an earlier one), the body
// byte for byte; destination and message id default to `default_destination` and
// "msg-" + milliseconds since 1970.
StompMessage parse_stomp_message(std::string_view frame, std::string_view default_destination);

// A readable line of at most 300 characters for an ERROR (or unexpected) frame:
// "{message} — {body}", one of them, or the frame's first line.
std::string stomp_error_text(std::string_view frame);

}  // namespace kx
