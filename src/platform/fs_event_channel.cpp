/*
 * Senders and the receiver meet in one mutex-guarded queue: a send appends under the lock and then
 * signals, and a receive waits on the same condition variable and moves the front item out.
 * Senders reach that state through a shared guard whose destructor marks the channel closed and
 * wakes the waiter. The receiver holds the state directly, not through the guard, so it does not
 * keep the channel open and can still drain the queue after the last sender has gone.
 */
#include "platform/fs_event_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kx {

struct FsEventChannelState {
  std::mutex mutex;
  // The `_any` form is the one whose waits accept a stop_token.
  std::condition_variable_any ready;
  std::deque<FsEvent> items;
  bool closed = false;
};

// Shared by every copy of one sender; its end is the end of all of them.
struct FsEventSenderGuard {
  std::shared_ptr<FsEventChannelState> state;
  ~FsEventSenderGuard() {
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
    }
    state->ready.notify_all();
  }
};

void FsEventSender::send(FsEvent event) const {
  if (!guard_) return;
  auto& state = *guard_->state;
  {
    std::lock_guard lock(state.mutex);
    state.items.push_back(std::move(event));
  }
  state.ready.notify_one();
}

namespace {

FsReceived take_front(FsEventChannelState& state) {
  FsReceived out{FsReceiveStatus::Item, std::move(state.items.front())};
  state.items.pop_front();
  return out;
}

}  // namespace

FsReceived FsEventReceiver::receive(std::stop_token stop) const {
  if (!state_) return {};
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, stop, [&] { return !state_->items.empty() || state_->closed; });
  // The queue is looked at before `closed` and before the stop, so an item already queued is
  // delivered even when a stop was requested.
  if (!state_->items.empty()) return take_front(*state_);
  if (state_->closed) return {};
  return {FsReceiveStatus::Stopped, std::nullopt};
}

FsReceived FsEventReceiver::receive_until(std::chrono::steady_clock::time_point deadline,
                                          std::stop_token stop) const {
  if (!state_) return {};
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_until(lock, stop, deadline, [&] { return !state_->items.empty() || state_->closed; });
  if (!state_->items.empty()) return take_front(*state_);
  if (state_->closed) return {};
  if (stop.stop_requested()) return {FsReceiveStatus::Stopped, std::nullopt};
  return {FsReceiveStatus::TimedOut, std::nullopt};
}

std::pair<FsEventSender, FsEventReceiver> fs_event_channel() {
  auto state = std::make_shared<FsEventChannelState>();
  FsEventSender sender;
  sender.guard_ = std::make_shared<FsEventSenderGuard>();
  sender.guard_->state = state;
  FsEventReceiver receiver;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace kx
