// The transaction registry of one lane run: one group per declared transaction,
// the members' reports of how they ended, and the lane-end decision to commit or
// roll back each group. Groups that hold database connections end them through the
// connection sets the database layer attaches (`TxGroupConnections`); a group with
// none is decided on its counts and flags alone.
//
// Thread safety: shared by every node task of the lane run; one lock guards all
// groups and is held for a whole member report and for the whole lane-end finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plan/plan.hpp"

namespace kx {

struct TxGroupSeed {
  std::string id;
  std::string mode;
  std::string on_error;
  std::uint64_t timeout = 0;
  std::uint64_t expected_members = 0;
  friend bool operator==(const TxGroupSeed&, const TxGroupSeed&) = default;
};

struct TxOutcome {
  std::string group_id;
  bool committed = false;
  std::vector<std::string> errors;  // failed end-of-transaction steps that count against a commit
  std::string reason;               // why the group was rolled back; empty when it was meant to commit
  friend bool operator==(const TxOutcome&, const TxOutcome&) = default;
};

// A database session of a group, which holds its locks until the lane ends.
struct TxLockHolder {
  std::string server;  // where the session is, as the connection layer names servers
  int session = 0;     // the server's id of the session (PostgreSQL: the backend's process id)
  std::string group;
  std::vector<std::string> nodes;  // the member nodes working on it
};

// Connections a group holds open on one kind of resource. At lane end each set is
// told to commit or roll back; a failed commit step appends its text to `errors`.
class TxGroupConnections {
public:
  virtual ~TxGroupConnections() = default;
  virtual void end_transaction(std::string_view group_id, bool commit, bool failed,
                               std::vector<std::string>& errors) = 0;
  // The sessions of this set; none when they cannot be named.
  virtual std::vector<TxLockHolder> lock_holders(std::string_view group_id) const {
    (void)group_id;
    return {};
  }
};

struct TxGroup {
  std::string mode;  // "xa": two-phase; any other text: native
  std::string on_error;
  std::uint64_t timeout = 0;
  std::uint64_t expected_members = 0;
  std::uint64_t finished_members = 0;
  bool failed = false;
  bool ended = false;
  // Ended in this order at lane end, then emptied.
  std::vector<std::shared_ptr<TxGroupConnections>> connections;
};

// The group's set of connections of kind `Set` (null when it has none) and whether the
// group holds sets of another kind.
template <class Set>
std::pair<std::shared_ptr<Set>, bool> tx_group_connections_of(const TxGroup& group) {
  std::pair<std::shared_ptr<Set>, bool> found{nullptr, false};
  for (const auto& held : group.connections) {
    if (auto set = std::dynamic_pointer_cast<Set>(held))
      found.first = std::move(set);
    else
      found.second = true;
  }
  return found;
}

class TxRegistry {
public:
  TxRegistry(std::vector<TxGroupSeed> seeds, std::string run_id);
  TxRegistry(const TxRegistry&) = delete;
  TxRegistry& operator=(const TxRegistry&) = delete;

  // The first part of every two-phase transaction id; the lane passes its run id and
  // lane id, so two lanes of one run never share an id.
  const std::string& run_id() const { return run_id_; }
  // The last part of every two-phase transaction id: drawn for this registry alone
  // (`xa_attempt_token`), so runs that share a run id never share an id.
  const std::string& attempt() const { return attempt_; }
  // Where two-phase groups keep their journals; empty: no journal is kept.
  const std::filesystem::path& journal_dir() const { return journal_dir_; }
  void set_journal_dir(std::filesystem::path dir) { journal_dir_ = std::move(dir); }

  // Counts one ended member; `ok` false marks the group failed. Unknown ids are ignored.
  void member_done(const std::string& tx_id, bool ok);
  // Decides and ends every group not ended before; one outcome per such group.
  std::vector<TxOutcome> finish(bool interrupted);
  // The sessions the groups hold open now (waits while a join or the finish runs).
  std::vector<TxLockHolder> lock_holders();
  // Whether any transaction is declared.
  bool has_groups() {
    std::lock_guard lock(mutex_);
    return !groups_.empty();
  }

  // Runs `fn` on the group under the registry lock; false when the id is not declared.
  template <class Fn>
  bool with_group(const std::string& tx_id, Fn&& fn) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(tx_id);
    if (it == groups_.end()) return false;
    fn(it->second);
    return true;
  }

private:
  std::mutex mutex_;
  std::string run_id_;
  std::string attempt_;
  std::filesystem::path journal_dir_;
  std::map<std::string, TxGroup> groups_;
};

// One seed per transaction in list order; expected members are the nodes whose
// props "transactionId" is a text equal to the id, byte for byte.
std::vector<TxGroupSeed> tx_group_seeds(const std::vector<TransactionPlan>& transactions,
                                        const std::vector<NodePlan>& nodes);

// A repeated id keeps the later seed. `run_id`: see `TxRegistry::run_id`.
std::shared_ptr<TxRegistry> tx_registry_new(std::vector<TxGroupSeed> seeds, std::string run_id);
void tx_member_done(TxRegistry& registry, const std::string& tx_id, bool ok);
// Writes "[tx] group '{}': rollback — {} ({}/{} members finished)" for every group
// that is not committed; a second call returns nothing.
std::vector<TxOutcome> tx_registry_finish(TxRegistry& registry, bool interrupted);

}  // namespace kx
