// Row channels: bounded first-in first-out queues of rows between node tasks, with
// any number of sending ends (`RowSender`, copyable) and one receiving end
// (`RowReceiver`, move-only). Rows are moved in and out, never copied. A list of
// rows sent whole is queued as that list, and a receive of many rows into an empty
// list takes such a queued list over whole, so batches cross with one lock each.
//
// Sends reserve slots first come, first served: a request for n slots collects
// slots as the receiver frees them and later requests wait behind it, so a sender
// of large chunks is never starved by senders of single rows. When every sender is
// gone the receiver gets the queued rows and then end of stream; when the receiver
// is gone every send fails and queued rows are dropped. Blocking calls take a
// std::stop_token and return as soon as a stop is requested.
//
// Forced closing (for a node task that is given up while its thread may still run):
// a sender can be wrapped in a lease whose copies all share one sender count;
// revoking the lease releases that count at once and makes every further send of
// those copies report Closed. A receiver's close handle marks the receiver gone
// from any thread and wakes a receive blocked on it, which then reports end of stream.
//
// Thread safety: every operation may be called from any thread; one lock per channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

inline constexpr std::size_t kRowChannelCapacity = 1000;

enum class SendStatus : unsigned char { Sent, Closed, Cancelled };

class RowChannelState;
struct SenderLeaseState;
class SenderLease;

class RowSender {
public:
  RowSender() = default;  // not connected: every send reports Closed
  RowSender(const RowSender& other);
  RowSender& operator=(const RowSender& other);
  RowSender(RowSender&& other) noexcept = default;
  RowSender& operator=(RowSender&& other) noexcept;
  ~RowSender();

  std::size_t capacity() const;
  // True once the receiver is gone (or for an unconnected sender).
  bool is_closed() const;
  SendStatus send(Row row, std::stop_token stop = {}) const;
  // Reservations waiting for slots (diagnostics and tests).
  std::size_t pending_reservations() const;

  // Internal: takes one sender count of `state`.
  explicit RowSender(std::shared_ptr<RowChannelState> state);
  RowChannelState* state() const { return state_.get(); }
  // Internal: the lease this sender sends under; null when not leased.
  const SenderLeaseState* lease() const { return lease_.get(); }

private:
  friend std::pair<RowSender, SenderLease> lease_sender(RowSender sender);
  void release();
  std::shared_ptr<RowChannelState> state_;
  // Set for a leased sender: the lease holds the one sender count of all its copies.
  std::shared_ptr<SenderLeaseState> lease_;
};

// The revoking side of a lease; does not keep the lease's sender count alive.
class SenderLease {
public:
  SenderLease() = default;
  // Releases the lease's sender count now; later sends of its copies report Closed
  // and sends blocked waiting for room return Closed.
  void revoke() const;

private:
  friend std::pair<RowSender, SenderLease> lease_sender(RowSender sender);
  std::weak_ptr<SenderLeaseState> state_;
};

// A sender sharing `sender`'s channel under a new lease, and that lease. An
// unconnected sender gives an unconnected sender and a lease that does nothing.
std::pair<RowSender, SenderLease> lease_sender(RowSender sender);

// Closes a receiver from outside; does not keep the channel alive.
class ReceiverCloseHandle {
public:
  ReceiverCloseHandle() = default;
  explicit ReceiverCloseHandle(std::weak_ptr<RowChannelState> state) : state_(std::move(state)) {}
  // The receiver counts as gone: queued rows are dropped, senders fail, and its
  // receives (also one blocked now) report end of stream.
  void close() const;

private:
  std::weak_ptr<RowChannelState> state_;
};

class RowReceiver {
public:
  RowReceiver() = default;  // not connected: at end of stream
  RowReceiver(const RowReceiver&) = delete;
  RowReceiver& operator=(const RowReceiver&) = delete;
  RowReceiver(RowReceiver&& other) noexcept = default;
  RowReceiver& operator=(RowReceiver&& other) noexcept;
  ~RowReceiver();

  // The next row; none at end of stream or when `stop` is requested first.
  std::optional<Row> recv(std::stop_token stop = {});
  // Waits for at least one row, then appends up to `max` queued rows to `out`;
  // returns how many (0 at end of stream or on a stop request).
  std::size_t recv_many(std::vector<Row>& out, std::size_t max, std::stop_token stop = {});
  // As recv_many, but waits no later than `deadline`; 0 and not at_end(): the deadline
  // passed first. Rows already queued are taken even when the deadline has passed.
  std::size_t recv_many_until(std::vector<Row>& out, std::size_t max, std::chrono::steady_clock::time_point deadline,
                              std::stop_token stop = {});
  // A queued row without waiting.
  std::optional<Row> try_recv();
  // No sender left and nothing queued.
  bool at_end() const;
  std::size_t queued() const;
  ReceiverCloseHandle close_handle() const { return ReceiverCloseHandle(state_); }

  // Internal: the receiving end of `state`.
  explicit RowReceiver(std::shared_ptr<RowChannelState> state) : state_(std::move(state)) {}

private:
  friend std::optional<std::size_t> wait_any_ready(std::span<RowReceiver* const> receivers, std::stop_token stop);
  void release();
  std::shared_ptr<RowChannelState> state_;
};

// Waits until one of `receivers` has a row queued or is at its end, and gives the
// first such position; none when the list is empty or `stop` is requested first.
// Takes no row. One waiter per receiver at a time.
std::optional<std::size_t> wait_any_ready(std::span<RowReceiver* const> receivers, std::stop_token stop = {});

// Asked once a receive from `input` gave nothing: true when the input was cut off
// (`stop` requested, or senders still there) rather than ended by every sender. A
// node must not take a cut-off input as complete.
bool input_cut_off(const RowReceiver& input, const std::stop_token& stop);

// A new channel holding at most `capacity` rows (at least 1).
std::pair<RowSender, RowReceiver> row_channel(std::size_t capacity = kRowChannelCapacity);

// Sends the rows in order, in chunks of at most the channel's capacity, one
// reservation per chunk. An empty list succeeds at once. On Closed or Cancelled the
// rows not yet sent are dropped; rows already placed stay queued.
SendStatus send_rows(const RowSender& sender, std::vector<Row> rows, std::stop_token stop = {});

// A sender whose rows are accepted and dropped at once (capacity 1000).
RowSender discard_output();
// A receiver at end of stream from the first receive.
RowReceiver closed_input();

}  // namespace kx
