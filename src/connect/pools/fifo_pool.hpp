// A connection pool that serves waiting callers first come, first served: at most `max`
// connections, an idle one pinged before it is handed out, idle connections closed after
// `idle` and none kept beyond `lifetime`, acquire bounded by a deadline and the caller's
// stop token. `close` stops lending and waits until every lent connection has come back.
//
// Thread safety: every member may be called from any thread. A `Lease` belongs to one
// thread at a time and gives its connection back when destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/resource_pools.hpp"

namespace kx {

struct FifoPoolSettings {
  std::uint32_t max_connections = 5;
  std::chrono::seconds acquire_timeout{30};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  std::string closed_message = "connection pool closed";
};

template <class Conn>
class FifoPool : public ResourcePool, public std::enable_shared_from_this<FifoPool<Conn>> {
public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<std::expected<std::unique_ptr<Conn>, std::string>()>;
  using Pinger = std::function<bool(Conn&)>;

  class Lease {
  public:
    Lease() = default;
    Lease(std::shared_ptr<FifoPool> pool, std::unique_ptr<Conn> conn, Clock::time_point born)
        : pool_(std::move(pool)), conn_(std::move(conn)), born_(born) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept {
      give_back();
      pool_ = std::move(o.pool_);
      conn_ = std::move(o.conn_);
      born_ = o.born_;
      broken_ = o.broken_;
      return *this;
    }
    ~Lease() { give_back(); }
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }
    // The connection is closed instead of being pooled again.
    void discard() { broken_ = true; }

  private:
    void give_back() {
      if (pool_ && conn_) pool_->release(std::move(conn_), born_, broken_);
      pool_.reset();
    }
    std::shared_ptr<FifoPool> pool_;
    std::unique_ptr<Conn> conn_;
    Clock::time_point born_{};
    bool broken_ = false;
  };

  FifoPool(FifoPoolSettings settings, Opener open, Pinger ping)
      : settings_(settings), open_(std::move(open)), ping_(std::move(ping)) {
    if (settings_.max_connections == 0) settings_.max_connections = 1;
    if (settings_.acquire_timeout.count() < 1) settings_.acquire_timeout = std::chrono::seconds(1);
  }

  const FifoPoolSettings& settings() const { return settings_; }

  // An idle connection given back less than `unpinged` ago is handed out without its ping:
  // for a caller that sends its statements on a pinged connection after a failure.
  std::expected<Lease, std::string> acquire(std::stop_token stop = {}, Clock::duration unpinged = {}) {
    const auto deadline = Clock::now() + settings_.acquire_timeout;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto leave = [&] {
      std::erase(waiting_, ticket);
      cv_.notify_all();
    };
    while (true) {
      if (closed_) {
        leave();
        return std::unexpected(settings_.closed_message);
      }
      if (stop.stop_requested()) {
        leave();
        return std::unexpected("stopped while waiting for a connection");
      }
      if (waiting_.front() == ticket && (!idle_.empty() || open_count_ < settings_.max_connections)) break;
      if (Clock::now() >= deadline) {
        leave();
        return std::unexpected(fmt::format("timed out after {} s waiting for a connection",
                                           settings_.acquire_timeout.count()));
      }
      cv_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    waiting_.pop_front();
    cv_.notify_all();
    return lend(lock, unpinged);
  }

  // A connection only when one is free now for a caller that would not wait (no caller
  // waiting, one idle or room to open one); none otherwise or when it cannot be had.
  std::optional<Lease> try_acquire(Clock::duration unpinged = {}) {
    std::unique_lock lock(mutex_);
    if (closed_ || !waiting_.empty() || (idle_.empty() && open_count_ >= settings_.max_connections))
      return std::nullopt;
    auto lease = lend(lock, unpinged);
    if (!lease) return std::nullopt;
    return std::move(*lease);
  }

  void close() override {
    std::vector<Idle> doomed;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      doomed.swap(idle_);
    }
    const auto count = static_cast<std::uint32_t>(doomed.size());
    doomed.clear();
    std::unique_lock lock(mutex_);
    open_count_ -= count;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_count_ == 0; });
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::uint32_t open_connections() const {
    std::lock_guard lock(mutex_);
    return open_count_;
  }

private:
  // Lends the connection a caller was granted (`lock` held): an idle one, pinged unless it
  // came back less than `unpinged` ago, else a new one.
  std::expected<Lease, std::string> lend(std::unique_lock<std::mutex>& lock, Clock::duration unpinged) {
    // Closed under the lock: releasing it here would let another caller take the slot
    // this one was granted.
    take_stale(Clock::now());
    while (!idle_.empty()) {
      Idle item = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      bool alive = Clock::now() - item.since < unpinged || ping_(*item.conn);
      if (alive) return Lease(this->shared_from_this(), std::move(item.conn), item.born);
      item.conn.reset();
      lock.lock();
      --open_count_;
    }
    ++open_count_;
    lock.unlock();
    auto conn = open_();
    if (!conn) {
      std::lock_guard relock(mutex_);
      --open_count_;
      cv_.notify_all();
      return std::unexpected(conn.error());
    }
    return Lease(this->shared_from_this(), std::move(*conn), Clock::now());
  }

  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point born;
    Clock::time_point since;
  };

  // Idle connections past the idle time-out or their lifetime, taken off the stack.
  std::vector<Idle> take_stale(Clock::time_point now) {
    std::vector<Idle> stale;
    std::erase_if(idle_, [&](Idle& i) {
      bool old = now - i.since >= settings_.idle_timeout || now - i.born >= settings_.max_lifetime;
      if (old) {
        --open_count_;
        stale.push_back(std::move(i));
      }
      return old;
    });
    return stale;
  }

  void release(std::unique_ptr<Conn> conn, Clock::time_point born, bool broken) {
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    if (broken || closed_ || now - born >= settings_.max_lifetime) {
      lock.unlock();
      conn.reset();
      std::lock_guard relock(mutex_);
      --open_count_;
      cv_.notify_all();
      return;
    }
    idle_.push_back({std::move(conn), born, now});
    cv_.notify_all();
  }

  FifoPoolSettings settings_;
  Opener open_;
  Pinger ping_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  std::vector<Idle> idle_;  // most recently returned at the back
  std::uint32_t open_count_ = 0;
  bool closed_ = false;
};

}  // namespace kx
