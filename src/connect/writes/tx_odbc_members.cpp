/*
 * Holds one ODBC connection per transaction group with automatic commit off and ends its
 * transaction at lane end. The join borrows the connection or finds the one an earlier node
 * borrowed, scripts run on it under its mutex, and the end step commits or rolls back and switches
 * automatic commit on again. The `autocommit_off` flag carries the state between them: while it is
 * set, the destructor disconnects the connection instead of letting it be lent again.
 */
#include "connect/writes/tx_odbc_members.hpp"

#include <fmt/format.h>

#include "connect/odbc/odbc_environment.hpp"
#include "connect/sql/sql_script.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

std::expected<void, std::string> set_autocommit(OdbcConnection& conn, bool on) {
  auto value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
  if (SQL_SUCCEEDED(SQLSetConnectAttrW(conn.raw(), SQL_ATTR_AUTOCOMMIT, value, 0))) return {};
  return std::unexpected(odbc_diag_text("SQLSetConnectAttrW", SQL_HANDLE_DBC, conn.raw()));
}

// Empty when the driver gives no name; the commit check is then skipped, as for a server other
// than PostgreSQL.
std::string dbms_name(SQLHDBC dbc) {
  char name[64] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length))) return {};
  return name;
}

// SQLEndTran does not tell a COMMIT that the server answered with a rollback: PostgreSQL
// ends a transaction that an error aborted that way, and its driver reports success.
// There the transaction's id is taken before the end (taking it fails in an aborted
// transaction) and its status read after it on the same connection. Other servers
// report a transaction they rolled back at the failing statement itself.
struct CommitCheck {
  bool wanted = false;
  // Empty although wanted is taken to mean that the transaction was already aborted before the
  // COMMIT.
  std::optional<std::string> transaction_id;
};

CommitCheck commit_check_before(OdbcConnection& conn) {
  CommitCheck check;
  check.wanted = dbms_name(conn.raw()) == "PostgreSQL";
  if (check.wanted)
    if (auto id = conn.query_text("SELECT txid_current()::text")) check.transaction_id = std::move(*id);
  return check;
}

// For id 1234 it sends SELECT txid_status(1234); an answer other than "committed", or none, turns
// the COMMIT into a failure.
std::expected<void, std::string> commit_check_after(OdbcConnection& conn, const CommitCheck& check) {
  if (!check.wanted) return {};
  if (!check.transaction_id)
    return std::unexpected(std::string("COMMIT was answered with a rollback: an earlier statement aborted the transaction"));
  auto status = conn.query_text(fmt::format("SELECT txid_status({})", *check.transaction_id));
  if (status && *status == "committed") return {};
  return std::unexpected(fmt::format("COMMIT was answered with a rollback (transaction status: {})",
                                     status ? *status : status.error()));
}

// Ends the transaction; automatic commit goes back on only after a successful end.
std::expected<void, std::string> end_tx(OdbcTxMember& member, bool commit) {
  std::lock_guard lock(member.mutex);
  SQLHDBC dbc = member.conn->raw();
  // The id must be read before SQLEndTran, while the transaction it belongs to is still open.
  const CommitCheck check = commit ? commit_check_before(*member.conn) : CommitCheck{};
  // On this return the flag stays set, so the connection will not go back to the pool.
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK)))
    return std::unexpected(fmt::format("{} failed: {}", commit ? "COMMIT" : "ROLLBACK",
                                       odbc_diag_text("SQLEndTran", SQL_HANDLE_DBC, dbc)));
  // Switched on before the status query below, which would otherwise open a new transaction on the
  // connection. If switching fails, the flag stays set and the member is disconnected later.
  if (set_autocommit(*member.conn, true)) member.autocommit_off = false;
  return commit_check_after(*member.conn, check);
}

}  // namespace

OdbcTxMember::~OdbcTxMember() {
  if (autocommit_off) conn.discard();
}

void OdbcTxMembers::end_transaction(std::string_view group_id, bool commit, bool failed,
                                    std::vector<std::string>& errors) {
  std::map<std::string, std::shared_ptr<OdbcTxMember>> held;
  // The group's map is emptied first, so a repeated call finds nothing left to end.
  held.swap(members);
  const char* verb = commit ? "COMMIT" : "ROLLBACK";
  for (auto& [resource, member] : held) {
    auto done = end_tx(*member, commit);
    if (done) {
      diag_line(fmt::format("[tx] group '{}': {} (aborted={}, ODBC resource '{}')\n", group_id, verb,
                            failed ? "true" : "false", resource));
    } else {
      diag_line(fmt::format("[tx] group '{}': {} FAILED (ODBC resource '{}'): {}\n", group_id, verb, resource,
                            done.error()));
      // A failed ROLLBACK is logged but not added to the errors, since no commit was asked for.
      if (commit) errors.push_back(fmt::format("COMMIT failed on '{}': {}", resource, done.error()));
    }
    member.reset();
  }
}

std::expected<std::shared_ptr<OdbcTxMember>, std::string> odbc_tx_member_join(TxRegistry& registry,
                                                                               const std::string& tx_id,
                                                                               const std::string& resource_id,
                                                                               const std::shared_ptr<OdbcPool>& pool,
                                                                               std::stop_token stop) {
  // This answer stands when no group of that name runs the lambda; each path inside it sets
  // another.
  std::expected<std::shared_ptr<OdbcTxMember>, std::string> result =
      std::unexpected(fmt::format("transaction '{}' not declared in the lane", tx_id));
  registry.with_group(tx_id, [&](TxGroup& group) {
    if (group.mode == "xa") {
      result = std::unexpected(fmt::format(
          "transaction '{}': XA (two-phase commit) is not available on ODBC databases (Oracle, Informix, generic "
          "ODBC): use a native transaction with a single resource",
          tx_id));
      return;
    }
    auto [set, other_kind] = tx_group_connections_of<OdbcTxMembers>(group);
    // Looked up before the refusal below, which would otherwise turn away the second node on the
    // same resource.
    if (set && set->members.contains(resource_id)) {
      result = set->members.at(resource_id);
      return;
    }
    if (other_kind || (set && !set->members.empty())) {
      result = std::unexpected(fmt::format(
          "transaction '{}' is native but involves multiple resources: use the same resource for all members", tx_id));
      return;
    }
    // Bounded by the pool's acquire time-out: the registry lock is held meanwhile.
    auto conn = odbc_with_connection(pool, stop);
    if (!conn) {
      result = std::unexpected(fmt::format("tx '{}': {} ({})", tx_id, conn.error(), resource_id));
      return;
    }
    // ODBC has no BEGIN call: with automatic commit off, the first statement opens the
    // transaction.
    if (auto off = set_autocommit(**conn, false); !off) {
      result = std::unexpected(
          fmt::format("tx '{}': BEGIN (autocommit off) failed: {} ({})", tx_id, off.error(), resource_id));
      return;
    }
    auto member = std::make_shared<OdbcTxMember>(std::move(*conn));
    // Set only once automatic commit is off; from here a member given up early is disconnected by
    // its destructor.
    member->autocommit_off = true;
    if (!set) {
      set = std::make_shared<OdbcTxMembers>();
      // ODBC connections end first at lane end.
      group.connections.insert(group.connections.begin(), set);
    }
    set->members.emplace(resource_id, member);
    diag_line(fmt::format("[tx] group '{}': BEGIN (native ODBC, resource '{}')\n", tx_id, resource_id));
    result = std::move(member);
  });
  return result;
}

std::expected<void, std::string> odbc_tx_exec(OdbcTxMember& member, std::string_view script, std::string_view label) {
  std::vector<std::string> statements = split_sql_script(script, SqlSyntax::Standard);
  if (statements.empty()) return {};
  std::lock_guard lock(member.mutex);
  // Statements before a failing one are not undone here; they stay in the transaction until the
  // lane end.
  for (const std::string& sql : statements)
    if (auto done = member.conn->exec_direct(sql); !done) return std::unexpected(fmt::format("{} failed: {}", label, done.error()));
  return {};
}

}  // namespace kx
