// How each node kind takes part in a preview (engine/exec/preview_run.hpp): it runs
// as in a run, records what it would write instead of writing, is shown by the rows
// that reach it, or has no sample before a run. The role of a kind that writes is
// "Writes" only when its body records under a preview; otherwise "Shows". Pure; any
// thread.
#pragma once

#include "engine/exec/preview_run.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

PreviewRole node_preview_role(const NodePlan& node);

}  // namespace kx
