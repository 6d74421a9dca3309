#include "connect/writes/tx_pg_members.hpp"

#include <fmt/format.h>

#include "connect/sql/bind_value.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/xa_gid.hpp"

namespace kx {
namespace {

constexpr std::string_view kPrepareHint =
    " — XA requires 'max_prepared_transactions > 0' in postgresql.conf (then restart the server)";

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// One end-of-transaction statement. `must_not_roll_back`: the server's ROLLBACK tag
// means the transaction had been aborted and nothing was kept.
std::expected<void, std::string> send_locked(PgConnection& conn, const std::string& sql, bool must_not_roll_back) {
  auto tag = conn.command(sql);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (must_not_roll_back && *tag == "ROLLBACK")
    return std::unexpected("the server answered ROLLBACK: the transaction had been aborted");
  return {};
}

std::expected<void, std::string> send(TxMemberConn& member, const std::string& sql, bool must_not_roll_back) {
  std::lock_guard lock(member.mutex);
  return send_locked(*member.lease, sql, must_not_roll_back);
}

struct PrepareFailure {
  std::string text;
  bool maybe_prepared = false;  // the PREPARE went through but could not be confirmed
};

// A plain ROLLBACK whose result does not matter; not sent when no transaction is open
// (a failed PREPARE has already ended it).
void rollback(TxMemberConn& member) {
  std::lock_guard lock(member.mutex);
  if (PQtransactionStatus(member.lease->raw()) != PQTRANS_IDLE) (void)member.lease->exec("ROLLBACK");
}

// PREPARE TRANSACTION, confirmed by its row in pg_prepared_xacts.
std::expected<void, PrepareFailure> prepare(TxMemberConn& member, const std::string& gid) {
  std::lock_guard lock(member.mutex);
  if (auto done = send_locked(*member.lease, fmt::format("PREPARE TRANSACTION '{}'", gid), true); !done)
    return std::unexpected(PrepareFailure{std::move(done.error())});
  BindValue id{.kind = BindKind::text, .text = gid};
  auto found = member.lease->exec_params("SELECT 1 FROM pg_prepared_xacts WHERE gid = $1", {id});
  if (!found) return std::unexpected(PrepareFailure{fmt::format("checking pg_prepared_xacts: {}", found.error()), true});
  if (PQntuples(found->get()) == 0)
    return std::unexpected(PrepareFailure{fmt::format("prepared transaction '{}' is not in pg_prepared_xacts", gid)});
  return {};
}

}  // namespace

TxMemberConn::~TxMemberConn() {
  // An open or failed transaction must not reach the next borrower.
  if (PQtransactionStatus(lease->raw()) != PQTRANS_IDLE) lease.discard();
}

void PgTxMembers::end_transaction(std::string_view group_id, bool commit, bool failed,
                                  std::vector<std::string>& errors) {
  std::map<std::string, std::shared_ptr<TxMemberConn>> held;
  held.swap(members);
  if (two_phase_)
    end_two_phase(group_id, commit, errors, std::move(held));
  else
    end_native(group_id, commit, failed, errors, std::move(held));
}

void PgTxMembers::end_native(std::string_view group_id, bool commit, bool failed, std::vector<std::string>& errors,
                             std::map<std::string, std::shared_ptr<TxMemberConn>> held) {
  const std::string verb = commit ? "COMMIT" : "ROLLBACK";
  for (auto& [resource, member] : held) {
    auto done = send(*member, verb, commit);
    if (done) {
      diag_line(fmt::format("[tx] group '{}': {} (aborted={}, resource '{}')\n", group_id, verb, bool_text(failed),
                            resource));
    } else {
      diag_line(fmt::format("[tx] group '{}': {} FAILED ({}): {}\n", group_id, verb, resource, done.error()));
      if (commit) errors.push_back(fmt::format("COMMIT failed on '{}': {}", resource, done.error()));
    }
    member.reset();
  }
}

void PgTxMembers::end_two_phase(std::string_view group_id, bool commit, std::vector<std::string>& errors,
                                std::map<std::string, std::shared_ptr<TxMemberConn>> held) {
  if (!commit) {
    for (auto& [resource, member] : held) {
      rollback(*member);
      diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK\n", group_id, resource));
    }
    return;
  }

  struct Prepared {
    std::string resource, gid;
    std::shared_ptr<TxMemberConn> member;
  };
  std::vector<Prepared> prepared;
  std::vector<std::pair<std::string, std::shared_ptr<TxMemberConn>>> unprepared;
  bool all_prepared = true;
  // Phase one: every branch is prepared before any is committed.
  for (auto& [resource, member] : held) {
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
      prepared.push_back({resource, gid->second, std::move(member)});
      continue;
    }
    const std::string& text = done.error().text;
    std::string_view hint = text.find("max_prepared_transactions") != std::string::npos ? kPrepareHint : "";
    diag_line(fmt::format("[xa] group '{}': PREPARE FAILED (resource '{}'): {}{}\n", group_id, resource, text, hint));
    errors.push_back(fmt::format("PREPARE failed on '{}': {}{}", resource, text, hint));
    all_prepared = false;
    // A branch that may be prepared is rolled back as a prepared one.
    if (done.error().maybe_prepared)
      prepared.push_back({resource, gid->second, std::move(member)});
    else
      unprepared.emplace_back(resource, std::move(member));
  }

  // Phase two.
  const char* verb = all_prepared ? "COMMIT PREPARED" : "ROLLBACK PREPARED";
  for (Prepared& p : prepared) {
    auto done = send(*p.member, fmt::format("{} '{}'", verb, p.gid), false);
    if (done) {
      diag_line(fmt::format("[xa] group '{}': {} '{}' (resource '{}')\n", group_id, verb, p.gid, p.resource));
    } else {
      diag_line(fmt::format("[xa] group '{}': {} '{}' FAILED: {} — transaction IN DOUBT on '{}', resolve it by hand\n",
                            group_id, verb, p.gid, done.error(), p.resource));
      errors.push_back(fmt::format("{} '{}' failed on '{}': {} — transaction in doubt, resolve it by hand", verb,
                                   p.gid, p.resource, done.error()));
    }
    p.member.reset();
  }
  for (auto& [resource, member] : unprepared) {
    rollback(*member);
    diag_line(fmt::format("[xa] group '{}' resource '{}': ROLLBACK (not prepared)\n", group_id, resource));
    member.reset();
  }
}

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
    if (set && set->members.contains(resource_id)) {
      result = set->members.at(resource_id);
      return;
    }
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
    auto member = std::make_shared<TxMemberConn>(std::move(*lease));
    if (!set) {
      set = std::make_shared<PgTxMembers>(two_phase);
      group.connections.push_back(set);
    }
    set->members.emplace(resource_id, member);
    if (two_phase) {
      std::string gid = xa_gid(run_part, tx_id, resource_id);
      diag_line(fmt::format("[xa] group '{}' resource '{}': BEGIN — gid='{}'\n", tx_id, resource_id, gid));
      set->xa_gids.insert_or_assign(resource_id, std::move(gid));
    } else {
      diag_line(fmt::format("[tx] group '{}': BEGIN (native, resource '{}')\n", tx_id, resource_id));
    }
    result = std::move(member);
  });
  return result;
}

}  // namespace kx
