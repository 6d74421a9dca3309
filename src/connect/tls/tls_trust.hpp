// Which certificate authorities the clients of outside systems (HTTP, FTP, SMTP, LDAP, MQTT,
// STOMP) trust. Peer and host name verification are always on; a program uses the system's
// store. Some tests point every client at the throw-away CA of their servers instead, through
// the one setting below. Thread-safe.
#pragma once

#include <string>

namespace kx {

// The CA file to trust instead of the system's store; empty: the system's store.
std::string tls_ca_file_override();

// The system's CA bundle as OpenSSL finds it: SSL_CERT_FILE when set, else OpenSSL's
// default file (on Debian /usr/lib/ssl/cert.pem, a link to /etc/ssl/certs/ca-certificates.crt).
std::string tls_system_ca_file();

// For tests: trust only `ca_file` (a PEM file) from now on; empty restores the system's store.
void tls_set_ca_file_override(std::string ca_file);

}  // namespace kx
