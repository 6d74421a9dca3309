/*
 * Builds fixed texts and small result rows for several node kinds and publishes some of them as
 * run events on the way. The failure texts run through publish_failure, which emits the event,
 * raises the attempt's flag if there is one, and returns the text for the node to end with. UTC
 * and local stamps both end in offset_rfc3339 and differ only in the offset passed in. Filling a
 * log template and listing its names share one scanner, so both agree on what counts as a
 * placeholder.
 */
#include "engine/exec/node_messages.hpp"

#include <ctime>

#include <fmt/format.h>

#include "engine/expr/date_format.hpp"
#include "engine/text/char_class.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/sql_text.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

bool is_word_char(char32_t c) { return c == U'_' || is_letter_or_digit(c); }

}  // namespace

std::string node_display_name(std::string_view label, std::string_view node_id) {
  // Blank means empty or made only of space, tab, CR and LF. Label "Load" with id "n1" gives "Load
  // (n1)"; label "n1" or "  " gives "n1".
  const bool blank = label.find_first_not_of(" \t\r\n") == std::string_view::npos;
  return blank || label == node_id ? std::string(node_id) : fmt::format("{} ({})", label, node_id);
}

std::string node_named_text(const NodeIdentity& node, std::string_view text) {
  return fmt::format("{}: {}", node_display_name(node.label, node.node_id), text);
}

std::string publish_failure(const NodeContext& ctx, std::string text) {
  emit_node_failed(ctx.node, text);
  // run_node_with_time_limit reads this flag after the attempt to tell that the failure was
  // already published. The pointer may be null, hence the test.
  if (ctx.failure_published) ctx.failure_published->store(true);
  return text;
}

std::string utc_rfc3339(std::chrono::system_clock::time_point now) { return offset_rfc3339(now, 0); }

std::string local_rfc3339(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  // The offset is the one in force at this very instant, daylight saving time included. If the
  // conversion fails, offset 0 gives the UTC time.
  const std::int32_t offset = ::localtime_r(&seconds, &parts) != nullptr ? static_cast<std::int32_t>(parts.tm_gmtoff) : 0;
  return offset_rfc3339(now, offset);
}

std::string offset_rfc3339(std::chrono::system_clock::time_point now, std::int32_t offset_seconds) {
  using namespace std::chrono;
  // The offset is widened to 64 bits before the multiplication: 3600 * 1'000'000'000 would
  // overflow a 32-bit int.
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count() +
                  static_cast<std::int64_t>(offset_seconds) * 1'000'000'000;
  constexpr std::int64_t kDayNs = 86'400'000'000'000;
  std::int64_t days = ns / kDayNs;
  std::int64_t rest = ns % kDayNs;
  // Division truncates toward zero, so an instant before 1970 can leave a negative rest. Borrowing
  // a day repairs it: -1 ns gives day 0, rest -1, which becomes day -1 at 23:59:59.999999999.
  if (rest < 0) {
    rest += kDayNs;
    --days;
  }
  LocalDateTime wall;
  wall.days = days;
  wall.seconds = static_cast<std::int32_t>(rest / 1'000'000'000);
  wall.nanos = static_cast<std::int32_t>(rest % 1'000'000'000);
  return write_instant(wall, offset_seconds);
}

std::string source_ftp_error(const NodeContext& ctx, std::string_view cause) {
  return publish_failure(ctx, fmt::format("source_ftp {}: {}", ctx.node.node_id, cause));
}
std::string dir_watcher_error(const NodeContext& ctx, std::string_view cause) {
  return publish_failure(ctx, fmt::format("dir_watcher {}: {}", ctx.node.node_id, cause));
}
std::string out_of_memory_reading(std::string_view what) { return fmt::format("out of memory while reading {}", what); }

std::string source_file_error(const NodeContext& ctx, std::string_view cause) {
  return publish_failure(ctx, fmt::format("source_file {}: {}", ctx.node.node_id, cause));
}
std::string ssh_exec_error(const NodeContext& ctx, std::string_view cause) {
  return publish_failure(ctx, std::string(cause));
}

std::optional<std::string> log_template_field(const Row& row, std::string_view name) {
  const Value* value = row_get(row, name);
  if (value == nullptr) return std::nullopt;
  return value_to_text(*value);
}

namespace {

// Walks a template: each "{name}" placeholder (one or more word characters) goes to
// `field`, every other piece of text to `literal`.
template <class Literal, class Field>
void scan_log_template(std::string_view text, Literal&& literal, Field&& field) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '{') {
      // Plain text is passed on byte by byte, so a multi-byte character arrives in pieces and
      // `literal` must not treat a piece as a whole character.
      literal(text.substr(pos++, 1));
      continue;
    }
    std::size_t end = pos + 1;
    while (end < text.size()) {
      const Utf8Char c = utf8_next(text, end);
      if (!c.valid || !is_word_char(c.code)) break;
      end += c.length;
    }
    // A name needs at least one character and a closing brace directly after it. Otherwise only
    // the "{" is passed on and the scan resumes right behind it, so "{a b}" stays unchanged and
    // "{{id}}" yields "{", the field id, then "}".
    if (end > pos + 1 && end < text.size() && text[end] == '}') {
      field(text.substr(pos + 1, end - pos - 1));
      pos = end + 1;
    } else {
      literal(text.substr(pos++, 1));
    }
  }
}

}  // namespace

std::string fill_log_template(std::string_view text, const Row& row) {
  std::string out;
  out.reserve(text.size());
  scan_log_template(
      text, [&](std::string_view piece) { out += piece; },
      [&](std::string_view name) {
        // Inserted values are not scanned again, so a value that itself contains "{x}" stays as
        // written.
        if (auto value = log_template_field(row, name)) out += *value;
      });
  return out;
}

std::vector<std::string> log_template_names(std::string_view text) {
  std::vector<std::string> names;
  scan_log_template(text, [](std::string_view) {}, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

void http_response_row(const HttpResponseInfo& response, Row& row) {
  row_set(row, "status_code", Value(response.status_code));
  row_set(row, "content_type", Value(response.content_type));
  row_set(row, "latency_ms", Value(response.latency_ms));
  row_set(row, "headers", Value(response.headers));
}

Row mail_summary_row(std::string_view provider, std::int64_t sent, std::int64_t errors,
                     std::chrono::system_clock::time_point now) {
  Row row = row_new();
  row_set(row, "_mail_sent", Value(sent));
  row_set(row, "_mail_errors", Value(errors));
  row_set(row, "provider", Value(std::string(provider)));
  row_set(row, "completed_at", Value(utc_rfc3339(now)));
  return row;
}

void log_pushdown_skipped(const NodeContext& ctx, std::string_view subject, std::string_view reason) {
  emit_node_log(ctx.node, ctx.node.label, "info", 0,
                fmt::format("{} not pushed into the query: {} \u2014 it runs in the engine as usual", subject, reason),
                "panel");
}

std::string db_error_text(const DbErrorInfo& error) {
  // Detail and hint are used only for server errors, and left out when blank after trimming.
  // Message "duplicate key" with detail " id 1 " and no hint gives "error returned from database:
  // duplicate key — id 1".
  if (!error.postgres_server) return error.message;
  std::string text = fmt::format("error returned from database: {}", error.message);
  if (error.detail) {
    const std::string_view detail = trim_unicode_white_space(*error.detail);
    if (!detail.empty()) text += fmt::format(" \u2014 {}", detail);
  }
  if (error.hint) {
    const std::string_view hint = trim_unicode_white_space(*error.hint);
    if (!hint.empty()) text += fmt::format(" (hint: {})", hint);
  }
  return text;
}

std::string quote_mysql_identifier(std::string_view name) { return quote_identifier(DialectKind::MySql, name); }

}  // namespace kx
