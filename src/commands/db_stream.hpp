// `db_query_stream`: a query's rows sent to the page one by one as window events
// "db_stream_row_{stream_id}" (one JSON object per row, decoded as `db_query` decodes
// it), then exactly one "db_stream_done_{stream_id}" with {"rows_read", "error"}.
// The command checks that the event names will be accepted, starts the stream's task
// and answers null at once; everything that goes wrong afterwards arrives as the
// closing event's error. Rows are never gathered; an event waits for room in the page's
// queue rather than being dropped. The stream's connection is closed before its
// closing event. Safe from any thread; streams share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/command_reply.hpp"
#include "commands/db_requests.hpp"

namespace kx {

struct StreamDone {
  std::uint64_t rows_read = 0;
  std::optional<std::string> error;
};

// Runs the stream to its end on the calling thread, sending its events through `emit`
// (none sent when `emit` is empty); returns what the closing event carried.
StreamDone db_stream_rows(const EventEmitter& emit, const DbStreamRequest& request);

namespace cmd {
CommandReply db_query_stream(const AppHandle& app, DbStreamRequest request);
}

}  // namespace kx
