/*
 * Prepares the OpenSSL side of a client connection in two steps: a context that holds the trusted
 * certificates and the verify mode, then a session on a connected socket that knows which peer
 * name to expect. Each step returns either its object or the drained error queue as text.
 */
#include "connect/tls/tls_client.hpp"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "connect/tls/tls_trust.hpp"

namespace kx {

std::string tls_error_queue_text(const std::string& fallback) {
  std::string text;
  // ERR_get_error removes the entry it returns, so the loop ends and a later failure on this
  // thread does not report old errors. Two entries A and B give "A; B".
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? fallback : text;
}

std::expected<SslCtxPtr, std::string> tls_client_context() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(tls_error_queue_text("cannot create a TLS context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const std::string ca_file = tls_ca_file_override();
  // With an override the system's paths are not loaded at all, so it replaces the system's trust
  // instead of adding to it.
  const int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx.get())
                                     : SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr);
  if (loaded != 1) return std::unexpected(tls_error_queue_text("cannot load the trusted certificates"));
  return ctx;
}

std::expected<SslPtr, std::string> tls_client_session(SSL_CTX* ctx, int fd, const std::string& host) {
  SslPtr ssl(SSL_new(ctx));
  if (!ssl) return std::unexpected(tls_error_queue_text("cannot create a TLS session"));
  // The session does not own the descriptor: freeing it leaves `fd` open.
  SSL_set_fd(ssl.get(), fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  in6_addr ip6{};
  in_addr ip4{};
  const bool is_ip = inet_pton(AF_INET, host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
  if (is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return std::unexpected(tls_error_queue_text("cannot set the address to verify"));
    }
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    // "*.example.com" still matches a host, "f*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1) {
      return std::unexpected(tls_error_queue_text("cannot set the host name to verify"));
    }
  }
  return ssl;
}

}  // namespace kx
