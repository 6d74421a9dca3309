// The request records of the local shell and SSH commands, read from a command's
// arguments by the declarative record reader (object or positional array form).
// Plain records; their reading declarations are pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "connect/ssh/ssh_connection.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

struct ShellExecRequest {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_sec;
  std::optional<std::map<std::string, std::string>> env;
};

struct SshExecRequest {
  SshConnection connection;
  std::string command;
  std::optional<std::uint64_t> timeout_sec;
};

inline const RecordDecl& json_record(Tag<ShellExecRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&ShellExecRequest::command>("command"),
      optional<&ShellExecRequest::cwd>("cwd"),
      optional<&ShellExecRequest::timeout_sec>("timeout_sec"),
      optional<&ShellExecRequest::env>("env"),
  };
  static constexpr RecordDecl decl{"ShellExecRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<SshConnection>) {
  static constexpr FieldDecl fields[] = {
      required<&SshConnection::host>("host"),
      required<&SshConnection::port>("port"),
      required<&SshConnection::user>("user"),
      required<&SshConnection::auth_type>("auth_type"),
      optional<&SshConnection::password>("password"),
      optional<&SshConnection::key_path>("key_path"),
      optional<&SshConnection::key_passphrase>("key_passphrase"),
      required<&SshConnection::known_hosts_check>("known_hosts_check"),
      required<&SshConnection::connect_timeout_sec>("connect_timeout_sec"),
  };
  static constexpr RecordDecl decl{"SshConnection", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<SshExecRequest>) {
  static constexpr FieldDecl fields[] = {
      required<&SshExecRequest::connection>("connection"),
      required<&SshExecRequest::command>("command"),
      optional<&SshExecRequest::timeout_sec>("timeout_sec"),
  };
  static constexpr RecordDecl decl{"SshExecRequest", fields};
  return decl;
}

}  // namespace kx
