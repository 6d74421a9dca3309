// What a run does first about two-phase groups that earlier runs on this machine left
// unfinished: every journal in the runs folder whose writer is gone (xa_journal.hpp)
// is completed over the PostgreSQL connections of the plan's database nodes, matched
// by server, port, database and user: a group decided to commit gets COMMIT PREPARED
// on each of its branches still prepared, an undecided one ROLLBACK PREPARED. Each
// action is one "[xa] recovery: ..." line on standard error naming the gid; a journal
// is removed once all its branches are finished and kept otherwise (a branch on a
// server no connection of this plan reaches, a failed statement). Prepared
// transactions of this system that no journal here names are left alone (they may
// belong to a run on another machine) and named once in a warning, for the
// databases of the plan's two-phase groups.
//
// Blocking (it connects to the databases); safe to call from several runs at once: a
// journal is completed by one caller only.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/plan/plan.hpp"

namespace kx {

void xa_recover_unfinished(const std::filesystem::path& runs_dir, const std::vector<LanePlan>& lanes);

}  // namespace kx
