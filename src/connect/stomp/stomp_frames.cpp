#include "connect/stomp/stomp_frames.hpp"

#include <chrono>

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Where the body begins (just past the empty line ending the headers), or npos
// while the empty line has not arrived.
std::size_t body_start(std::string_view frame) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = frame.find('\n', pos);
    if (nl == std::string_view::npos) return std::string_view::npos;
    std::string_view line = frame.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() && pos > 0) return nl + 1;
    pos = nl + 1;
  }
}

std::optional<std::size_t> parse_length(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

StompTake stomp_take_frame(std::string& buffer, std::string& frame) {
  const std::size_t body = body_start(buffer);
  const std::size_t nul = buffer.find('\0');
  if (nul != std::string::npos && (body == std::string::npos || nul < body)) {
    frame.assign(buffer, 0, nul);
    buffer.erase(0, nul + 1);
    return StompTake::Frame;
  }
  if (body == std::string::npos) return StompTake::More;
  if (auto header = stomp_raw_header(std::string_view(buffer).substr(0, body), "content-length")) {
    if (auto length = parse_length(*header)) {
      if (buffer.size() < body + *length + 1) return StompTake::More;
      if (buffer[body + *length] != '\0') return StompTake::Malformed;
      frame.assign(buffer, 0, body + *length);
      buffer.erase(0, body + *length + 1);
      return StompTake::Frame;
    }
  }
  const std::size_t end = buffer.find('\0', body);
  if (end == std::string::npos) return StompTake::More;
  frame.assign(buffer, 0, end);
  buffer.erase(0, end + 1);
  return StompTake::Frame;
}

namespace {

std::string cut_chars(std::string text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < limit; ++count) pos += utf8_next(text, pos).length;
  text.resize(std::min(pos, text.size()));
  return text;
}

std::string_view trim_white_and_nul(std::string_view text) {
  auto junk = [](char c) { return is_space(c) || c == '\0'; };
  while (!text.empty() && junk(text.front())) text.remove_prefix(1);
  while (!text.empty() && junk(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

StompVersion stomp_version_of(std::string_view connected_frame) {
  const auto version = stomp_raw_header(connected_frame, "version");
  if (!version) return StompVersion::V1_0;
  const std::string_view v = trim(*version);
  if (v == "1.2") return StompVersion::V1_2;
  if (v == "1.1") return StompVersion::V1_1;
  return StompVersion::V1_0;
}

std::expected<std::string, StompReadFailure> read_stomp_frame(StompSocket& socket, StompClock::time_point deadline,
                                                              std::stop_token stop) {
  std::string frame;
  for (;;) {
    std::string& b = socket.buffer;
    std::size_t skip = 0;
    while (skip < b.size() && (b[skip] == '\r' || b[skip] == '\n' || b[skip] == '\0')) ++skip;
    b.erase(0, skip);
    if (!b.empty()) {
      switch (stomp_take_frame(b, frame)) {
        case StompTake::Frame:
          return frame;
        case StompTake::Malformed:
          return std::unexpected(
              StompReadFailure{StompReadFailure::Kind::Error, "STOMP read error: frame longer than its content-length"});
        case StompTake::More:
          break;
      }
    }
    std::string error;
    switch (socket.fill(deadline, stop, error)) {
      case StompReadStatus::Data:
        break;
      case StompReadStatus::TimedOut:
        return std::unexpected(StompReadFailure{StompReadFailure::Kind::TimedOut, {}});
      case StompReadStatus::Stopped:
        return std::unexpected(StompReadFailure{StompReadFailure::Kind::Stopped, {}});
      case StompReadStatus::Closed:
        return std::unexpected(StompReadFailure{StompReadFailure::Kind::Error, "connection closed by the broker"});
      case StompReadStatus::Failed:
        return std::unexpected(StompReadFailure{StompReadFailure::Kind::Error, "STOMP read error: " + error});
    }
  }
}

std::string stomp_escape_header(std::string_view value, StompVersion version) {
  if (version == StompVersion::V1_0) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case ':': out += "\\c"; break;
      case '\r':
        if (version == StompVersion::V1_2) {
          out += "\\r";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> stomp_header_value(std::string_view name, std::string_view value,
                                                           StompVersion version) {
  if (version == StompVersion::V1_0 && value.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(fmt::format("STOMP 1.0: header '{}' cannot hold a line break", name));
  }
  return stomp_escape_header(value, version);
}

std::string stomp_unescape_header(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      const char plain = next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : next == 'c' ? ':' : '\0';
      if (plain != '\0') {
        out += plain;
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

std::optional<std::string> stomp_raw_header(std::string_view frame, std::string_view name) {
  std::size_t pos = frame.find('\n');  // past the command line
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 1;
    std::size_t nl = frame.find('\n', start);
    std::string_view line = frame.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && line.substr(0, colon) == name) return std::string(line.substr(colon + 1));
    pos = nl;
  }
  return std::nullopt;
}

std::string stomp_destination(std::string_view name, std::string_view dest_type) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  return fmt::format("{}{}", dest_type == "topic" ? "/topic/" : "/queue/", name);
}

StompMessage parse_stomp_message(std::string_view frame, std::string_view default_destination) {
  StompMessage m;
  const std::size_t body = body_start(frame);
  const std::string_view head = frame.substr(0, body == std::string_view::npos ? frame.size() : body);
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "MESSAGE") continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    m.headers[ascii_lower(trim(line.substr(0, colon)))] = stomp_unescape_header(trim(line.substr(colon + 1)));
  }
  if (body != std::string_view::npos) m.payload.assign(frame.substr(body));
  auto id = m.headers.find("message-id");
  if (id != m.headers.end()) {
    m.message_id = id->second;
  } else {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    m.message_id = fmt::format("msg-{}", ms.count());
  }
  auto dest = m.headers.find("destination");
  m.destination = dest != m.headers.end() ? dest->second : std::string(default_destination);
  m.received_at = utc_rfc3339(std::chrono::system_clock::now());
  return m;
}

std::string stomp_error_text(std::string_view frame) {
  const std::size_t split = frame.find("\n\n");
  const std::string_view head = frame.substr(0, split);
  const std::string_view body_text = split == std::string_view::npos ? std::string_view() : frame.substr(split + 2);
  std::string message;
  for (std::size_t pos = 0; pos < head.size();) {
    const std::size_t nl = head.find('\n', pos);
    const std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.starts_with("message:")) {
      message = stomp_unescape_header(trim(line.substr(8)));
      break;
    }
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
  }
  const std::string body(trim_white_and_nul(body_text));
  std::string text;
  if (!message.empty() && !body.empty() && message != body) {
    text = fmt::format("{} \u2014 {}", message, body);
  } else if (!message.empty()) {
    text = message;
  } else if (!body.empty()) {
    text = body;
  } else {
    const std::size_t nl = frame.find('\n');
    std::string_view first = frame.substr(0, nl);
    if (nl != std::string_view::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
    text = std::string(first);
  }
  return cut_chars(utf8_lossy(text), 300);
}

}  // namespace kx
