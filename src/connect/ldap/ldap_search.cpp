/*
 * Runs searches on an open LDAP handle and copies the answers into entries that no longer depend
 * on libldap's memory. The paged search hands entries to a callback as they arrive and asks for
 * page after page; the other waits for the complete result and returns it as a list. Both block
 * the caller but wait through the same polling helper, so a stop request or a silent server ends
 * them. An error's kind tells whether sending, reading or the server's own result code failed.
 */
#include "connect/ldap/ldap_search.hpp"

#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <ldap.h>

#include "engine/text/ascii_text.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// unique_ptr skips the deleter for null, so a wait that produced no message needs no special case.
struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// Frees the array together with the controls in it.
struct ControlsFree {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using Controls = std::unique_ptr<LDAPControl*, ControlsFree>;

int scope_code(LdapScope scope) {
  switch (scope) {
    case LdapScope::base: return LDAP_SCOPE_BASE;
    case LdapScope::one_level: return LDAP_SCOPE_ONELEVEL;
    case LdapScope::subtree: return LDAP_SCOPE_SUBTREE;
  }
  return LDAP_SCOPE_SUBTREE;
}

LdapEntry read_entry(LDAP* ld, LDAPMessage* msg) {
  LdapEntry entry;
  // An unreadable DN leaves entry.dn empty; the attributes are still read.
  if (char* dn = ldap_get_dn(ld, msg)) {
    entry.dn = dn;
    ldap_memfree(dn);
  }
  BerElement* ber = nullptr;
  for (char* name = ldap_first_attribute(ld, msg, &ber); name != nullptr; name = ldap_next_attribute(ld, msg, ber)) {
    std::vector<std::string> values;
    if (berval** vals = ldap_get_values_len(ld, msg, name)) {
      for (berval** v = vals; *v != nullptr; ++v) {
        // The length comes from the berval, since a value may contain NUL bytes.
        std::string_view text((*v)->bv_val, (*v)->bv_len);
        // Values that are not valid UTF-8, such as pictures, are dropped; the attribute stays,
        // possibly with an empty list.
        if (utf8_is_valid(text)) values.emplace_back(text);
      }
      ldap_value_free_len(vals);
    }
    entry.attributes.emplace_back(name, std::move(values));
    ldap_memfree(name);
  }
  // The 0 keeps the underlying buffer, which belongs to the message.
  if (ber != nullptr) ber_free(ber, 0);
  return entry;
}

// The attribute list in libldap's form: null-terminated, null for all attributes.
struct AttributeList {
  // Stores pointers into the caller's strings, so the names must outlive this object and stay
  // unchanged.
  explicit AttributeList(const std::vector<std::string>& names) {
    for (const std::string& n : names) pointers.push_back(const_cast<char*>(n.c_str()));
    pointers.push_back(nullptr);
  }
  // One pointer means only the terminator is there, that is, no names were asked for.
  char** get() { return pointers.size() > 1 ? pointers.data() : nullptr; }
  std::vector<char*> pointers;
};

// Both are negative like ldap_result's own error, so callers must test for them before the general
// "type <= 0" check.
constexpr int kStopped = -100;
constexpr int kSilent = -101;

std::string silent_text() {
  return ldap_code_text(LDAP_TIMEOUT,
                        fmt::format("no answer within {} s", std::chrono::seconds(kLdapAnswerLimit).count()));
}

// ldap_result in short waits: the answer's type, kStopped once a stop is requested,
// kSilent when the server sent nothing for kLdapAnswerLimit.
int next_answer(LDAP* ld, int msgid, int all, const std::stop_token& stop, LDAPMessage*& out) {
  // The limit starts anew with each call: the paged search gets it for every message, whereas the
  // full search has one wait for its entire result.
  const auto deadline = std::chrono::steady_clock::now() + kLdapAnswerLimit;
  for (;;) {
    if (stop.stop_requested()) return kStopped;
    if (std::chrono::steady_clock::now() >= deadline) return kSilent;
    // A tenth of a second per wait bounds how late a stop is noticed. A type of 0 means only that
    // this slice ran out.
    timeval slice{0, 100'000};
    const int type = ldap_result(ld, msgid, all, &slice, &out);
    if (type != 0) return type;
  }
}

}  // namespace

// The reference points into the entry, or to a shared empty list when no name matches, so it must
// not outlive the entry.
const std::vector<std::string>& ldap_entry_values(const LdapEntry& entry, std::string_view name) {
  static const std::vector<std::string> none;
  for (const auto& [attr, values] : entry.attributes)
    if (ascii_iequals(attr, name)) return values;
  return none;
}

// Returns the number of pages requested, counting one cut short: 2500 entries at 1000 a page give
// 3. A stop or a callback returning false is a normal end here, not an error.
std::expected<int, LdapSearchError> ldap_paged_search(LDAP* ld, const LdapSearchRequest& request, int page_size,
                                                       const std::function<bool(LdapEntry&&)>& on_entry,
                                                       std::stop_token stop) {
  AttributeList attrs(request.attributes);
  berval cookie{0, nullptr};
  // Owns the bytes that cookie merely points to; they must last until the next page control has
  // been built from them.
  std::unique_ptr<char, decltype(&ber_memfree)> cookie_owner(nullptr, &ber_memfree);
  for (int pages = 1;; ++pages) {
    LDAPControl* page = nullptr;
    // The 0 marks the control as not critical, so a server without paging may ignore it and answer
    // in full.
    if (int rc = ldap_create_page_control(ld, static_cast<ber_int_t>(page_size), &cookie, 0, &page);
        rc != LDAP_SUCCESS)
      return std::unexpected(LdapSearchError{LdapSearchError::Kind::start, ldap_result_text(ld, rc)});
    LDAPControl* server_controls[] = {page, nullptr};
    int msgid = 0;
    const int rc = ldap_search_ext(ld, request.base.c_str(), scope_code(request.scope), request.filter.c_str(),
                                   attrs.get(), 0, server_controls, nullptr, nullptr, LDAP_NO_LIMIT, &msgid);
    // Freed before rc is checked, so both outcomes release it; the request has already been
    // encoded.
    ldap_control_free(page);
    if (rc != LDAP_SUCCESS)
      return std::unexpected(LdapSearchError{LdapSearchError::Kind::start, ldap_result_text(ld, rc)});

    for (;;) {
      LDAPMessage* raw = nullptr;
      const int type = next_answer(ld, msgid, LDAP_MSG_ONE, stop, raw);
      Message msg(raw);
      if (type == kStopped) {
        // Abandoning makes libldap discard late answers to this search, so they do not pile up on
        // the handle.
        ldap_abandon_ext(ld, msgid, nullptr, nullptr);
        return pages;
      }
      if (type == kSilent) {
        ldap_abandon_ext(ld, msgid, nullptr, nullptr);
        return std::unexpected(LdapSearchError{LdapSearchError::Kind::read, silent_text()});
      }
      if (type <= 0) {
        // ldap_result reports only that it failed; the reason is kept in the handle.
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        return std::unexpected(LdapSearchError{LdapSearchError::Kind::read, ldap_result_text(ld, code)});
      }
      if (type == LDAP_RES_SEARCH_ENTRY) {
        if (!on_entry(read_entry(ld, msg.get()))) {
          ldap_abandon_ext(ld, msgid, nullptr, nullptr);
          return pages;
        }
        continue;
      }
      if (type != LDAP_RES_SEARCH_RESULT) continue;  // referrals, intermediate responses

      int code = LDAP_SUCCESS;
      char* diag = nullptr;
      LDAPControl** returned = nullptr;
      // The last argument leaves the message alone, because msg frees it.
      if (int prc = ldap_parse_result(ld, msg.get(), &code, nullptr, &diag, nullptr, &returned, 0);
          prc != LDAP_SUCCESS)
        return std::unexpected(LdapSearchError{LdapSearchError::Kind::read, ldap_result_text(ld, prc)});
      Controls controls(returned);
      std::string diag_text = diag != nullptr ? diag : "";
      if (diag != nullptr) ldap_memfree(diag);
      if (code != LDAP_SUCCESS) {
        return std::unexpected(LdapSearchError{LdapSearchError::Kind::result, ldap_code_text(code, diag_text)});
      }
      LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, controls.get(), nullptr);
      if (response == nullptr) return pages;  // the server does not page: everything came at once
      ber_int_t estimate = 0;
      berval next{0, nullptr};
      if (int prc = ldap_parse_pageresponse_control(ld, response, &estimate, &next); prc != LDAP_SUCCESS)
        return std::unexpected(LdapSearchError{LdapSearchError::Kind::read, ldap_result_text(ld, prc)});
      // Releases the previous page's cookie, which was last needed for the request just answered.
      cookie_owner.reset(next.bv_val);
      cookie = next;
      // An empty cookie marks the last page.
      if (cookie.bv_len == 0) return pages;
      // Leaves only the inner loop; the outer one requests the next page with the new cookie.
      break;
    }
    if (stop.stop_requested()) return pages;
  }
}

std::expected<std::vector<LdapEntry>, LdapSearchError> ldap_search_all(LDAP* ld, const LdapSearchRequest& request,
                                                                       std::stop_token stop) {
  AttributeList attrs(request.attributes);
  int msgid = 0;
  if (int rc = ldap_search_ext(ld, request.base.c_str(), scope_code(request.scope), request.filter.c_str(),
                               attrs.get(), 0, nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &msgid);
      rc != LDAP_SUCCESS)
    return std::unexpected(LdapSearchError{LdapSearchError::Kind::start, ldap_result_text(ld, rc)});
  LDAPMessage* raw = nullptr;
  const int type = next_answer(ld, msgid, LDAP_MSG_ALL, stop, raw);
  Message result(raw);
  if (type == kStopped || type == kSilent) {
    ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    return std::unexpected(
        LdapSearchError{LdapSearchError::Kind::read, type == kStopped ? std::string("stopped") : silent_text()});
  }
  int rc = LDAP_OTHER;
  if (type <= 0) {
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
    return std::unexpected(LdapSearchError{LdapSearchError::Kind::start, ldap_result_text(ld, rc)});
  }
  if (int prc = ldap_parse_result(ld, result.get(), &rc, nullptr, nullptr, nullptr, nullptr, 0); prc != LDAP_SUCCESS)
    return std::unexpected(LdapSearchError{LdapSearchError::Kind::read, ldap_result_text(ld, prc)});
  // Checked before any entry is read, so a search cut off by a server limit gives an error rather
  // than a shortened list.
  if (rc != LDAP_SUCCESS)
    return std::unexpected(LdapSearchError{LdapSearchError::Kind::result, ldap_result_text(ld, rc)});
  std::vector<LdapEntry> entries;
  for (LDAPMessage* m = ldap_first_entry(ld, result.get()); m != nullptr; m = ldap_next_entry(ld, m))
    entries.push_back(read_entry(ld, m));
  return entries;
}

}  // namespace kx
