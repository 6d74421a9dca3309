// Judging rows ahead of a filter: a source that parses rows, whose one output goes to
// a filter with no other input, may judge each row there, on the thread that just
// built it, and keep back the rows the filter would send nowhere. The filter counts
// them as rejected (rows_kept_back.hpp), so its counts and outputs stay as they were.
#pragma once

#include <optional>
#include <string>

#include "engine/exec/rows_kept_back.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// The judges of the filter that `node_id`'s rows go to alone, when that filter
// judges a row by the row alone (visual conditions, not in ordered mode) and sends
// a row that meets no condition nowhere (no reject edge). A row counts as sent
// nowhere when it meets no condition without an error and its layout holds every
// field the conditions read, so the filter still warns of a missing one.
std::optional<KeepBackJudges> filter_judges_ahead(const LanePlan& lane, const std::string& node_id);

}  // namespace kx
