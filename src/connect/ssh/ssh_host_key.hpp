// The host-key check of every SSH connection: the key the server presented in
// the handshake must be recorded for the configured host and port in the user's
// ~/.ssh/known_hosts (home from HOME, else USERPROFILE). Plain and hashed
// entries match; for a port other than 22 only "[host]:port" entries do. No name
// resolution, and the file is never written: the message says how to record a
// key. Blocking (reads the file); call it between handshake and authentication.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace kx {

std::expected<void, std::string> ssh_check_host_key(LIBSSH2_SESSION* session, std::string_view host,
                                                    std::uint16_t port);

}  // namespace kx
