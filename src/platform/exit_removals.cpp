/*
 * Keeps paths in a static table of slots whose state goes from free to filling to live and back to
 * free. The constructor claims a slot by compare-and-swap, writes the path and then publishes it,
 * while the exit pass unlinks the paths of live slots and leaves their state alone.
 */
#include "platform/exit_removals.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kx {
namespace {

constexpr int kRemovalSlots = 4096;
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotLive = 2;

// A slot's buffer only grows and is never freed: a handler that read the pointer
// of a slot just released still reads valid memory.
struct RemovalSlot {
  std::atomic<int> state{kSlotFree};
  std::atomic<char*> path{nullptr};
  std::size_t capacity = 0;  // touched only by the thread that holds the slot
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<char*>::is_always_lock_free);

RemovalSlot g_removal_slots[kRemovalSlots];
std::atomic<int> g_next_removal_slot{0};

}  // namespace

ExitRemoval::ExitRemoval(std::string_view path) {
  const int start = g_next_removal_slot.fetch_add(1, std::memory_order_relaxed) % kRemovalSlots;
  // Each slot is tried at most once. With none free the loop ends and `slot_` stays -1, which
  // turns `release` into a no-op.
  for (int i = 0; i < kRemovalSlots; ++i) {
    RemovalSlot& slot = g_removal_slots[(start + i) % kRemovalSlots];
    int expected = kSlotFree;
    // Acquire pairs with the store in `release`, so the former holder's `capacity` and `path` are
    // visible here.
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire)) continue;
    char* buffer = slot.path.load(std::memory_order_relaxed);
    if (slot.capacity < path.size() + 1) {
      slot.capacity = path.size() + 1 < 256 ? 256 : path.size() + 1;
      buffer = new char[slot.capacity];
      slot.path.store(buffer, std::memory_order_relaxed);
    }
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = '\0';
    // Publishing comes last: whoever reads the live state with acquire order also sees the
    // finished path.
    slot.state.store(kSlotLive, std::memory_order_release);
    slot_ = (start + i) % kRemovalSlots;
    return;
  }
}

ExitRemoval& ExitRemoval::operator=(ExitRemoval&& other) noexcept {
  if (this != &other) {
    // The slot held so far must be given up first, or overwriting `slot_` would leave it live with
    // no owner.
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void ExitRemoval::release() noexcept {
  if (slot_ < 0) return;
  g_removal_slots[slot_].state.store(kSlotFree, std::memory_order_release);
  slot_ = -1;
}

void remove_exit_removals() noexcept {
  for (RemovalSlot& slot : g_removal_slots) {
    if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
    if (const char* path = slot.path.load(std::memory_order_relaxed)) ::unlink(path);
  }
}

}  // namespace kx
