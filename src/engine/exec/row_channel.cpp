#include "engine/exec/row_channel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>

#include "engine/exec/stop_wait.hpp"

namespace kx {

// One lease over a channel: `inner` is the single sender count that all leased
// copies share. `parent` is the lease of the sender that was leased, if any.
struct SenderLeaseState {
  std::atomic<bool> revoked{false};
  std::mutex mutex;
  RowSender inner;
  std::weak_ptr<SenderLeaseState> parent;

  bool is_revoked() const {
    if (revoked.load(std::memory_order_acquire)) return true;
    auto up = parent.lock();
    return up && up->is_revoked();
  }
};

// Woken whenever a watched channel may have become ready for its receiver.
struct ReadyWatcher {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;

  void poke() {
    {
      std::lock_guard lock(mutex);
      ++generation;
    }
    changed.notify_all();
  }
};

// Shared state of one channel. `granted` counts slots handed to reservations
// whose rows are not placed yet; free slots are capacity - queued - granted.
class RowChannelState {
public:
  struct Reservation {
    std::size_t wanted = 0;
    std::size_t granted = 0;
  };

  RowChannelState(std::size_t capacity, bool discard) : capacity(std::max<std::size_t>(capacity, 1)), discard(discard) {}

  // Gives free slots to the head reservation only; true when one was completed.
  bool distribute() {
    bool completed = false;
    while (!waiting.empty()) {
      Reservation* head = waiting.front();
      std::size_t free = capacity - queued - granted;
      if (free == 0) break;
      std::size_t give = std::min(free, head->wanted - head->granted);
      head->granted += give;
      granted += give;
      if (head->granted < head->wanted) break;
      waiting.pop_front();
      completed = true;
    }
    return completed;
  }

  // Places `count` rows of `rows` from position `first` after reserving their
  // slots. A send of the whole list queues the list itself, without moving rows.
  SendStatus send_chunk(std::vector<Row>& rows, std::size_t first, std::size_t count, std::stop_token& stop,
                        const SenderLeaseState* lease) {
    StopWake on_stop(mutex, to_senders);
    std::unique_lock lock(mutex);
    auto revoked = [lease] { return lease && lease->is_revoked(); };
    if (!receiver_alive || revoked()) return SendStatus::Closed;
    Reservation r{count, 0};
    waiting.push_back(&r);
    if (distribute() && senders_waiting > 0) to_senders.notify_all();
    if (r.granted < r.wanted) {
      ++senders_waiting;
      wait_unless_stopped(to_senders, lock, on_stop, stop,
                          [&] { return r.granted == r.wanted || !receiver_alive || revoked(); });
      --senders_waiting;
    }
    bool closed = !receiver_alive || revoked();
    if (closed || r.granted < r.wanted) {
      auto it = std::find(waiting.begin(), waiting.end(), &r);
      if (it != waiting.end()) waiting.erase(it);
      granted -= r.granted;
      if (distribute()) to_senders.notify_all();
      return closed ? SendStatus::Closed : SendStatus::Cancelled;
    }
    granted -= count;
    if (first == 0 && count == rows.size()) {
      chunks.push_back(std::move(rows));
    } else {
      auto from = rows.begin() + static_cast<std::ptrdiff_t>(first);
      chunks.emplace_back(std::make_move_iterator(from), std::make_move_iterator(from + static_cast<std::ptrdiff_t>(count)));
    }
    queued += count;
    const bool wake = receivers_waiting > 0;
    std::shared_ptr<ReadyWatcher> watch = watcher;
    lock.unlock();
    if (wake) to_receiver.notify_one();
    if (watch) watch->poke();
    return SendStatus::Sent;
  }

  // Waits until a row is queued, no sender is left or the receiver is closed.
  void wait_for_rows(std::unique_lock<std::mutex>& lock, StopWake& on_stop, std::stop_token& stop) {
    auto ready = [&] { return queued > 0 || senders == 0 || receiver_closed; };
    if (ready()) return;
    ++receivers_waiting;
    wait_unless_stopped(to_receiver, lock, on_stop, stop, ready);
    --receivers_waiting;
  }

  void wait_for_rows_until(std::unique_lock<std::mutex>& lock, StopWake& on_stop, std::stop_token& stop,
                           std::chrono::steady_clock::time_point deadline) {
    auto ready = [&] { return queued > 0 || senders == 0 || receiver_closed; };
    if (ready()) return;
    ++receivers_waiting;
    wait_until_unless_stopped(to_receiver, lock, on_stop, stop, deadline, ready);
    --receivers_waiting;
  }

  // Moves the next queued row out; the lock is held and a row is queued.
  Row pop_one() {
    std::vector<Row>& front = chunks.front();
    Row row = std::move(front[head++]);
    --queued;
    if (head == front.size()) {
      chunks.pop_front();
      head = 0;
    }
    return row;
  }

  // Appends up to `max` queued rows to `out`; a whole list goes to an empty `out`
  // by handing over its storage. The lock is held.
  std::size_t pop_many(std::vector<Row>& out, std::size_t max) {
    std::size_t n = 0;
    while (n < max && queued > 0) {
      std::vector<Row>& front = chunks.front();
      const std::size_t size = front.size();
      const std::size_t take = std::min(size - head, max - n);
      if (head == 0 && take == size && out.empty()) {
        out.swap(front);
      } else {
        // Room for every row this call takes, grown geometrically: a caller appending a
        // whole input to one list must not copy it again for every batch.
        if (out.capacity() - out.size() < take) {
          out.reserve(std::max(out.size() + std::min(queued, max - n), out.capacity() * 2));
        }
        auto from = front.begin() + static_cast<std::ptrdiff_t>(head);
        out.insert(out.end(), std::make_move_iterator(from),
                   std::make_move_iterator(from + static_cast<std::ptrdiff_t>(take)));
      }
      head += take;
      n += take;
      queued -= take;
      if (head == size) {
        chunks.pop_front();
        head = 0;
      }
    }
    return n;
  }

  std::mutex mutex;
  std::condition_variable to_receiver;  // rows placed, last sender gone
  std::condition_variable to_senders;   // reservation completed, receiver gone
  std::deque<std::vector<Row>> chunks;  // queued rows in sent lists; the front one from `head`
  std::size_t head = 0;
  std::size_t queued = 0;  // rows in `chunks` not yet received
  std::deque<Reservation*> waiting;
  std::size_t capacity;
  std::size_t granted = 0;
  std::size_t senders = 0;
  // Threads blocked in a wait, so that a notification is only made when one can be heard.
  std::size_t senders_waiting = 0;
  std::size_t receivers_waiting = 0;
  bool receiver_alive = true;
  bool receiver_closed = false;  // closed from outside: receives report end of stream
  const bool discard;
  std::shared_ptr<ReadyWatcher> watcher;  // set while the receiver waits on several channels
};

namespace {

void add_sender(RowChannelState* s) {
  std::lock_guard lock(s->mutex);
  ++s->senders;
}

}  // namespace

RowSender::RowSender(std::shared_ptr<RowChannelState> state) : state_(std::move(state)) {
  if (state_) add_sender(state_.get());
}

RowSender::RowSender(const RowSender& other) : state_(other.state_), lease_(other.lease_) {
  if (state_ && !lease_) add_sender(state_.get());
}

RowSender& RowSender::operator=(const RowSender& other) {
  if (this != &other) {
    RowSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RowSender& RowSender::operator=(RowSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    lease_ = std::move(other.lease_);
  }
  return *this;
}

RowSender::~RowSender() { release(); }

void RowSender::release() {
  if (lease_) {  // the lease holds the count; its last copy gives it back
    lease_.reset();
    state_.reset();
    return;
  }
  if (!state_) return;
  bool last;
  std::shared_ptr<ReadyWatcher> watch;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
    if (last) watch = state_->watcher;
  }
  if (last) state_->to_receiver.notify_all();
  if (watch) watch->poke();
  state_.reset();
}

std::size_t RowSender::capacity() const { return state_ ? state_->capacity : 0; }

bool RowSender::is_closed() const {
  if (!state_) return true;
  if (lease_ && lease_->is_revoked()) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

SendStatus RowSender::send(Row row, std::stop_token stop) const {
  std::vector<Row> one;
  one.push_back(std::move(row));
  return send_rows(*this, std::move(one), std::move(stop));
}

std::size_t RowSender::pending_reservations() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

RowReceiver& RowReceiver::operator=(RowReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

RowReceiver::~RowReceiver() { release(); }

void RowReceiver::release() {
  if (!state_) return;
  std::deque<std::vector<Row>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->chunks);
    state_->head = 0;
    state_->queued = 0;
  }
  state_->to_senders.notify_all();
  state_.reset();
}

std::optional<Row> RowReceiver::recv(std::stop_token stop) {
  if (!state_) return std::nullopt;
  RowChannelState& s = *state_;
  StopWake on_stop(s.mutex, s.to_receiver);
  std::unique_lock lock(s.mutex);
  s.wait_for_rows(lock, on_stop, stop);
  if (s.queued == 0) return std::nullopt;
  Row row = s.pop_one();
  bool wake = s.distribute() && s.senders_waiting > 0;
  lock.unlock();
  if (wake) s.to_senders.notify_all();
  return row;
}

namespace {

// Waits with `wait` (called with the lock held), then moves up to `max` queued rows out.
template <class Wait>
std::size_t take_rows(RowChannelState& s, std::vector<Row>& out, std::size_t max, Wait&& wait) {
  StopWake on_stop(s.mutex, s.to_receiver);
  std::unique_lock lock(s.mutex);
  wait(lock, on_stop);
  std::size_t n = s.pop_many(out, max);
  bool wake = n > 0 && s.distribute() && s.senders_waiting > 0;
  lock.unlock();
  if (wake) s.to_senders.notify_all();
  return n;
}

}  // namespace

std::size_t RowReceiver::recv_many(std::vector<Row>& out, std::size_t max, std::stop_token stop) {
  if (!state_ || max == 0) return 0;
  RowChannelState& s = *state_;
  return take_rows(s, out, max, [&](std::unique_lock<std::mutex>& lock, StopWake& on_stop) {
    s.wait_for_rows(lock, on_stop, stop);
  });
}

std::size_t RowReceiver::recv_many_until(std::vector<Row>& out, std::size_t max,
                                         std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  if (!state_ || max == 0) return 0;
  RowChannelState& s = *state_;
  return take_rows(s, out, max, [&](std::unique_lock<std::mutex>& lock, StopWake& on_stop) {
    s.wait_for_rows_until(lock, on_stop, stop, deadline);
  });
}

std::optional<Row> RowReceiver::try_recv() {
  if (!state_) return std::nullopt;
  RowChannelState& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.queued == 0) return std::nullopt;
  Row row = s.pop_one();
  bool wake = s.distribute() && s.senders_waiting > 0;
  lock.unlock();
  if (wake) s.to_senders.notify_all();
  return row;
}

bool RowReceiver::at_end() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->queued == 0 && (state_->senders == 0 || state_->receiver_closed);
}

bool input_cut_off(const RowReceiver& input, const std::stop_token& stop) {
  return stop.stop_requested() || !input.at_end();
}

std::size_t RowReceiver::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->queued;
}

std::pair<RowSender, SenderLease> lease_sender(RowSender sender) {
  if (!sender.state_) return {std::move(sender), SenderLease()};
  auto lease = std::make_shared<SenderLeaseState>();
  lease->parent = sender.lease_;
  RowSender leased;
  leased.state_ = sender.state_;
  leased.lease_ = lease;
  lease->inner = std::move(sender);
  SenderLease handle;
  handle.state_ = lease;
  return {std::move(leased), std::move(handle)};
}

void SenderLease::revoke() const {
  auto lease = state_.lock();
  if (!lease) return;
  RowSender taken;
  {
    std::lock_guard lock(lease->mutex);
    if (lease->revoked.load()) return;
    taken = std::move(lease->inner);
  }
  if (RowChannelState* s = taken.state()) {
    {
      std::lock_guard lock(s->mutex);  // blocked senders see the flag when woken
      lease->revoked.store(true, std::memory_order_release);
    }
    s->to_senders.notify_all();
  } else {
    lease->revoked.store(true, std::memory_order_release);
  }
  // `taken` gives the lease's sender count back here.
}

void ReceiverCloseHandle::close() const {
  auto s = state_.lock();
  if (!s) return;
  std::deque<std::vector<Row>> dropped;
  std::shared_ptr<ReadyWatcher> watch;
  {
    std::lock_guard lock(s->mutex);
    s->receiver_alive = false;
    s->receiver_closed = true;
    dropped.swap(s->chunks);
    s->head = 0;
    s->queued = 0;
    watch = s->watcher;
  }
  s->to_senders.notify_all();
  s->to_receiver.notify_all();
  if (watch) watch->poke();
}

std::optional<std::size_t> wait_any_ready(std::span<RowReceiver* const> receivers, std::stop_token stop) {
  if (receivers.empty()) return std::nullopt;
  auto watch = std::make_shared<ReadyWatcher>();
  auto attach = [&](const std::shared_ptr<ReadyWatcher>& w) {
    for (RowReceiver* r : receivers) {
      if (!r->state_) continue;
      std::lock_guard lock(r->state_->mutex);
      r->state_->watcher = w;
    }
  };
  attach(watch);
  std::optional<std::size_t> ready;
  while (!ready && !stop.stop_requested()) {
    std::uint64_t seen;
    {
      std::lock_guard lock(watch->mutex);
      seen = watch->generation;
    }
    for (std::size_t i = 0; i < receivers.size() && !ready; ++i) {
      if (receivers[i]->queued() > 0 || receivers[i]->at_end()) ready = i;
    }
    if (ready) break;
    StopWake on_stop(watch->mutex, watch->changed);
    std::unique_lock lock(watch->mutex);
    wait_unless_stopped(watch->changed, lock, on_stop, stop, [&] { return watch->generation != seen; });
  }
  attach(nullptr);
  return ready;
}

std::pair<RowSender, RowReceiver> row_channel(std::size_t capacity) {
  auto state = std::make_shared<RowChannelState>(capacity, false);
  return {RowSender(state), RowReceiver(state)};
}

SendStatus send_rows(const RowSender& sender, std::vector<Row> rows, std::stop_token stop) {
  if (rows.empty()) return SendStatus::Sent;
  RowChannelState* s = sender.state();
  if (!s) return SendStatus::Closed;
  if (s->discard) {  // accepted and dropped with `rows`
    const SenderLeaseState* lease = sender.lease();
    return lease && lease->is_revoked() ? SendStatus::Closed : SendStatus::Sent;
  }
  std::size_t done = 0;
  while (done < rows.size()) {
    std::size_t n = std::min(s->capacity, rows.size() - done);
    SendStatus status = s->send_chunk(rows, done, n, stop, sender.lease());
    if (status != SendStatus::Sent) return status;
    done += n;
  }
  return SendStatus::Sent;
}

RowSender discard_output() { return RowSender(std::make_shared<RowChannelState>(kRowChannelCapacity, true)); }

RowReceiver closed_input() {
  auto [sender, receiver] = row_channel(1);
  (void)sender;  // dropped here: the receiver sees end of stream
  return std::move(receiver);
}

}  // namespace kx
