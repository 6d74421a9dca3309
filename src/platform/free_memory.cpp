#include "platform/free_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include <mimalloc.h>

// Resolved only in programs linked with mimalloc (which then also serves malloc).
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace kx {
namespace {

bool linked_with_mimalloc() { return &mi_collect != nullptr && &mi_option_get != nullptr && &mi_option_set != nullptr; }

// A delay chosen in the environment is the user's and stays as it is.
bool delay_chosen_outside() { return std::getenv("MIMALLOC_DECOMMIT_DELAY") != nullptr; }

std::atomic<long> g_working_delay{-1};  // the program's own delay, kept while idle
std::atomic<bool> g_working{false};

// Hands back the free pages the allocator holds for the calling thread and those left by ended threads.
void collect_free_pages() {
  if (linked_with_mimalloc())
    mi_collect(true);
  else
    malloc_trim(0);
}

}  // namespace

void allocator_work_started() {
  g_working = true;
  if (!linked_with_mimalloc() || delay_chosen_outside()) return;
  const long delay = g_working_delay.load();
  if (delay >= 0) mi_option_set(mi_option_decommit_delay, delay);
}

void allocator_work_ended() {
  g_working = false;
  if (linked_with_mimalloc() && !delay_chosen_outside()) {
    long none = -1;
    g_working_delay.compare_exchange_strong(none, mi_option_get(mi_option_decommit_delay));
    mi_option_set(mi_option_decommit_delay, 0);
  }
  collect_free_pages();
}

void allocator_request_done() {
  if (!g_working) collect_free_pages();
}

}  // namespace kx
