// How to reach an FTP, FTPS or SFTP server: the one connection record every
// remote-file operation takes (the FTP client, the SFTP client, the FTP nodes and
// the desktop's FTP commands), its JSON form, and its builder from a node's
// connection resource. Plain value; the builder is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/json/record_reader.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct FtpConnectionParams {
  std::string protocol;  // "ftp", "ftps" (explicit TLS) or "sftp"; compared exactly
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> password;  // for SFTP key login also the key's passphrase
  std::optional<std::string> key_path;  // SFTP only
  std::optional<std::string> auth_type;  // SFTP only: "key" selects key login
  std::optional<std::uint64_t> connect_timeout;  // seconds
};

inline constexpr std::uint64_t kDefaultFtpConnectTimeout = 30;

// The record from the node's connection resource only (never its props; no key is
// recorded as used). Never fails: every missing or unreadable key takes its
// default, so `auth_type` and `connect_timeout` are always present. The protocol is
// not checked here; the operation that dispatches on it refuses unknown values. A
// "port" above 65535 takes the protocol's default port.
FtpConnectionParams ftp_params_from_config(const NodeSpec& spec);

// "Protocol '{}' not supported": the refusal of every operation that dispatches
// on the protocol.
std::string ftp_protocol_not_supported(const std::string& protocol);

inline const RecordDecl& json_record(Tag<FtpConnectionParams>) {
  using R = FtpConnectionParams;
  static constexpr FieldDecl fields[] = {
      required<&R::protocol>("protocol"),
      required<&R::host>("host"),
      required<&R::port>("port"),
      required<&R::user>("user"),
      optional<&R::password>("password"),
      optional<&R::key_path>("keyPath"),
      optional<&R::auth_type>("authType"),
      optional<&R::connect_timeout>("connectTimeout"),
  };
  static constexpr RecordDecl decl{"FtpConnectionParams", fields};
  return decl;
}

}  // namespace kx
