// Whether an expression tree can be evaluated for many rows at once on several
// threads: its value depends only on the scope it is given. Pure; any thread.
#pragma once

#include "engine/expr/expr_tree.hpp"

namespace kx {

// True when every call in the tree is a library function other than the lane
// counter functions (which count across rows); variable reads, lambdas and
// unknown names (which report to standard error) give false.
bool expr_is_row_local(const ExprNode& tree);

}  // namespace kx
