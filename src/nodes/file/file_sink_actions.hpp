// What the file sink does once all its files are closed: the post-write command,
// run through the shell once per written file with the path in KX_FILE, and the
// completion webhook, one JSON POST that lists the written files. Both run on the
// sink's own task and block it; the command honours `ctx.cancel` and a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/exec/node_context.hpp"
#include "nodes/output_target.hpp"

namespace kx {

inline constexpr std::chrono::milliseconds kPostCommandTimeLimit = std::chrono::hours(1);
inline constexpr std::chrono::milliseconds kWebhookTimeLimit = std::chrono::seconds(30);

// A warning of the sink: a panel log event and a standard-error line.
void sink_file_warning(const NodeContext& ctx, std::string message);

// Runs the command for each file in order; the first failure ends the series
// with its message (without the node prefix). A command whose "${file}" stands
// where a path cannot be placed (post_command_text.hpp) runs for no file:
// "post-write command refused for {path}: {reason}".
std::expected<void, std::string> run_post_write_commands(const NodeContext& ctx, std::string_view command,
                                                         std::span<const WrittenFile> files,
                                                         std::chrono::milliseconds time_limit = kPostCommandTimeLimit);

// The JSON text of the completion report.
std::string completion_webhook_body(const NodeContext& ctx, std::uint64_t rows_written,
                                    std::string_view completed_at, std::span<const WrittenFile> files);

// POSTs `body` to `url`; the warning text when it was not sent or not accepted.
std::optional<std::string> post_completion_webhook(const std::string& url, const std::string& body,
                                                   std::chrono::milliseconds time_limit = kWebhookTimeLimit);

// "200 OK", "404 Not Found"; "{code} <unknown status code>" for other codes.
std::string http_status_text(long code);

}  // namespace kx
