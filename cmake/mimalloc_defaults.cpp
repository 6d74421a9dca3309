// Compiled into each program linked with mimalloc. Rows are made on one thread and
// freed on another, so freed pages are soon wanted again: keeping them committed
// for a second (instead of 25 ms) spares a page fault on each reuse, and memory is
// still given back once a run is over. MIMALLOC_DECOMMIT_DELAY still overrides it.
#include <mimalloc.h>

namespace {
const bool kDecommitDelaySet = [] {
  mi_option_set_default(mi_option_decommit_delay, 1000);
  return true;
}();
}  // namespace
