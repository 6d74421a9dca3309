/*
 * Relays bytes between clients on a loopback port and the test server, with two pump threads for
 * each connection, one per direction. accept_loop makes a Link per client, connects it to the
 * server and starts both pumps. arm leaves a trigger under mutex_ for whichever client-side pump
 * meets it first, and that pump wakes wait_triggered through changed_. Blocked threads are
 * released by shutting sockets down; descriptors are closed only once no thread uses them.
 */
#include "support/fault_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace kx::testing_util {

// Shared by links_ and both pumps, so the descriptors close only when the last owner goes and no
// pump can read from a reused number.
struct FaultProxy::Link {
  int client = -1, server = -1;
  std::atomic<bool> mute{false};  // answers are no longer passed to the client
  FaultProxy::Rewrite from_client, from_server;
  ~Link() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  void cut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
};

namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // May take only part: if 10000 of 16384 bytes go, the next round sends 6384. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FaultProxy::FaultProxy(std::string host, std::uint16_t port) : host_(std::move(host)), server_port_(port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // On failure port_ stays 0 and no acceptor starts, hence the joinable check in the destructor.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  // Set before the shutdown, so that the woken accept_loop sees it and returns.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined first: afterwards nothing adds to links_ or threads_.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    for (auto& link : links_) link->cut();
  }
  changed_.notify_all();
  // Joined without mutex_, which a pump may still need to finish.
  for (std::thread& t : threads_) t.join();
}

void FaultProxy::arm(std::string trigger, Fault fault, std::chrono::milliseconds hold_for) {
  std::lock_guard lock(mutex_);
  trigger_ = std::move(trigger);
  fault_ = fault;
  hold_for_ = hold_for;
  armed_ = true;
  triggered_ = false;
}

void FaultProxy::rewrite(std::function<Rewrite()> client, std::function<Rewrite()> server) {
  std::lock_guard lock(mutex_);
  make_client_rewrite_ = std::move(client);
  make_server_rewrite_ = std::move(server);
}

bool FaultProxy::wait_triggered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return triggered_; });
}

void FaultProxy::accept_loop() {
  while (!stopping_) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = client;
    link->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_port_);
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(link->server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
    std::lock_guard lock(mutex_);
    // Runs under mutex_, so a maker must not call back into arm or rewrite.
    if (make_client_rewrite_) link->from_client = make_client_rewrite_();
    if (make_server_rewrite_) link->from_server = make_server_rewrite_();
    links_.push_back(link);
    threads_.emplace_back([this, link] { pump(link, true); });
    threads_.emplace_back([this, link] { pump(link, false); });
  }
}

// Waits `hold_for` (zero: without limit) while the client stays connected; false when
// the client went away or the proxy stops.
bool FaultProxy::hold_chunk(const std::shared_ptr<Link>& link, std::chrono::milliseconds hold_for) {
  const auto until = std::chrono::steady_clock::now() + hold_for;
  while (!stopping_) {
    // Waits in slices of at most 100 ms to notice stopping_: a 250 ms hold polls for 100, 100 and
    // about 50.
    int wait = 100;
    if (hold_for.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      wait = static_cast<int>(std::min<long long>(left.count(), 100));
    }
    pollfd fd{link->client, POLLRDHUP, 0};
    if (::poll(&fd, 1, wait) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
  }
  return false;
}

void FaultProxy::pump(std::shared_ptr<Link> link, bool from_client) {
  const int in = from_client ? link->client : link->server;
  const int out = from_client ? link->server : link->client;
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(in, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::string rewritten;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (const Rewrite& rewrite = from_client ? link->from_client : link->from_server) {
      rewritten = rewrite(chunk);
      chunk = rewritten;
    }
    if (from_client) {
      std::optional<Fault> fault;
      std::chrono::milliseconds hold_for{0};
      {
        std::lock_guard lock(mutex_);
        // Searches one chunk after its rewrite, so a trigger split over two reads is not met.
        if (armed_ && chunk.find(trigger_) != std::string_view::npos) {
          // Disarmed under the lock, so one arm hits one chunk even with several connections.
          armed_ = false;
          triggered_ = true;
          fault = fault_;
          hold_for = hold_for_;
        }
      }
      if (fault) {
        changed_.notify_all();
        if (*fault == Fault::drop_answer) {
          // The server reads the chunk and then the end of its input; whatever it
          // answers is read and thrown away.
          link->mute = true;
          send_all(out, chunk.data(), chunk.size());
          ::shutdown(link->server, SHUT_WR);
          ::shutdown(link->client, SHUT_RDWR);
          // Leaves without cut: the other pump goes on draining the server until it closes, then
          // cuts the link.
          return;
        }
        if (!hold_chunk(link, hold_for)) break;
      }
    } else if (link->mute) {
      continue;
    }
    if (!send_all(out, chunk.data(), chunk.size())) break;
  }
  link->cut();
}

}  // namespace kx::testing_util
