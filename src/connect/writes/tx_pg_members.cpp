/*
 * Opens a PostgreSQL transaction for each resource of a group, shares its connection among the
 * nodes on that resource and ends it at lane end. A native group has one resource and ends with a
 * plain COMMIT or ROLLBACK. A two-phase group prepares its branches first and commits only when
 * all are prepared; otherwise the prepared ones are rolled back too. A journal, when a directory
 * is set for it, is written before the first PREPARE and again with the decision before the first
 * COMMIT PREPARED, and it goes away once no branch is in doubt.
 */
#include "connect/writes/tx_pg_members.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "connect/postgres/pg_server_id.hpp"
#include "connect/sql/bind_value.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/xa_gid.hpp"
#include "engine/exec/xa_journal.hpp"
#include "platform/interrupt.hpp"

namespace kx {
namespace {

constexpr std::string_view kPrepareHint =
    " — XA requires 'max_prepared_transactions > 0' in postgresql.conf (then restart the server)";

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// One end-of-transaction statement. `must_not_roll_back`: the server's ROLLBACK tag
// means the transaction had been aborted and nothing was kept.
std::expected<void, std::string> send_locked(PgConnection& conn, const std::string& sql, bool must_not_roll_back) {
  if (must_not_roll_back) return pg_exec_kept(conn, sql);
  return conn.exec(sql);
}

std::expected<void, std::string> send(TxMemberConn& member, const std::string& sql, bool must_not_roll_back) {
  std::lock_guard lock(member.mutex);
  return send_locked(*member.lease, sql, must_not_roll_back);
}

struct PrepareFailure {
  std::string text;
  bool maybe_prepared = false;  // the PREPARE may have been carried out: its outcome is unknown
};

// A plain ROLLBACK whose result does not matter; not sent when no transaction is open
// (a failed PREPARE has already ended it).
void rollback(TxMemberConn& member) {
  std::lock_guard lock(member.mutex);
  if (PQtransactionStatus(member.lease->raw()) != PQTRANS_IDLE) (void)member.lease->exec("ROLLBACK");
}

// PREPARE TRANSACTION, confirmed by its row in pg_prepared_xacts. A PREPARE that was sent
// on a connection that then broke may have been carried out all the same.
std::expected<void, PrepareFailure> prepare(TxMemberConn& member, const std::string& gid) {
  std::lock_guard lock(member.mutex);
  // An aborted transaction answers PREPARE with a ROLLBACK tag instead of an error, hence the
  // check of the tag. While the connection still works, the failure is the server's own answer and
  // the branch is not prepared; a broken connection leaves that open.
  if (auto done = send_locked(*member.lease, fmt::format("PREPARE TRANSACTION '{}'", gid), true); !done)
    return std::unexpected(PrepareFailure{std::move(done.error()), PQstatus(member.lease->raw()) == CONNECTION_BAD});
  BindValue id{.kind = BindKind::text, .text = gid};
  auto found = member.lease->exec_params("SELECT 1 FROM pg_prepared_xacts WHERE gid = $1", {id});
  // The PREPARE succeeded but could not be confirmed, so the branch must count as possibly
  // prepared.
  if (!found) return std::unexpected(PrepareFailure{fmt::format("checking pg_prepared_xacts: {}", found.error()), true});
  if (PQntuples(found->get()) == 0)
    return std::unexpected(PrepareFailure{fmt::format("prepared transaction '{}' is not in pg_prepared_xacts", gid)});
  return {};
}

// The first cell of a one-row answer, or the error text.
std::expected<std::string, std::string> cell(PgConnection& conn, const std::string& sql,
                                             const std::vector<BindValue>& values) {
  auto result = conn.exec_params(sql, values);
  if (!result) return std::unexpected(std::move(result.error()));
  if (PQntuples(result->get()) == 0) return std::string();
  return std::string(PQgetvalue(result->get(), 0, 0));
}

constexpr auto kOldBackendWait = std::chrono::seconds(10);

// Whether the branch of a broken connection turned out prepared; if so it is rolled back
// over a new connection from the member's pool, once the old backend has ended (then
// its PREPARE has either been carried out or not). The error text when that cannot be
// told or done.
std::expected<bool, std::string> rollback_if_prepared(TxMemberConn& member, const std::string& gid) {
  std::lock_guard lock(member.mutex);
  // Read before the lease is discarded, since the pid goes with the connection.
  const int old_pid = PQbackendPID(member.lease->raw());
  member.lease.discard();
  if (!member.pool) return std::unexpected(std::string("no pool to reach the database again"));
  auto fresh = member.pool->acquire();
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  PgConnection& conn = **fresh;
  const BindValue pid{.kind = BindKind::text, .text = std::to_string(old_pid)};
  // Polling every 50 ms for 10 s gives about 200 looks at most before the branch is left in doubt.
  const auto until = std::chrono::steady_clock::now() + kOldBackendWait;
  while (true) {
    auto alive = cell(conn, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", {pid});
    if (!alive) return std::unexpected(std::move(alive.error()));
    if (*alive == "0") break;
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(fmt::format("its old backend {} is still running", old_pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const BindValue id{.kind = BindKind::text, .text = gid};
  // ROLLBACK PREPARED works only from the database the branch was prepared in, so the search is
  // limited to the current one.
  auto found = cell(conn, "SELECT count(*) FROM pg_prepared_xacts WHERE gid = $1 AND database = current_database()",
                    {id});
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == "0") return false;
  if (auto done = conn.exec(fmt::format("ROLLBACK PREPARED '{}'", gid)); !done)
    return std::unexpected(std::move(done.error()));
  return true;
}

}  // namespace

// The server text and the pid are read from `lease`, not from the moved-from parameter, so `lease`
// must be declared before them.
TxMemberConn::TxMemberConn(PgPool::Lease l, std::shared_ptr<PgPool> p)
    : lease(std::move(l)), pool(std::move(p)), server(pg_server_text(pg_server_of(lease->raw()))),
      backend(PQbackendPID(lease->raw())) {}

// A node joining twice is listed once. The list has its own mutex, so it can be read while a
// statement holds the member's `mutex`, which may last as long as that statement waits.
void TxMemberConn::add_node(std::string node_id) {
  std::lock_guard lock(nodes_mutex_);
  if (std::find(nodes_.begin(), nodes_.end(), node_id) == nodes_.end()) nodes_.push_back(std::move(node_id));
}

std::vector<std::string> TxMemberConn::nodes() const {
  std::lock_guard lock(nodes_mutex_);
  return nodes_;
}

// Tells which group and nodes stand behind each server backend. It uses the pid and server text
// stored at construction and does not touch the connection, so it need not wait for a running
// statement.
std::vector<TxLockHolder> PgTxMembers::lock_holders(std::string_view group_id) const {
  std::vector<TxLockHolder> holders;
  for (const auto& [resource, member] : members)
    holders.push_back(TxLockHolder{member->server, member->backend, std::string(group_id), member->nodes()});
  return holders;
}

TxMemberConn::~TxMemberConn() {
  // An open or failed transaction must not reach the next borrower.
  if (PQtransactionStatus(lease->raw()) != PQTRANS_IDLE) lease.discard();
}

void PgTxMembers::end_transaction(std::string_view group_id, bool commit, bool failed,
                                  std::vector<std::string>& errors) {
  std::map<std::string, std::shared_ptr<TxMemberConn>> held;
  // The members leave the group before they are ended, so a second call has nothing to end.
  held.swap(members);
  if (settings_.two_phase)
    end_two_phase(group_id, commit, errors, std::move(held));
  else
    end_native(group_id, commit, failed, errors, std::move(held));
}

void PgTxMembers::end_native(std::string_view group_id, bool commit, bool failed, std::vector<std::string>& errors,
                             std::map<std::string, std::shared_ptr<TxMemberConn>> held) {
  const std::string verb = commit ? "COMMIT" : "ROLLBACK";
  for (auto& [resource, member] : held) {
    // For a COMMIT the tag is checked, so an aborted transaction counts as a failure; for a
    // ROLLBACK that tag is the expected answer.
    auto done = send(*member, verb, commit);
    if (done) {
      diag_line(fmt::format("[tx] group '{}': {} (aborted={}, resource '{}')\n", group_id, verb, bool_text(failed),
                            resource));
    } else {
      diag_line(fmt::format("[tx] group '{}': {} FAILED ({}): {}\n", group_id, verb, resource, done.error()));
      // Only a failed COMMIT reaches the caller; a failed ROLLBACK stays in the log, and the
      // member's destructor discards a connection that is not idle.
      if (commit) errors.push_back(fmt::format("COMMIT failed on '{}': {}", resource, done.error()));
    }
    member.reset();
  }
}

// Sorts the branches by how their PREPARE ended and settles each kind in its own way. With
// resources a, b and c, a refused PREPARE on b gives prepared {a} and unprepared {b, c}: a gets
// ROLLBACK PREPARED, c a plain ROLLBACK, and b nothing, since its transaction has already ended.
// Had b's connection broken, b would be in unknown and looked up over a new connection.
void PgTxMembers::end_two_phase(std::string_view group_id, bool commit, std::vector<std::string>& errors,
                                std::map<std::string, std::shared_ptr<TxMemberConn>> held) {
  if (!commit) {
    for (auto& [resource, member] : held) {
      rollback(*member);
      diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK\n", group_id, resource));
    }
    return;
  }

  // The journal lists every branch before anything is prepared.
  std::optional<XaJournal> journal;
  XaJournalEntry entry{settings_.run_id, std::string(group_id), false, {}};
  for (const auto& [resource, member] : held) {
    auto gid = xa_gids.find(resource);
    // Phase one meets the same missing id, reports it and rolls the group back.
    if (gid == xa_gids.end()) continue;
    std::lock_guard lock(member->mutex);
    PgServerId server = pg_server_of(member->lease->raw());
    entry.branches.push_back({resource, gid->second, server.host, server.port, server.database, server.user});
  }
  if (!settings_.journal_dir.empty()) {
    auto created = XaJournal::create(settings_.journal_dir, xa_gid(settings_.run_id, group_id, "", settings_.attempt),
                                     entry);
    if (!created) {
      const std::string text = fmt::format("two-phase journal: {}: nothing was prepared", created.error());
      diag_line(fmt::format("[xa] group '{}': {}\n", group_id, text));
      errors.push_back(text);
      // Without a journal a crash could leave prepared branches that no record names, so the group
      // is given up while plain rollbacks still suffice.
      for (auto& [resource, member] : held) {
        rollback(*member);
        diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK (not prepared)\n", group_id, resource));
      }
      return;
    }
    journal.emplace(std::move(*created));
  }

  struct Branch {
    std::string resource, gid;
    std::shared_ptr<TxMemberConn> member;
  };
  std::vector<Branch> prepared, unknown;  // unknown: the PREPARE's outcome was lost with its connection
  std::vector<std::pair<std::string, std::shared_ptr<TxMemberConn>>> unprepared;
  bool all_prepared = true;
  // Phase one: every branch is prepared before any is committed.
  for (auto& [resource, member] : held) {
    // After the first failure the group cannot commit, so preparing the rest would only add
    // branches to undo.
    if (!all_prepared) {
      unprepared.emplace_back(resource, std::move(member));
      continue;
    }
    auto gid = xa_gids.find(resource);
    if (gid == xa_gids.end()) {
      errors.push_back(fmt::format("no transaction id for resource '{}'", resource));
      all_prepared = false;
      unprepared.emplace_back(resource, std::move(member));
      continue;
    }
    diag_line(fmt::format("[xa] group '{}': PREPARE TRANSACTION '{}' (resource '{}')\n", group_id, gid->second,
                          resource));
    auto done = prepare(*member, gid->second);
    if (done) {
      // PREPARE has detached the transaction from the session, so the same connection can finish
      // it later by its gid.
      prepared.push_back({resource, gid->second, std::move(member)});
      continue;
    }
    const std::string& text = done.error().text;
    std::string_view hint = text.find("max_prepared_transactions") != std::string::npos ? kPrepareHint : "";
    diag_line(fmt::format("[xa] group '{}': PREPARE FAILED (resource '{}'): {}{}\n", group_id, resource, text, hint));
    errors.push_back(fmt::format("PREPARE failed on '{}': {}{}", resource, text, hint));
    all_prepared = false;
    if (done.error().maybe_prepared)
      unknown.push_back({resource, gid->second, std::move(member)});
    else
      unprepared.emplace_back(resource, std::move(member));
  }

  std::size_t unresolved = 0;
  // Phase two on every prepared branch; one that fails stays in doubt.
  auto finish_prepared = [&](std::string_view verb) {
    for (Branch& p : prepared) {
      // One failure does not stop the loop: the others can still be settled, and after a first
      // COMMIT PREPARED there is no way back.
      auto done = send(*p.member, fmt::format("{} '{}'", verb, p.gid), false);
      if (done) {
        diag_line(fmt::format("[xa] group '{}': {} '{}' (resource '{}')\n", group_id, verb, p.gid, p.resource));
      } else {
        ++unresolved;
        diag_line(fmt::format(
            "[xa] group '{}': {} '{}' FAILED: {} — transaction IN DOUBT on '{}', resolve it by hand\n", group_id,
            verb, p.gid, done.error(), p.resource));
        errors.push_back(fmt::format("{} '{}' failed on '{}': {} — transaction in doubt, resolve it by hand", verb,
                                     p.gid, p.resource, done.error()));
      }
      p.member.reset();
    }
  };
  // The interrupt hold lasts to the end of this block, so it covers the journal's decision and the
  // commits but not the rollbacks after a failed journal write.
  if (all_prepared) {
    // Phase two cannot be left half-way: a second interrupt waits for it.
    InterruptHold hold(settings_.commit_limit);
    if (journal) {
      // The decision is on record before the first COMMIT PREPARED, so after a crash the journal
      // tells a group being committed from an undecided one.
      entry.commit = true;
      if (auto written = journal->write(entry); !written) {
        const std::string text = fmt::format("two-phase journal: {}: the prepared branches are rolled back",
                                             written.error());
        diag_line(fmt::format("[xa] group '{}': {}\n", group_id, text));
        errors.push_back(text);
        // No branch has been committed yet, so the whole group can still take the rollback path
        // below.
        all_prepared = false;
      }
    }
    if (all_prepared) {
      finish_prepared("COMMIT PREPARED");
      if (journal && unresolved == 0) journal->remove();
      return;  // a journal kept names the branches still to commit for the next run
    }
  }

  // Rolled back: first the prepared branches, then those whose PREPARE had no answer,
  // then the others.
  finish_prepared("ROLLBACK PREPARED");
  for (Branch& u : unknown) {
    // A false answer means the PREPARE never took effect and the server undid the work with the
    // broken session, so nothing is left to send.
    auto found = rollback_if_prepared(*u.member, u.gid);
    if (!found) {
      ++unresolved;
      diag_line(fmt::format("[xa] group '{}': '{}' on resource '{}' may be prepared and could not be checked: {}\n",
                            group_id, u.gid, u.resource, found.error()));
      errors.push_back(fmt::format(
          "transaction '{}' on '{}' may be prepared and could not be checked: {} — transaction in doubt, resolve it "
          "by hand",
          u.gid, u.resource, found.error()));
    } else if (*found) {
      diag_line(fmt::format("[xa] group '{}': ROLLBACK PREPARED '{}' (resource '{}', on a new connection: the answer "
                            "to PREPARE was lost)\n",
                            group_id, u.gid, u.resource));
    } else {
      diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK (not prepared)\n", group_id, u.resource));
    }
    u.member.reset();
  }
  for (auto& [resource, member] : unprepared) {
    rollback(*member);
    diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK (not prepared)\n", group_id, resource));
    member.reset();
  }
  if (journal && unresolved == 0) journal->remove();
}

// Returns the group's open transaction on this resource, or begins one. The search and the BEGIN
// run inside one registry call, under its lock, so two nodes joining at once cannot both open a
// connection for the same resource.
std::expected<std::shared_ptr<TxMemberConn>, std::string> tx_member_begin(TxRegistry& registry,
                                                                          const std::string& tx_id,
                                                                          const std::string& resource_id,
                                                                          const std::shared_ptr<PgPool>& pool,
                                                                          std::stop_token stop) {
  const std::string run_part = registry.run_id();
  std::expected<std::shared_ptr<TxMemberConn>, std::string> result =
      std::unexpected(fmt::format("transaction '{}' not declared in the lane", tx_id));
  registry.with_group(tx_id, [&](TxGroup& group) {
    const bool two_phase = group.mode == "xa";
    auto [set, other_kind] = tx_group_connections_of<PgTxMembers>(group);
    // The first node's connection is shared, so later nodes see its uncommitted rows and send no
    // BEGIN.
    if (set && set->members.contains(resource_id)) {
      result = set->members.at(resource_id);
      return;
    }
    // A native group has no way to commit two databases as one, so a second resource or another
    // kind of connection is refused; an xa group may have several.
    if (!two_phase && (other_kind || (set && !set->members.empty()))) {
      result = std::unexpected(fmt::format(
          "transaction '{}' is native but involves multiple resources: use the same resource for all members, or "
          "switch to XA",
          tx_id));
      return;
    }
    auto lease = pool->acquire(stop);
    if (!lease) {
      result = std::unexpected(fmt::format("tx '{}': acquire failed ({}): {}", tx_id, resource_id, lease.error()));
      return;
    }
    if (auto begun = (*lease)->exec("BEGIN"); !begun) {
      result = std::unexpected(fmt::format("tx '{}': BEGIN failed ({}): {}", tx_id, resource_id, begun.error()));
      return;
    }
    // Built after BEGIN, so the member holds an open transaction from the start; dropped without
    // an end, its destructor discards the connection.
    auto member = std::make_shared<TxMemberConn>(std::move(*lease), pool);
    if (!set) {
      // Made once, by the group's first PostgreSQL member. A timeout of 120 limits the interrupt
      // hold to 120 s; 0 or less gives 30 s.
      PgTxSettings settings{two_phase, run_part, registry.attempt(), registry.journal_dir(),
                            std::chrono::seconds(group.timeout > 0 ? group.timeout : 30)};
      set = std::make_shared<PgTxMembers>(std::move(settings));
      // Put at the back, so ODBC connections, which are put at the front, end first.
      group.connections.push_back(set);
    }
    set->members.emplace(resource_id, member);
    if (two_phase) {
      std::string gid = xa_gid(run_part, tx_id, resource_id, registry.attempt());
      diag_line(fmt::format("[xa] group '{}' resource '{}': BEGIN — gid='{}'\n", tx_id, resource_id, gid));
      // Kept under the same key as the member; `end_two_phase` cannot prepare a member without it.
      set->xa_gids.insert_or_assign(resource_id, std::move(gid));
    } else {
      diag_line(fmt::format("[tx] group '{}': BEGIN (native, resource '{}')\n", tx_id, resource_id));
    }
    result = std::move(member);
  });
  return result;
}

}  // namespace kx
