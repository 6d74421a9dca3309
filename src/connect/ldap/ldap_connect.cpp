#include "connect/ldap/ldap_connect.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <ldap.h>

#include "connect/tls/tls_trust.hpp"

namespace kx {
namespace {

std::string diagnostic(LDAP* ld) {
  char* msg = nullptr;
  if (ld == nullptr || ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) != LDAP_OPT_SUCCESS || msg == nullptr)
    return {};
  std::string out = msg;
  ldap_memfree(msg);
  return out;
}

std::string global_text_option(int option) {
  char* value = nullptr;
  if (ldap_get_option(nullptr, option, &value) != LDAP_OPT_SUCCESS || value == nullptr) return {};
  std::string out = value;
  ldap_memfree(value);
  return out;
}

struct LdapTrust {
  std::string ca_file, ca_dir;
};

// What a handle's own TLS context trusts. A new handle does not inherit the CA settings
// that libldap read from ldap.conf, so they are copied: TLS_CACERT and TLS_CACERTDIR, or
// OpenSSL's bundle when ldap.conf names neither.
LdapTrust ldap_trust() {
  if (std::string ca = tls_ca_file_override(); !ca.empty()) return {std::move(ca), {}};
  LdapTrust trust{global_text_option(LDAP_OPT_X_TLS_CACERTFILE),
                  global_text_option(LDAP_OPT_X_TLS_CACERTDIR)};
  if (trust.ca_file.empty() && trust.ca_dir.empty()) trust.ca_file = tls_system_ca_file();
  return trust;
}

std::unexpected<LdapConnectError> failure(std::string text, std::optional<int> bind_result = std::nullopt) {
  return std::unexpected(LdapConnectError{std::move(text), bind_result});
}

// Ends the blocking steps of opening a connection (TCP, the TLS handshake, StartTLS,
// the bind) when the time limit passes or a stop is requested: a watcher shuts the
// connection's socket down, so that libldap's call returns with an error at once.
// The socket is learnt from the connection callback, which runs on the connecting
// thread while the cutoff is active there.
class ConnectCutoff {
 public:
  enum class Ending : unsigned char { none, timed_out, stopped };

  ConnectCutoff(std::chrono::seconds limit, std::stop_token stop) : deadline_(Clock::now() + limit) {
    active_ = this;
    watcher_ = std::thread([this, stop = std::move(stop)] { watch(stop); });
  }
  ~ConnectCutoff() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    active_ = nullptr;
  }
  ConnectCutoff(const ConnectCutoff&) = delete;
  ConnectCutoff& operator=(const ConnectCutoff&) = delete;

  // Hooks the callback into the handle (before it connects).
  static void attach(LDAP* ld) { ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &callbacks_); }

  Ending ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static int on_add(LDAP*, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb*) {
    ber_socket_t fd = -1;
    if (active_ != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1) active_->socket_opened(fd);
    return 0;
  }
  static void on_del(LDAP*, Sockbuf* sb, ldap_conncb*) {
    ber_socket_t fd = -1;
    if (active_ != nullptr && sb != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1)
      active_->socket_closing(fd);
  }

  void socket_opened(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    if (ending_ != Ending::none) ::shutdown(fd_, SHUT_RDWR);
  }
  void socket_closing(int fd) {
    std::lock_guard lock(mutex_);
    if (fd == fd_) fd_ = -1;
  }

  void watch(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, stop, deadline_, [this] { return done_; })) return;
    ending_ = stop.stop_requested() ? Ending::stopped : Ending::timed_out;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  static thread_local ConnectCutoff* active_;
  static ldap_conncb callbacks_;
  const Clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool done_ = false;
  Ending ending_ = Ending::none;
  int fd_ = -1;
  std::thread watcher_;
};

thread_local ConnectCutoff* ConnectCutoff::active_ = nullptr;
ldap_conncb ConnectCutoff::callbacks_{&ConnectCutoff::on_add, &ConnectCutoff::on_del, nullptr};

}  // namespace

void LdapUnbind::operator()(LDAP* ld) const {
  // Closes the socket without sending an unbind request.
  ldap_destroy(ld);
}

std::string ldap_url(const LdapConnection& c) {
  const bool v6 = c.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", c.tls_mode == "ldaps" ? "ldaps" : "ldap", v6 ? "[" : "", c.host, v6 ? "]" : "",
                     c.port);
}

std::string ldap_code_text(int code, std::string_view diagnostic) {
  std::string text = fmt::format("{} ({})", ldap_err2string(code), code);
  if (!diagnostic.empty()) fmt::format_to(std::back_inserter(text), "; {}", diagnostic);
  return text;
}

std::string ldap_result_text(LDAP* ld, int code) { return ldap_code_text(code, diagnostic(ld)); }

bool ldap_tls_mode_known(std::string_view mode) {
  return mode == "ldaps" || mode == "starttls" || mode == "none" || mode == "plain";
}

std::expected<LdapHandle, LdapConnectError> ldap_connect(const LdapConnection& c, std::stop_token stop) {
  const bool starttls = c.tls_mode == "starttls";
  if (!ldap_tls_mode_known(c.tls_mode))
    return failure(fmt::format("unknown tlsMode '{}'", c.tls_mode));
  const std::string url = ldap_url(c);
  const auto limit_sec = std::max<std::uint64_t>(c.connect_timeout_sec, 1);
  const ConnectCutoff cutoff(std::chrono::seconds(std::min<std::uint64_t>(limit_sec, 86400)), std::move(stop));
  // The client's reason, or the cutoff's when it ended the step.
  auto reason = [&](LDAP* ld, int rc) {
    switch (cutoff.ending()) {
      case ConnectCutoff::Ending::timed_out:
        return ldap_code_text(LDAP_TIMEOUT, fmt::format("no answer within {} s", limit_sec));
      case ConnectCutoff::Ending::stopped: return std::string("stopped");
      case ConnectCutoff::Ending::none: break;
    }
    return ldap_result_text(ld, rc);
  };
  auto connect_failed = [&](LDAP* ld, int rc) {
    return failure(fmt::format("LDAP: connection to {} failed — {}", url, reason(ld, rc)));
  };

  LDAP* raw = nullptr;
  if (int rc = ldap_initialize(&raw, url.c_str()); rc != LDAP_SUCCESS) return connect_failed(nullptr, rc);
  LdapHandle ld(raw);
  ConnectCutoff::attach(raw);
  const int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // The client's own limit on the TCP connect comes after the cutoff's, which decides.
  timeval timeout{static_cast<time_t>(std::min<std::uint64_t>(limit_sec, 86400) + 1), 0};
  ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  const int require = c.verify_cert ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
  ldap_set_option(raw, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
  const LdapTrust trust = ldap_trust();
  if (!trust.ca_file.empty()) ldap_set_option(raw, LDAP_OPT_X_TLS_CACERTFILE, trust.ca_file.c_str());
  if (!trust.ca_dir.empty()) ldap_set_option(raw, LDAP_OPT_X_TLS_CACERTDIR, trust.ca_dir.c_str());
  const int server_ctx = 0;
  if (int rc = ldap_set_option(raw, LDAP_OPT_X_TLS_NEWCTX, &server_ctx); rc != LDAP_OPT_SUCCESS)
    return connect_failed(raw, rc);

  if (int rc = starttls ? ldap_start_tls_s(raw, nullptr, nullptr) : ::ldap_connect(raw); rc != LDAP_SUCCESS)
    return connect_failed(raw, rc);

  if (c.bind_dn.empty()) return ld;
  if (c.password.empty())
    return failure("LDAP: service account password empty (masked anonymous bind not allowed)");
  berval cred{static_cast<ber_len_t>(c.password.size()), const_cast<char*>(c.password.data())};
  const int rc = ldap_sasl_bind_s(raw, c.bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return ld;
  // Negative codes are the client's own (connection lost, time-out); others come from the server.
  if (rc < 0) return failure(fmt::format("LDAP: bind failed — {}", reason(raw, rc)));
  return failure(fmt::format("LDAP: bind refused by the server — {}", ldap_result_text(raw, rc)), rc);
}

void ldap_unbind(LdapHandle handle) {
  if (handle) ldap_unbind_ext_s(handle.release(), nullptr, nullptr);
}

}  // namespace kx
