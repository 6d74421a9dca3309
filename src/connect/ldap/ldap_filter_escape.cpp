/*
 * Copies the value in a single pass, so a backslash it inserts is not escaped again: "a*\" becomes
 * "a\2a\5c".
 */
#include "connect/ldap/ldap_filter_escape.hpp"

namespace kx {

std::string ldap_filter_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\0': out += "\\00"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '*': out += "\\2a"; break;
      case '\\': out += "\\5c"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kx
