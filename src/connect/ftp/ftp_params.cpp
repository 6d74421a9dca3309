/*
 * Fills the connection record from a node's resource, putting a default in place of whatever is
 * missing. The protocol is read first because the default port depends on it.
 */
#include "connect/ftp/ftp_params.hpp"

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {

namespace {

std::optional<std::string> non_empty(std::string text) {
  // An empty text counts as absent, so an empty password or key path is not passed on as a value.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

FtpConnectionParams ftp_params_from_config(const NodeSpec& spec) {
  FtpConnectionParams params;
  params.protocol = get_resource_str(spec, "protocol", "sftp");
  const std::uint16_t default_port = (params.protocol == "ftp" || params.protocol == "ftps") ? 21 : 22;
  params.user = get_resource_str(spec, "user", "");
  // "username" is read only when "user" is missing or empty.
  if (params.user.empty()) params.user = get_resource_str(spec, "username", "");
  params.password = non_empty(get_resource_str(spec, "password", ""));
  params.key_path = non_empty(get_resource_str(spec, "keyPath", ""));
  const std::uint64_t port = get_resource_u64(spec, "port", default_port);
  // The port is read as 64 bits so that 70000 is noticed and replaced, where a plain cast would
  // wrap it to 4464.
  params.port = port > 0xFFFF ? default_port : static_cast<std::uint16_t>(port);
  params.host = get_resource_str(spec, "host", "localhost");
  params.auth_type = get_resource_str(spec, "authType", "password");
  params.connect_timeout = get_resource_u64(spec, "connectTimeout", kDefaultFtpConnectTimeout);
  return params;
}

std::string ftp_protocol_not_supported(const std::string& protocol) {
  return fmt::format("Protocol '{}' not supported", protocol);
}

}  // namespace kx
