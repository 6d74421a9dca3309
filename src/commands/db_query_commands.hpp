// The desktop commands that read from a database without writing: `db_query` answers
// every row of a query as JSON objects (the connection layer's decoders per dialect,
// decimals in the tagged form {"$kx_decimal": "<text>"} so that a sample shows them exact),
// `db_infer_schema` the columns a query would give, described without running it. Each
// call opens a connection of its own and closes it before answering; nothing is kept.
// Safe from any thread.
#pragma once

#include "commands/command_reply.hpp"
#include "commands/db_requests.hpp"

namespace kx::cmd {

CommandReply db_query(DbQueryRequest request);
CommandReply db_infer_schema(DbQueryRequest request);

}  // namespace kx::cmd
