// `db_write`: one write of rows into one table through the row writer of the
// connection's dialect (the writers the database sink uses), on a connection opened
// for this call and closed before the answer. No enclosing transaction: rows written
// before a failure stay written. `elapsed_ms` counts from just before connecting to
// the end of the writer's work. Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "commands/command_reply.hpp"
#include "connect/sql/db_request.hpp"

namespace kx {

std::expected<DbWriteResult, std::string> db_write_dispatch(DbWriteRequest request);

namespace cmd {
CommandReply db_write(DbWriteRequest request);
}

}  // namespace kx
