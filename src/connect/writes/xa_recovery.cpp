/*
 * Settles the journal branches whose runner is gone, then warns about prepared transactions that
 * no journal claims. The lanes are first reduced to a map of servers keyed by the text of
 * `pg_server_text`, and each journal branch is turned into the same kind of key, so the two meet
 * without comparing URLs. The journal scan feeds both passes, and both share one `Connections`, so
 * a server reached for a journal is not dialled again for the warning. The caller gets no result:
 * problems end up as diagnostic lines.
 */
#include "connect/writes/xa_recovery.hpp"

#include <chrono>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "connect/pools/connection_fields.hpp"
#include "connect/pools/connection_urls.hpp"
#include "connect/postgres/pg_client.hpp"
#include "connect/postgres/pg_server_id.hpp"
#include "engine/exec/diagnostics.hpp"
#include "engine/exec/xa_gid.hpp"
#include "engine/exec/xa_journal.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// `url`, `timeout` and `resource` come from the first node that names the server; `two_phase` is
// gathered over all of its nodes.
struct PlanServer {
  std::string url;
  std::chrono::seconds timeout{30};
  bool two_phase = false;  // a member of a two-phase group works on it
  std::string resource;    // the first resource id naming it, for messages
};

// Gives the empty string when `props` or a textual `transactionId` is missing, so such a node
// counts as outside a group instead of stopping the scan.
std::string transaction_of(const NodePlan& node) {
  if (!node.spec.is_object()) return {};
  auto props = node.spec.find("props");
  if (props == node.spec.end() || !props->is_object()) return {};
  auto tx = props->find("transactionId");
  return tx != props->end() && tx->is_string() ? tx->get<std::string>() : std::string();
}

// The PostgreSQL servers the plan's nodes name, by "user@host:port/database".
std::map<std::string, PlanServer> plan_servers(const std::vector<LanePlan>& lanes) {
  std::map<std::string, PlanServer> servers;
  for (const LanePlan& lane : lanes) {
    // Rebuilt for each lane because a transaction id counts only within its own lane: an "xa"
    // group 't1' here does not mark a node of another lane whose 't1' is native.
    std::set<std::string> two_phase;
    for (const TransactionPlan& t : lane.transactions)
      if (t.mode == "xa") two_phase.insert(t.id);
    for (const NodePlan& node : lane.nodes) {
      if (!node.spec.is_object() || !node.spec.contains("resource")) continue;
      auto spec = build_node_spec(node.spec);
      if (!spec || !spec->resource.is_object()) continue;
      auto fields = read_db_connection_fields(*spec);
      if (!fields || fields->dialect != "postgresql") continue;
      auto url = db_connection_url(*fields);
      if (!url) continue;
      auto id = pg_server_of_url(*url);
      if (!id) continue;
      // Nodes with the same user, host, port and database share one entry, even if their other
      // connection fields differ.
      auto [it, added] = servers.try_emplace(pg_server_text(*id));
      if (added) {
        it->second.url = *url;
        // A configured 0 becomes 1 second; 30 stays 30.
        it->second.timeout = std::chrono::seconds(std::max<std::uint64_t>(fields->connectTimeout, 1));
        it->second.resource = spec->resourceId;
      }
      // Stands outside the `added` block so that a later node can still mark a server that a node
      // without a two-phase group entered first.
      if (two_phase.contains(transaction_of(node))) it->second.two_phase = true;
    }
  }
  return servers;
}

// Connections opened on the way, one per server.
class Connections {
public:
  explicit Connections(const std::map<std::string, PlanServer>& servers) : servers_(servers) {}
  std::expected<PgConnection*, std::string> get(const std::string& server) {
    if (auto it = open_.find(server); it != open_.end()) return it->second.get();
    auto known = servers_.find(server);
    if (known == servers_.end()) return std::unexpected(std::string("no connection of this plan reaches it"));
    // Only a successful connection is kept; after a failure the next branch on that server tries
    // again, with the full time-out.
    auto conn = pg_connect(known->second.url, known->second.timeout);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return open_.emplace(server, std::move(*conn)).first->second.get();
  }

private:
  // Held by reference, so the map must outlive this object.
  const std::map<std::string, PlanServer>& servers_;
  // Owns the connections; the pointers from `get` stay valid as long as this object, since entries
  // are not erased.
  std::map<std::string, std::unique_ptr<PgConnection>> open_;
};

// The view lists prepared transactions of the whole PostgreSQL cluster, but one can be finished
// only from its own database, hence the filter. An error is kept apart from "not found", because
// `complete` treats the latter as finished.
std::expected<bool, std::string> is_prepared_here(PgConnection& conn, const std::string& gid) {
  BindValue id{.kind = BindKind::text, .text = gid};
  auto found =
      conn.exec_params("SELECT 1 FROM pg_prepared_xacts WHERE gid = $1 AND database = current_database()", {id});
  if (!found) return std::unexpected(std::move(found.error()));
  return PQntuples(found->get()) > 0;
}

// Finishes one journal's branches; true when none is left to finish.
bool complete(const XaJournalEntry& entry, Connections& connections) {
  // A failing branch does not stop the others. With three branches, the first already finished,
  // the second prepared and the third unreachable, the first is skipped, the second is finished
  // and the third makes the result false, so the next run has only the third to do.
  const char* verb = entry.commit ? "COMMIT PREPARED" : "ROLLBACK PREPARED";
  bool done = true;
  for (const XaJournalBranch& b : entry.branches) {
    const std::string server = pg_server_text(PgServerId{b.host, b.port, b.database, b.user});
    auto failed = [&](const std::string& why) {
      diag_line(fmt::format("[xa] recovery: '{}' of group '{}' (run '{}') on {} left for a later run: {}\n", b.gid,
                            entry.group, entry.run, server, why));
      done = false;
    };
    auto conn = connections.get(server);
    if (!conn) {
      failed(conn.error());
      continue;
    }
    auto prepared = is_prepared_here(**conn, b.gid);
    if (!prepared) {
      failed(prepared.error());
      continue;
    }
    if (!*prepared) continue;  // finished before its runner ended, or never prepared
    // PostgreSQL refuses both statements inside a transaction block, so no BEGIN may be put around
    // this loop.
    if (auto sent = (*conn)->exec(fmt::format("{} '{}'", verb, b.gid)); !sent) {
      failed(fmt::format("{} failed: {}", verb, sent.error()));
      continue;
    }
    diag_line(fmt::format("[xa] recovery: {} '{}' (group '{}' of run '{}', resource '{}': {})\n", verb, b.gid,
                          entry.group, entry.run, b.resource,
                          entry.commit ? "decided to commit before its runner ended" : "its runner ended undecided"));
  }
  return done;
}

}  // namespace

void xa_recover_unfinished(const std::filesystem::path& runs_dir, const std::vector<LanePlan>& lanes) {
  const std::map<std::string, PlanServer> servers = plan_servers(lanes);
  XaJournalScan scan = xa_journal_scan(runs_dir);
  for (const std::string& problem : scan.problems) diag_line(fmt::format("[xa] recovery: {}\n", problem));
  Connections connections(servers);
  // The journal holds the decision, so it goes only after every branch is settled; removed
  // earlier, a branch still prepared could no longer be told to commit or roll back.
  for (XaJournalClaim& claim : scan.orphaned)
    if (complete(claim.entry, connections)) claim.remove();

  // Prepared transactions of this system that no journal here knows.
  for (const auto& [server, known] : servers) {
    if (!known.two_phase) continue;
    auto conn = connections.get(server);
    if (!conn) continue;  // the run itself reports a server it cannot reach
    // `starts_with` compares plainly, whereas LIKE would read '_' or '%' in the prefix as
    // wildcards.
    auto rows = (*conn)->exec_params(
        "SELECT gid FROM pg_prepared_xacts WHERE starts_with(gid, $1) AND database = current_database() ORDER BY gid",
        {BindValue{.kind = BindKind::text, .text = std::string(kXaGidPrefix)}});
    if (!rows) continue;
    std::vector<std::string> strangers;
    for (int i = 0; i < PQntuples(rows->get()); ++i) {
      std::string gid = PQgetvalue(rows->get(), i, 0);
      if (!scan.gids.contains(gid)) strangers.push_back(fmt::format("'{}'", gid));
    }
    if (!strangers.empty())
      diag_line(fmt::format("[xa] warning: prepared transactions on {} (resource '{}') that no journal here names are "
                            "left alone (they may belong to a run on another machine): {}\n",
                            server, known.resource, join(strangers, ", ")));
  }
}

}  // namespace kx
