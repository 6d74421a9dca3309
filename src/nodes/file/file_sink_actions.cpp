/*
 * Carries out the steps that follow the closing of the sink's files and turns their outcomes into
 * text. Commands are prepared for the whole file list first and then run one at a time, each wait
 * blocking the caller. The webhook is split in two: one function builds the JSON body from the
 * run's figures, another sends a finished body with libcurl and knows nothing of the run. Failures
 * come back as message text rather than being logged here, so the caller decides whether they end
 * the run or go to `sink_file_warning`.
 */
#include "nodes/file/file_sink_actions.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/json/json_writer.hpp"
#include "nodes/file/post_command_text.hpp"
#include "nodes/file/shell_process.hpp"
#include "connect/http/curl_handles.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

constexpr std::size_t kStderrShownChars = 500;

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  // `pos` moves by whole UTF-8 sequences, so the cut never splits a character: three characters of
  // two bytes each give `pos` 6. A text shorter than `n` characters is returned whole.
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) pos += utf8_next(text, pos).length;
  return std::string(text.substr(0, pos));
}

// Command output may hold arbitrary bytes, so it is made valid UTF-8 before it is trimmed and cut.
// Trimming comes before the cut, which keeps leading blank lines from using up the character
// limit. The trimmed view points into `text`, which therefore has to be a named local.
std::string shown_stderr(const std::string& err) {
  const std::string text = utf8_lossy(err);
  return first_chars(trim_unicode_white_space(text), kStderrShownChars);
}

// The meaning of `result.code` depends on `result.end`: an exit code for Exited, a signal number
// for Signalled, and unused for the other two ends. Whole seconds are shown as such, so 3600000 ms
// reads "3600 s" and 1500 ms stays "1500 ms".
std::string describe_end(const ShellResult& result, std::chrono::milliseconds time_limit) {
  switch (result.end) {
    case ShellEnd::Exited: return fmt::format("exit code: {}", result.code);
    case ShellEnd::Signalled: return fmt::format("terminated by signal {}", result.code);
    case ShellEnd::TimedOut:
      if (time_limit.count() % 1000 == 0) return fmt::format("time limit of {} s reached", time_limit.count() / 1000);
      return fmt::format("time limit of {} ms reached", time_limit.count());
    case ShellEnd::Cancelled: return "cancelled";
  }
  return "ended";
}

// libcurl writes a response body to standard output unless it gets a callback. This one reports
// all bytes as consumed, because a smaller number would make libcurl abort the transfer with a
// write error.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// The standard-error line is formatted first because the panel event then takes `message` by move;
// swapping the two calls would print an emptied text.
void sink_file_warning(const NodeContext& ctx, std::string message) {
  diag_line(fmt::format("[sink_file {}] {}\n", ctx.node.node_id, message));
  emit_node_log(ctx.node, ctx.node.label, "warn", 0, std::move(message), "panel");
}

std::expected<void, std::string> run_post_write_commands(const NodeContext& ctx, std::string_view command,
                                                         std::span<const WrittenFile> files,
                                                         std::chrono::milliseconds time_limit) {
  if (command.empty()) return {};
  // Every file's command is checked before the first one runs.
  std::vector<std::string> texts;
  // `texts` gets one entry per file in the same order, so `texts[k]` below belongs to `files[k]`.
  // A refusal for the last file thus still means that no command has run for the first.
  for (const WrittenFile& file : files) {
    auto text = post_command_text(command, file.path);
    if (!text) return std::unexpected(fmt::format("post-write command refused for {}: {}", file.path, text.error()));
    texts.push_back(std::move(*text));
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    const WrittenFile& file = files[k];
    ShellOptions options;
    // The path also travels in the environment, where the shell does not parse it as part of the
    // command text.
    options.env.emplace_back("KX_FILE", file.path);
    options.time_limit = time_limit;
    auto result = run_shell_command(texts[k], options, ctx.cancel);
    if (!result) return std::unexpected(fmt::format("post-write command could not start: {}", result.error()));
    // An error from `run_shell_command` itself means the command did not start; this test covers
    // commands that did. Exit code 0 is the one outcome that counts as success, so a signal, the
    // time limit or a cancellation ends the series too, and files already handled keep their
    // effects.
    if (result->end != ShellEnd::Exited || result->code != 0)
      return std::unexpected(fmt::format("post-write command failed ({}): {}", describe_end(*result, time_limit),
                                         shown_stderr(result->err)));
    emit_node_log(ctx.node, ctx.node.label, "info", 0, fmt::format("post-write command done for {}", file.path),
                  "panel");
  }
  return {};
}

// `completed_at` is passed in as finished text, so the body depends on its arguments alone and can
// match a time the caller reports elsewhere. `rows_written` is the caller's total and is not
// summed from the files.
std::string completion_webhook_body(const NodeContext& ctx, std::uint64_t rows_written,
                                    std::string_view completed_at, std::span<const WrittenFile> files) {
  // Created as an array up front, so a run without files reports an empty list instead of null.
  Json list = Json::array();
  for (const WrittenFile& file : files)
    list.push_back(Json{{"file_path", file.path}, {"rows_written", file.rows}, {"bytes_written", file.bytes}});
  Json body = Json::object();
  body["status"] = "ok";
  body["node"] = ctx.node.label;
  body["run_id"] = ctx.node.run_id;
  body["rows_written"] = rows_written;
  body["completed_at"] = std::string(completed_at);
  body["files"] = std::move(list);
  return json_dump(body);
}

std::optional<std::string> post_completion_webhook(const std::string& url, const std::string& body,
                                                   std::chrono::milliseconds time_limit) {
  // libcurl's global set-up has to be done before the first handle is created.
  curl_init_once();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::string("completion webhook not sent: cannot create the HTTP client");
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // A header name with nothing after the colon removes that header in libcurl. Without it, a
  // larger body could be held back while libcurl waits for a "100 Continue" reply that some
  // servers do not send.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, SlistFree> headers(raw_headers);
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_apply_tls_trust(h);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // CURLOPT_POSTFIELDS stores the pointer and does not copy, so `body` has to stay alive and
  // unchanged until `curl_easy_perform` returns. The explicit size on the next line saves libcurl
  // from measuring the text with strlen.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The limit covers the whole transfer, connecting included, and 30 s becomes 30000. To libcurl a
  // value of 0 means no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  // This branch means that no complete HTTP exchange took place. `error` starts zeroed, so an
  // empty first byte shows that libcurl left no detail, and the general text for `rc` is used.
  if (rc != CURLE_OK)
    return fmt::format("completion webhook not sent: {}", error[0] != '\0' ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An exchange that completed can still be a refusal: `curl_easy_perform` returns CURLE_OK for a
  // 404 or 500 as well, so the status is checked separately.
  if (status >= 200 && status <= 299) return std::nullopt;
  return fmt::format("completion webhook answered {}", http_status_text(status));
}

std::string http_status_text(long code) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear scan is enough for a table this small, and the order of its entries does not matter.
  // A code without an entry, such as 420, falls through to "420 <unknown status code>".
  for (const auto& [known, reason] : kReasons)
    if (known == code) return fmt::format("{} {}", code, reason);
  return fmt::format("{} <unknown status code>", code);
}

}  // namespace kx
