// Escaping of a value placed inside an LDAP search filter (an RFC 4515 assertion
// value), so that a user-supplied text can never widen or change the filter.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// NUL, "(", ")", "*" and "\" become "\00", "\28", "\29", "\2a" and "\5c"; every
// other byte (UTF-8 sequences included) is kept.
std::string ldap_filter_escape(std::string_view value);

}  // namespace kx
