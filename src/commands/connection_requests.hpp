// The request records of the connection-test and FTP commands: FTP connection
// parameters, the HTTP test request with its basic login, the LDAP and GitHub
// connections; read by the declarative record reader.
// Plain records; their reading declarations are pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "connect/ldap/ldap_params.hpp"
#include "connect/ftp/ftp_params.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

struct HttpBasicAuth {
  std::string username;
  std::string password;
};

struct HttpTestRequest {
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_sec;
  std::optional<HttpBasicAuth> basic_auth;
};

struct GithubConnection {
  std::string token;
  std::string base_url;
};

inline const RecordDecl& json_record(Tag<HttpBasicAuth>) {
  static constexpr FieldDecl fields[] = {
      required<&HttpBasicAuth::username>("username"),
      required<&HttpBasicAuth::password>("password"),
  };
  static constexpr RecordDecl decl{"HttpBasicAuth", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<HttpTestRequest>) {
  using R = HttpTestRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::method>("method"),
      required<&R::url>("url"),
      defaulted<&R::headers>("headers"),
      defaulted<&R::body>("body"),
      defaulted<&R::timeout_sec>("timeoutSec"),
      defaulted<&R::basic_auth>("basicAuth"),
  };
  static constexpr RecordDecl decl{"HttpTestRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<LdapConnection>) {
  using R = LdapConnection;
  static constexpr FieldDecl fields[] = {
      required<&R::host>("host"),
      required<&R::port>("port"),
      required<&R::tls_mode>("tls_mode"),
      required<&R::verify_cert>("verify_cert"),
      required<&R::bind_dn>("bind_dn"),
      required<&R::password>("password"),
      required<&R::base_dn>("base_dn"),
      required<&R::connect_timeout_sec>("connect_timeout_sec"),
  };
  static constexpr RecordDecl decl{"LdapConnection", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<GithubConnection>) {
  static constexpr FieldDecl fields[] = {
      required<&GithubConnection::token>("token"),
      required<&GithubConnection::base_url>("base_url"),
  };
  static constexpr RecordDecl decl{"GithubConnection", fields};
  return decl;
}

}  // namespace kx
