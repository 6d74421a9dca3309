// An unbounded first-in first-out channel of file-system events with any number
// of senders and one receiver. Sending never blocks and never fails (items sent
// after the receiver is gone are dropped). The channel closes when the last
// sender is gone: the receiver first gets the items still queued, then Closed.
//
// Thread safety: senders and the receiver may be used from different threads;
// one receiver must not be used by two threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/fs_event.hpp"

namespace kx {

struct FsEventChannelState;
struct FsEventSenderGuard;
class FsEventSender;
class FsEventReceiver;
std::pair<FsEventSender, FsEventReceiver> fs_event_channel();

class FsEventSender {
public:
  FsEventSender() = default;  // sends nowhere
  void send(FsEvent event) const;

private:
  friend std::pair<FsEventSender, FsEventReceiver> fs_event_channel();
  std::shared_ptr<FsEventSenderGuard> guard_;
};

enum class FsReceiveStatus : unsigned char { Item, Closed, TimedOut, Stopped };

struct FsReceived {
  FsReceiveStatus status = FsReceiveStatus::Closed;
  std::optional<FsEvent> event;  // set for Item
};

class FsEventReceiver {
public:
  FsEventReceiver() = default;  // reads Closed

  // Waits for the next item, the channel's close, or `stop`.
  FsReceived receive(std::stop_token stop = {}) const;
  // As `receive`, also giving up (TimedOut) once `deadline` has passed.
  FsReceived receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) const;

private:
  friend std::pair<FsEventSender, FsEventReceiver> fs_event_channel();
  std::shared_ptr<FsEventChannelState> state_;
};

std::pair<FsEventSender, FsEventReceiver> fs_event_channel();

}  // namespace kx
