/*
 * One screener thread polls all connections that still owe a header block, and a worker pool
 * serves those whose block is whole. A Connection is moved from one side to the other: from the
 * screener's `pending` list through dispatch() to a worker, then back through `returned` and a
 * byte on the wake pipe. The mutex covers this hand-over and the stop flags; `pending` needs no
 * lock because only the screener touches it. Shutting down sets the flag, wakes and joins the
 * screener, and then ends the pool.
 */
#include "studio/bridge_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "connect/http/tcp_listen.hpp"
#include "platform/free_memory.hpp"
#include "platform/process_info.hpp"

namespace kx {
// Named, since the listener's state holds its connections.
namespace bridge_listening {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
// How long a connection answered 431 is still drained, so that the answer is not
// lost to a reset caused by unread bytes.
constexpr auto kLinger = std::chrono::milliseconds(1000);
// When no descriptor is left for a new connection, accepting pauses this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string errno_text(int err) { return std::system_category().message(err); }

using Connection = HttpConnection;

}  // namespace bridge_listening

using namespace bridge_listening;

struct BridgeListener::State {
  ListenerOptions options;
  ServeRequest serve;
  // -1 means not opened. ~State closes what is open, so open() can return at any failing step
  // without its own cleanup.
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::uint16_t port = 0;
  std::thread screener;
  std::unique_ptr<httplib::ThreadPool> workers;

  std::mutex mutex;  // guards the fields below
  bool stopping = false;
  // Once this is set nobody collects `returned` any more, so a worker that finishes later closes
  // its connection itself.
  bool screener_done = false;
  std::vector<Connection> returned;  // served connections waiting for their next request
  // A descriptor must leave this set before it is closed, under the same lock. Otherwise its
  // number could be reused and stop() would shut down an unrelated socket.
  std::set<int> serving;             // sockets held by workers

  ~State() {
    for (int fd : {listen_fd, wake_read, wake_write})
      if (fd >= 0) ::close(fd);
  }

  void wake() const {
    const char byte = 0;
    // The result can be ignored: the pipe is non-blocking, and a write fails for lack of room only
    // when unread bytes are there to wake poll() anyway.
    [[maybe_unused]] const auto ignored = ::write(wake_write, &byte, 1);
  }

  static void close_connection(const Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
  }

  // Runs on a worker: one request, then back to screening or closed.
  void serve_connection(Connection c) {
    ++c.served;
    bool keep = false;
    {
      HttpConnectionStream stream(c, options.io_timeout);
      // `served` already counts this request, so with a limit of 100 the hundredth request is the
      // last.
      const bool last = c.served >= options.requests_per_connection;
      keep = serve(stream, last) && !last;
      stream.keep_unread();
    }
    allocator_request_done();
    std::lock_guard lock(mutex);
    serving.erase(c.fd);
    if (!keep || stopping || screener_done) {
      close_connection(c);
      return;
    }
    // Screening restarts at the front of the bytes that are left, so the screener finds a request
    // that is already there without waiting for poll().
    c.scanned = 0;
    c.lines = 0;
    c.deadline = Clock::now() + options.header_deadline;
    returned.push_back(std::move(c));
    // The screener may be asleep with a timeout worked out before this connection came back.
    wake();
  }

  void dispatch(Connection c) {
    {
      // Registered before it is queued, so stop() also reaches a connection still waiting for a
      // free worker.
      std::lock_guard lock(mutex);
      serving.insert(c.fd);
    }
    // The pool stores a std::function, which must be copyable; copies of the task share this one
    // Connection.
    auto shared = std::make_shared<Connection>(std::move(c));
    workers->enqueue([this, shared] { serve_connection(std::move(*shared)); });
  }

  void refuse_too_large(Connection& c) {
    // MSG_DONTWAIT keeps a peer that does not read from stalling the screener, and with it all
    // other waiting connections. Closing only the write side afterwards lets the peer's remaining
    // bytes still be read.
    [[maybe_unused]] const auto sent =
        ::send(c.fd, kHeaderTooLargeAnswer, std::strlen(kHeaderTooLargeAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    c.lingering = true;
    c.deadline = Clock::now() + kLinger;
  }

  // Reads what the peer sent; false when the connection is done with (closed or
  // handed to a worker).
  bool on_readable(Connection& c) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    // A wake-up without data is not an end: the connection stays and is polled again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      close_connection(c);
      return false;
    }
    // Bytes after a 431 are read and dropped. The connection ends when the peer closes or
    // `kLinger` runs out.
    if (c.lingering) return true;
    c.bytes.append(chunk, static_cast<std::size_t>(n));
    return on_bytes(c);
  }

  bool on_bytes(Connection& c) {
    switch (screen_header_block(c, {options.header_cap, options.header_lines})) {
      case HeaderBlock::Incomplete:
        return true;
      case HeaderBlock::TooLarge:
        refuse_too_large(c);
        return true;
      case HeaderBlock::Whole:
        // `c` is moved from after this, so false tells the caller to erase its list entry without
        // closing the socket, which now belongs to the worker.
        dispatch(std::move(c));
        return false;
    }
    return true;
  }

  void accept_new(std::list<Connection>& pending, Clock::time_point& accept_paused_until) {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + options.header_deadline;
        pending.push_back(std::move(c));
        continue;
      }
      // The peer gave up before it was accepted; others may still be queued.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the connection closest to its deadline makes room.
        auto oldest = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
          return a.deadline < b.deadline;
        });
        // After making room the function returns; the listening socket is still readable, so the
        // next poll round tries again. With nothing to evict, the pause stops poll() from
        // returning at once over and over.
        if (oldest != pending.end()) {
          close_connection(*oldest);
          pending.erase(oldest);
        } else {
          accept_paused_until = Clock::now() + kAcceptPause;
        }
      }
      return;
    }
  }

  void run_screener() {
    set_current_thread_name("kx-bridge-accept");
    std::list<Connection> pending;
    Clock::time_point accept_paused_until{};
    std::vector<pollfd> fds;
    // owners[i] belongs to fds[i + 2]. The iterators stay valid while other entries are erased,
    // because `pending` is a std::list.
    std::vector<std::list<Connection>::iterator> owners;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        for (Connection& c : returned) pending.push_back(std::move(c));
        returned.clear();
      }
      // Kept-alive connections may already hold their next request.
      for (auto it = pending.begin(); it != pending.end();) {
        if (!it->lingering && it->scanned < it->bytes.size() && !on_bytes(*it))
          it = pending.erase(it);
        else
          ++it;
      }
      const auto now = Clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->deadline <= now) {
          close_connection(*it);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      fds.clear();
      owners.clear();
      fds.push_back({wake_read, POLLIN, 0});
      const bool accepting = now >= accept_paused_until;
      // poll() skips a negative descriptor, so the slot stays in place during a pause and the
      // offset of 2 still holds.
      fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
      auto next = accepting ? Clock::time_point::max() : accept_paused_until;
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        fds.push_back({it->fd, POLLIN, 0});
        owners.push_back(it);
        next = std::min(next, it->deadline);
      }
      int timeout = -1;
      // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline. With
      // no deadline the timeout stays -1, which waits without limit.
      if (next != Clock::time_point::max())
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero())).count());
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) {
        char drain[64];
        while (::read(wake_read, drain, sizeof drain) > 0) {
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!on_readable(*owners[i - 2])) pending.erase(owners[i - 2]);
      }
      // Accepting comes last because it may evict an entry of `pending` that `owners` still points
      // to.
      if (fds[1].revents != 0) accept_new(pending, accept_paused_until);
    }
    // Setting the flag and closing `returned` under one lock leaves no gap: a worker either put
    // its connection there before, or sees the flag and closes it.
    std::lock_guard lock(mutex);
    screener_done = true;
    for (const Connection& c : pending) close_connection(c);
    for (const Connection& c : returned) close_connection(c);
    returned.clear();
  }
};

std::expected<std::unique_ptr<BridgeListener>, std::string> BridgeListener::open(ListenerOptions options) {
  auto state = std::make_unique<State>();
  state->options = options;
  const auto failed = [&](const char* step, const std::string& reason) {
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {} failed: {}", options.port, step, reason));
  };
  auto listening = listen_tcp("127.0.0.1", options.port);
  if (!listening) return failed(listening.error().step, listening.error().reason);
  state->listen_fd = listening->fd;
  state->port = listening->port;
  int wake[2];
  // Both ends are non-blocking, so wake() cannot stall and the screener's drain loop ends once the
  // pipe is empty.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe", errno_text(errno));
  state->wake_read = wake[0];
  state->wake_write = wake[1];
  return std::unique_ptr<BridgeListener>(new BridgeListener(std::move(state)));
}

void BridgeListener::start(ServeRequest serve) {
  state_->serve = std::move(serve);
  state_->workers = std::make_unique<httplib::ThreadPool>(state_->options.workers);
  State* s = state_.get();
  // Started last, so the thread sees `serve` and `workers` already set. The raw pointer holds
  // because stop() joins the thread before the State is destroyed.
  state_->screener = std::thread([s] { s->run_screener(); });
}

BridgeListener::BridgeListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

BridgeListener::~BridgeListener() {
  stop();
}

std::uint16_t BridgeListener::port() const {
  return state_->port;
}

int BridgeListener::socket() const {
  return state_->listen_fd;
}

void BridgeListener::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    // Requests being read end at their next read; an answer being written is
    // finished (an event stream is ended by its hub), so a request that stops the
    // program still gets its reply.
    for (int fd : state_->serving) ::shutdown(fd, SHUT_RD);
  }
  state_->wake();
  // Not joinable when start() was never called. The screener must end before the pool, since it is
  // the one that queues tasks.
  if (state_->screener.joinable()) state_->screener.join();
  if (state_->workers) state_->workers->shutdown();
}

}  // namespace kx
