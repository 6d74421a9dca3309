// Two-phase commit driven from outside. `db_tx_xa_prepare` opens a branch named by the
// caller's id on PostgreSQL or MySQL, writes the rows in it and prepares it, all on a
// connection of its own; the prepared branch then belongs to the database until
// `db_tx_xa_finish` commits or rolls it back from a new connection (also from another
// program run). A branch that fails before it is prepared is rolled back: nothing is
// left prepared. The id is 1 to 64 bytes of letters, digits, "_", ".", ":" and "-", so
// it is written into the SQL text unchanged. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/command_reply.hpp"
#include "commands/db_requests.hpp"

namespace kx {

std::expected<void, std::string> check_xa_id(std::string_view tx_id);
std::expected<DbWriteResult, std::string> xa_prepare(const DbTxXaPrepareRequest& request);
std::expected<void, std::string> xa_finish(const DbTxXaFinishRequest& request);

namespace cmd {
CommandReply db_tx_xa_prepare(DbTxXaPrepareRequest request);
CommandReply db_tx_xa_finish(DbTxXaFinishRequest request);
}  // namespace cmd

}  // namespace kx
