// Searches on an open LDAP connection: a paged search (RFC 2696) that hands each
// entry to the caller as it arrives, and a one-shot search that returns all entries.
// Attribute values are the text (UTF-8) values; binary values are left out.
// Blocking; one thread at a time per connection.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/ldap/ldap_connect.hpp"

namespace kx {

struct LdapEntry {
  std::string dn;
  // In the order the server sent them, names as the server spelled them.
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

// The values of attribute `name`, compared without regard to ASCII case (LDAP's
// rule); empty when the entry lacks it.
const std::vector<std::string>& ldap_entry_values(const LdapEntry& entry, std::string_view name);

enum class LdapScope { base, one_level, subtree };

struct LdapSearchRequest {
  std::string base;
  LdapScope scope = LdapScope::subtree;
  std::string filter;
  std::vector<std::string> attributes;  // empty: all user attributes
};

struct LdapSearchError {
  enum class Kind {
    start,   // the request could not be sent (or the client failed before any answer)
    read,    // reading the answers failed
    result,  // the server ended the search with a result code other than success
  };
  Kind kind;
  std::string text;
};

// The longest a search waits for the server's next answer; a silent server gives
// the read error "Timed out (-5); no answer within 60 s".
inline constexpr std::chrono::seconds kLdapAnswerLimit{60};

// Visits the entries page by page, `page_size` entries per page, until the server
// returns an empty cookie. `on_entry` returns false to end the search early (the
// rest is abandoned); so does a stop request, checked between entries and pages.
// Referrals and intermediate responses are dropped. Gives the number of pages asked for.
std::expected<int, LdapSearchError> ldap_paged_search(LDAP* ld, const LdapSearchRequest& request,
                                                       int page_size,
                                                       const std::function<bool(LdapEntry&&)>& on_entry,
                                                       std::stop_token stop = {});

// All entries of one search without paging; a stop request ends the wait with the
// read error "stopped".
std::expected<std::vector<LdapEntry>, LdapSearchError> ldap_search_all(LDAP* ld, const LdapSearchRequest& request,
                                                                       std::stop_token stop = {});

}  // namespace kx
