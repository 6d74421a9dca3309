// IntakeLedger: what a listening source with an intake journal shares with the one
// sink behind it, when every node between them passes each row on as exactly one row,
// in order (intake_step_sinks). The source notes, for each journal entry, how many
// rows it has sent on up to and including that entry's; the sink, having committed
// its first n input rows, learns which entries those rows complete, and releases
// them from the journal itself, under a write-ahead record (intake_addition.hpp).
// The rows carry nothing of this.
//
// Thread safety: every member may be called from any thread (one lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/intake_journal.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

class IntakeLedger {
public:
  // The source's journal, once it has opened it.
  void attach(IntakeJournal journal);
  std::optional<IntakeJournal> journal() const;
  // The source has sent on `rows` more rows for entry `entry_id` (0 rows: an entry
  // that gives none; id 0: a row of no entry).
  void sent(std::uint64_t entry_id, std::uint64_t rows);
  // The entries not yet released whose rows are all among the first `rows` rows sent.
  std::vector<std::uint64_t> completed_by(std::uint64_t rows) const;
  // The entry not yet released whose rows include the row sent at 0-based position
  // `row`; 0 when none does.
  std::uint64_t entry_of_row(std::uint64_t row) const;
  // The first `count` entries completed_by gave are released: it leaves them out
  // from now on.
  void released_first(std::size_t count);

private:
  struct Noted {
    std::uint64_t entry_id;
    std::uint64_t rows_begin;  // the rows sent before this entry's
    std::uint64_t rows_end;    // the rows sent once this entry's are
  };
  mutable std::mutex mutex_;
  std::optional<IntakeJournal> journal_;
  std::vector<Noted> noted_;  // not yet released, in the order sent
  std::uint64_t rows_sent_ = 0;
};

// The node kinds that keep a ledger for the sink behind them.
bool keeps_intake_ledger(const std::string& node_type);
// The node kinds that pass each input row on as exactly one output row, in order.
bool passes_rows_one_to_one(const std::string& node_type);

// The nodes that commit as they go behind a listener's ledger, by listener: the end of
// a chain from a listener that keeps a ledger (no input, one output edge) through
// nodes that pass rows one to one (each with one input and one output edge) to a node
// with that one input. Any other shape (several sinks, an Aggregate, a second input)
// has none: its sinks commit at the run's end. A node in `bridged` (it sends to or
// takes from another lane) ends no chain and is in none.
std::map<std::string, std::string> intake_step_sinks(const std::vector<NodePlan>& nodes,
                                                     const std::vector<EdgePlan>& edges,
                                                     const std::set<std::string>& bridged = {});

}  // namespace kx
