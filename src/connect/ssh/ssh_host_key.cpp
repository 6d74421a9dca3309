#include "connect/ssh/ssh_host_key.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <libssh2.h>

#include "connect/ssh/ssh_session.hpp"

namespace kx {
namespace {

std::optional<std::string> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) return std::string(value);
  }
  return std::nullopt;
}

struct KnownHostsFree {
  void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

}  // namespace

std::expected<void, std::string> ssh_check_host_key(LIBSSH2_SESSION* session, std::string_view host,
                                                    std::uint16_t port) {
  const auto home = home_folder();
  if (!home) return std::unexpected(std::string("SSH: home folder not found, cannot read known_hosts"));
  const std::string path = (std::filesystem::path(*home) / ".ssh" / "known_hosts").string();

  std::size_t key_length = 0;
  int key_type = 0;
  const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
  if (key == nullptr) return std::unexpected(std::string("SSH: the server did not present a host key"));

  std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(libssh2_knownhost_init(session));
  if (!hosts) return std::unexpected(fmt::format("SSH: known_hosts \u2014 {}", ssh_error_text(session)));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 &&
      libssh2_knownhost_readfile(hosts.get(), path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
    return std::unexpected(fmt::format("SSH: cannot read {} \u2014 {}", path, ssh_error_text(session)));

  // The library takes a C string: a host with a NUL in it can match nothing.
  if (host.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("SSH: host key check failed for {}:{}", host, port));
  const std::string host_text(host);
  libssh2_knownhost* found = nullptr;
  const int outcome =
      libssh2_knownhost_checkp(hosts.get(), host_text.c_str(), port, key, key_length,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
  switch (outcome) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
      return {};
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return std::unexpected(fmt::format(
          "SSH: the host key of {}:{} does NOT match the one in {} \u2014 possible man-in-the-middle, connection "
          "refused",
          host, port, path));
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
      return std::unexpected(fmt::format(
          "SSH: host {}:{} is not in {} \u2014 check its fingerprint with the server's administrator, then record "
          "it (ssh-keyscan -p {} {} >> known_hosts)",
          host, port, path, port, host));
    default:
      return std::unexpected(fmt::format("SSH: host key check failed for {}:{}", host, port));
  }
}

}  // namespace kx
