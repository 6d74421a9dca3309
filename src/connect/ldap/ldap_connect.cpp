#include "connect/ldap/ldap_connect.hpp"

#include <sys/time.h>

#include <algorithm>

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

std::expected<LdapHandle, LdapConnectError> ldap_connect(const LdapConnection& c) {
  const bool starttls = c.tls_mode == "starttls";
  if (c.tls_mode != "ldaps" && !starttls && c.tls_mode != "none" && c.tls_mode != "plain")
    return failure(fmt::format("unknown tlsMode '{}'", c.tls_mode));
  const std::string url = ldap_url(c);
  auto connect_failed = [&](LDAP* ld, int rc) {
    return failure(fmt::format("LDAP: connection to {} failed — {}", url, ldap_result_text(ld, rc)));
  };

  LDAP* raw = nullptr;
  if (int rc = ldap_initialize(&raw, url.c_str()); rc != LDAP_SUCCESS) return connect_failed(nullptr, rc);
  LdapHandle ld(raw);
  const int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval timeout{static_cast<time_t>(std::max<std::uint64_t>(c.connect_timeout_sec, 1)), 0};
  ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  const int require = c.verify_cert ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
  ldap_set_option(raw, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
  const LdapTrust trust = ldap_trust();
  if (!trust.ca_file.empty()) ldap_set_option(raw, LDAP_OPT_X_TLS_CACERTFILE, trust.ca_file.c_str());
  if (!trust.ca_dir.empty()) ldap_set_option(raw, LDAP_OPT_X_TLS_CACERTDIR, trust.ca_dir.c_str());
  const int server_ctx = 0;
  if (int rc = ldap_set_option(raw, LDAP_OPT_X_TLS_NEWCTX, &server_ctx); rc != LDAP_OPT_SUCCESS)
    return connect_failed(raw, rc);

  // The same limit for the server's answers to StartTLS and the bind, so a server that
  // accepts and never answers ends the attempt; later operations have none.
  ldap_set_option(raw, LDAP_OPT_TIMEOUT, &timeout);
  const timeval no_limit{-1, 0};
  if (int rc = starttls ? ldap_start_tls_s(raw, nullptr, nullptr) : ::ldap_connect(raw); rc != LDAP_SUCCESS)
    return connect_failed(raw, rc);

  if (c.bind_dn.empty()) {
    ldap_set_option(raw, LDAP_OPT_TIMEOUT, &no_limit);
    return ld;
  }
  if (c.password.empty())
    return failure("LDAP: service account password empty (masked anonymous bind not allowed)");
  berval cred{static_cast<ber_len_t>(c.password.size()), const_cast<char*>(c.password.data())};
  const int rc = ldap_sasl_bind_s(raw, c.bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  ldap_set_option(raw, LDAP_OPT_TIMEOUT, &no_limit);
  if (rc == LDAP_SUCCESS) return ld;
  // Negative codes are the client's own (connection lost, time-out); others come from the server.
  if (rc < 0) return failure(fmt::format("LDAP: bind failed — {}", ldap_result_text(raw, rc)));
  return failure(fmt::format("LDAP: bind refused by the server — {}", ldap_result_text(raw, rc)), rc);
}

void ldap_unbind(LdapHandle handle) {
  if (handle) ldap_unbind_ext_s(handle.release(), nullptr, nullptr);
}

}  // namespace kx
