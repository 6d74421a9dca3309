// Small fixed bits of node output shared by several node kinds: failure texts
// that also publish NodeFailed, the log node's template filling, the result rows
// of the HTTP source and the mail sink, the pushdown information line, database
// error texts and MySQL identifier quoting. Pure functions apart from the events
// they publish; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// How log lines name a node: "label (id)", or the id alone when the label is blank or the id itself.
std::string node_display_name(std::string_view label, std::string_view node_id);
// "label (id): text", for panel lines that must say which node they concern.
std::string node_named_text(const NodeIdentity& node, std::string_view text);

// Publishes NodeFailed for the node with `text`, marks the failure as published
// and returns the text.
std::string publish_failure(const NodeContext& ctx, std::string text);
// Each publishes NodeFailed for the node with the resulting text and returns it.
std::string source_ftp_error(const NodeContext& ctx, std::string_view cause);   // "source_ftp {}: {}"
std::string dir_watcher_error(const NodeContext& ctx, std::string_view cause);  // "dir_watcher {}: {}"
std::string source_file_error(const NodeContext& ctx, std::string_view cause);  // "source_file {}: {}"
std::string ssh_exec_error(const NodeContext& ctx, std::string_view cause);     // the cause unchanged

// "out of memory while reading {}": how a node ends when an allocation fails; `what`
// names what it was reading ("'/data/in.json'", "its input").
std::string out_of_memory_reading(std::string_view what);

// RFC 3339 in UTC with the offset written "+00:00" and 0, 3, 6 or 9 fraction
// digits, as many as the non-zero sub-second digits need.
std::string utc_rfc3339(std::chrono::system_clock::time_point t);
// The same in the system's time zone, the offset written "+hh:mm".
std::string local_rfc3339(std::chrono::system_clock::time_point t);
// The wall time at `offset_seconds` from UTC, with that offset.
std::string offset_rfc3339(std::chrono::system_clock::time_point t, std::int32_t offset_seconds);

// The text of the row's field `name` (value_to_text); none when the row lacks it.
std::optional<std::string> log_template_field(const Row& row, std::string_view name);
// `text` with every "{word}" placeholder (word: one or more letters, digits or "_")
// replaced by log_template_field, or by nothing; all other text kept as it is.
std::string fill_log_template(std::string_view text, const Row& row);
// The field names of a template's placeholders, in order.
std::vector<std::string> log_template_names(std::string_view text);

// What the HTTP source keeps of one response.
struct HttpResponseInfo {
  std::int64_t status_code = 0;
  std::string content_type;
  std::int64_t latency_ms = 0;
  Json headers = Json::object();
};

// Sets "status_code", "content_type", "latency_ms" and "headers" on the row.
void http_response_row(const HttpResponseInfo& response, Row& row);

// {"_mail_sent", "_mail_errors", "provider", "completed_at"}; `now` is the clock's
// current time unless given.
Row mail_summary_row(std::string_view provider, std::int64_t sent, std::int64_t errors,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// NodeLog "info"/"panel": "{subject} not pushed into the query: {reason} — it runs in the engine as usual".
void log_pushdown_skipped(const NodeContext& ctx, std::string_view subject, std::string_view reason);

// A database failure as the clients report it.
struct DbErrorInfo {
  bool postgres_server = false;  // an error sent by a PostgreSQL server
  std::string message;           // the server's message, or the client's whole text
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

std::string db_error_text(const DbErrorInfo& error);

// `name` between backticks, inner backticks doubled.
std::string quote_mysql_identifier(std::string_view name);

}  // namespace kx
