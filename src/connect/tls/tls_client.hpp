// TLS for the clients that speak a protocol over their own sockets (STOMP): an
// OpenSSL client context that trusts tls_ca_file_override() (else the system's
// store), and a session over a connected socket that checks the peer's chain and
// its name (DNS name or IP address) before any data passes.
// Thread safety: contexts may be shared; a session is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace kx {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A TLS 1.2+ client context with peer verification on.
std::expected<SslCtxPtr, std::string> tls_client_context();

// A client session on the connected socket `fd`, with SNI (for a DNS name) and the
// name check for `host` set; the handshake is the caller's (SSL_connect).
std::expected<SslPtr, std::string> tls_client_session(SSL_CTX* ctx, int fd, const std::string& host);

// OpenSSL's queued error texts joined by "; " (and the queue cleared), or
// `fallback` when it is empty.
std::string tls_error_queue_text(const std::string& fallback);

}  // namespace kx
