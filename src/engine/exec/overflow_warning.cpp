/*
 * Words the overflow warning and logs it for a node, with the row count inside one message rather
 * than one log per row.
 */
#include "engine/exec/overflow_warning.hpp"

#include <fmt/format.h>

namespace kx {

std::string overflow_rows_text(std::uint64_t rows) {
  return fmt::format(
      "arithmetic overflow in {} row(s): a result beyond the range of its type (Int: 64 bits, Decimal: 96 bits) "
      "was set to null",
      rows);
}

void report_overflow_rows(const NodeIdentity& node, std::uint64_t rows) {
  if (rows == 0) return;
  emit_node_log(node, node.label, "warn", 0, overflow_rows_text(rows), "panel");
}

}  // namespace kx
