// The LDAP client against the test slapd: plain, ldaps and StartTLS connections with a
// trusted or untrusted CA (also through the system's store) and with or without
// verification, service binds, paged searches and the escaping of filter values.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/ldap/ldap_connect.hpp"
#include "connect/ldap/ldap_filter_escape.hpp"
#include "connect/ldap/ldap_search.hpp"
#include "connect/tls/tls_trust.hpp"
#include "support/system_trust.hpp"
#include "support/test_services.hpp"
#include "support/trust_reset.hpp"

namespace kx {
namespace {

// Expects a number up to 65535: std::stoi throws on text that does not start with one, and the
// cast would keep only the low 16 bits of a larger value.
std::uint16_t port_of(const std::string& text) { return static_cast<std::uint16_t>(std::stoi(text)); }

// host, ldap_port, ldaps_port, bind_dn and bind_pw of the test slapd.
#define KX_LDAP_TLS_SERVER                                 \
  KX_SERVICE_ENV(host, "KX_TEST_LDAP_HOST", "net");        \
  KX_SERVICE_ENV(ldap_port, "KX_TEST_LDAP_PORT", "net");   \
  KX_SERVICE_ENV(ldaps_port, "KX_TEST_LDAPS_PORT", "net"); \
  KX_SERVICE_ENV(bind_dn, "KX_TEST_LDAP_BIND_DN", "net");  \
  KX_SERVICE_ENV(bind_pw, "KX_TEST_LDAP_BIND_PASSWORD", "net")

TEST(LdapConnect, TlsModesTrustAndVerification) {
  KX_LDAP_TLS_SERVER;
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "net");
  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "net");
  // Lives until the test function returns, also through a failed ASSERT, as the loop below sets a
  // CA override for each case.
  test::TrustReset reset;
  // "none" and "plain" both connect without TLS, so an untrusted CA does not matter there.
  // StartTLS uses the plain port and ldaps its own. An untrusted CA fails only while verification
  // is on. Mode names are case-sensitive, and an unknown or empty one is refused rather than taken
  // as plain.
  struct Case {
    std::string mode;
    std::string port;
    const std::string* ca;
    bool verify;
    std::string error_prefix;  // empty: connects and binds
  } cases[] = {
      {"none", ldap_port, &ca, true, ""},
      {"plain", ldap_port, &untrusted, true, ""},
      {"ldaps", ldaps_port, &ca, true, ""},
      {"ldaps", ldaps_port, &untrusted, true, "LDAP: connection to ldaps://" + host + ":" + ldaps_port + " failed — "},
      {"ldaps", ldaps_port, &untrusted, false, ""},
      {"starttls", ldap_port, &ca, true, ""},
      {"starttls", ldap_port, &untrusted, true, "LDAP: connection to ldap://" + host + ":" + ldap_port + " failed — "},
      {"starttls", ldap_port, &untrusted, false, ""},
      {"LDAPS", ldaps_port, &ca, true, "unknown tlsMode 'LDAPS'"},
      {"", ldap_port, &ca, true, "unknown tlsMode ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " verify=" + std::to_string(c.verify) + " ca=" + *c.ca);
    tls_set_ca_file_override(*c.ca);
    // The override must be set before this call, because the connection checks the server's
    // certificate while it is being made.
    auto ld = ldap_connect({host, port_of(c.port), c.mode, c.verify, bind_dn, bind_pw, "", 5});
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(ld.has_value()) << ld.error().text;
      // Unbinding takes over the connection, so ld must not be used afterwards.
      ldap_unbind(std::move(*ld));
    } else {
      ASSERT_FALSE(ld.has_value());
      EXPECT_EQ(ld.error().text.substr(0, c.error_prefix.size()), c.error_prefix) << ld.error().text;
      // No bind result may be set here: these cases fail before the server has answered a bind,
      // and callers can tell a refused login from a failed connection by it.
      EXPECT_FALSE(ld.error().bind_result.has_value());
    }
  }
}

// As a user's program: the CA is in the system's store; verification is off exactly when
// verify_cert is false.
TEST(LdapConnect, TlsTrustsTheSystemStore) {
  KX_LDAP_TLS_SERVER;
  KX_UNDER_SYSTEM_TRUST(trusted);
  // Both modes run with verification on and off, four connections in all.
  for (const auto& [mode, port] : {std::pair{"ldaps", ldaps_port}, std::pair{"starttls", ldap_port}}) {
    for (const bool verify : {true, false}) {
      SCOPED_TRACE(fmt::format("{} verify={} trusted={}", mode, verify, trusted));
      auto ld = ldap_connect({host, port_of(port), mode, verify, bind_dn, bind_pw, "", 5});
      // Only one combination may fail: a CA the system does not trust together with verification
      // on. With trusted false and verify false the connection must succeed, and with trusted true
      // both must.
      if (trusted || !verify) {
        ASSERT_TRUE(ld.has_value()) << ld.error().text;
        ldap_unbind(std::move(*ld));
      } else {
        ASSERT_FALSE(ld.has_value());
        EXPECT_TRUE(ld.error().text.starts_with("LDAP: connection to ")) << ld.error().text;
      }
    }
  }
}

TEST(LdapConnect, Binds) {
  KX_SERVICE_ENV(host, "KX_TEST_LDAP_HOST", "net");
  KX_SERVICE_ENV(port, "KX_TEST_LDAP_PORT", "net");
  KX_SERVICE_ENV(bind_dn, "KX_TEST_LDAP_BIND_DN", "net");
  KX_SERVICE_ENV(bind_pw, "KX_TEST_LDAP_BIND_PASSWORD", "net");
  // A valid plain connection. Each block below copies it and changes only what it tests, so a
  // failure can have just one cause.
  const LdapConnection base{host, port_of(port), "none", true, bind_dn, bind_pw, "", 5};

  LdapConnection anonymous = base;
  anonymous.bind_dn.clear();
  // Without a bind DN the password is ignored and the bind is anonymous, so a leftover password
  // does not fail the login.
  anonymous.password = "ignored";
  EXPECT_TRUE(ldap_connect(anonymous).has_value());

  // A DN with an empty password is refused with an error of its own. LDAP servers may treat such a
  // bind as anonymous and report success, which would look like a correct login.
  LdapConnection empty_password = base;
  empty_password.password.clear();
  auto refused_early = ldap_connect(empty_password);
  ASSERT_FALSE(refused_early.has_value());
  EXPECT_EQ(refused_early.error().text, "LDAP: service account password empty (masked anonymous bind not allowed)");

  LdapConnection wrong = base;
  // The error is compared as a whole below, so the password cannot appear anywhere in it.
  wrong.password = "secret-that-must-not-show";
  auto refused = ldap_connect(wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "LDAP: bind refused by the server — Invalid credentials (49)");
  // 49 is the LDAP result code for invalid credentials, here as a number beside the text.
  EXPECT_EQ(refused.error().bind_result, 49);

  LdapConnection closed = base;
  // Relies on nothing listening on port 1 of the host.
  closed.port = 1;
  auto unreachable = ldap_connect(closed);
  ASSERT_FALSE(unreachable.has_value());
  // rfind with position 0 looks only at the start and so tests a prefix. More detail may follow
  // the "(-1)".
  EXPECT_EQ(unreachable.error().text.rfind("LDAP: connection to ldap://" + host + ":1 failed — Can't contact LDAP server (-1)", 0), 0u)
      << unreachable.error().text;
}

TEST(LdapSearch, PagesAttributesAndResults) {
  KX_SERVICE_ENV(host, "KX_TEST_LDAP_HOST", "net");
  KX_SERVICE_ENV(port, "KX_TEST_LDAP_PORT", "net");
  KX_SERVICE_ENV(base, "KX_TEST_LDAP_BASE", "net");
  KX_SERVICE_ENV(bind_dn, "KX_TEST_LDAP_BIND_DN", "net");
  KX_SERVICE_ENV(bind_pw, "KX_TEST_LDAP_BIND_PASSWORD", "net");
  auto ld = ldap_connect({host, port_of(port), "none", true, bind_dn, bind_pw, base, 5});
  ASSERT_TRUE(ld.has_value()) << ld.error().text;

  std::vector<LdapEntry> entries;
  // One level below ou=people, asking for two attributes only. An attribute that is not asked for
  // is not returned, which the check for "mail" below uses.
  const LdapSearchRequest people{"ou=people," + base, LdapScope::one_level, "(objectClass=inetOrgPerson)",
                                 {"uid", "memberOf"}};
  // The callback receives each entry as an rvalue and may move it away. Returning true asks for
  // the next one.
  auto pages = ldap_paged_search(ld->get(), people, 2, [&](LdapEntry&& e) {
    entries.push_back(std::move(e));
    return true;
  });
  ASSERT_TRUE(pages.has_value()) << pages.error().text;
  // Five entries with a page size of 2 come as 2, 2 and 1, so three pages.
  EXPECT_EQ(*pages, 3);
  ASSERT_EQ(entries.size(), 5u);
  // Relies on the server returning alice first.
  EXPECT_EQ(entries[0].dn, "uid=alice,ou=people," + base);
  // Attribute names match without regard to case: "UID" finds "uid", and "memberof" finds
  // "memberOf".
  EXPECT_EQ(ldap_entry_values(entries[0], "UID"), std::vector<std::string>{"alice"});
  EXPECT_EQ(ldap_entry_values(entries[0], "memberof").size(), 2u);
  EXPECT_TRUE(ldap_entry_values(entries[4], "mail").empty());

  int seen = 0;
  // Returns false at the third entry, which is the first of page two. No further entry may be
  // delivered, and ending early counts as success, not as an error.
  auto early = ldap_paged_search(ld->get(), people, 2, [&](LdapEntry&&) { return ++seen < 3; });
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(seen, 3);

  std::stop_source stop;
  int after_stop = 0;
  auto stopped = ldap_paged_search(ld->get(), people, 2, [&](LdapEntry&&) {
    // The stop is requested inside the first callback, which still returns true, so only the token
    // can end the search. The second entry of the same page is not delivered: the token is checked
    // between entries, not just between pages. One page is counted.
    stop.request_stop();
    ++after_stop;
    return true;
  }, stop.get_token());
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(after_stop, 1);
  EXPECT_EQ(*stopped, 1);

  // The same connection is used again after two searches that ended early, so those must leave it
  // in a usable state. The server's answer 32 is reported as an error of kind "result".
  auto missing_base = ldap_paged_search(ld->get(), {"ou=nowhere," + base, LdapScope::subtree, "(uid=*)", {}}, 2,
                                        [](LdapEntry&&) { return true; });
  ASSERT_FALSE(missing_base.has_value());
  EXPECT_EQ(missing_base.error().kind, LdapSearchError::Kind::result);
  EXPECT_EQ(missing_base.error().text.rfind("No such object (32)", 0), 0u) << missing_base.error().text;

  // The filter lacks its closing parenthesis and so fails with kind "start", which callers can
  // tell from an error the server returned for the search.
  auto bad_filter = ldap_search_all(ld->get(), {base, LdapScope::subtree, "(uid=alice", {}});
  ASSERT_FALSE(bad_filter.has_value());
  EXPECT_EQ(bad_filter.error().kind, LdapSearchError::Kind::start);
}

TEST(LdapFilterEscape, SpecialCharactersOnly) {
  // Each special character becomes a backslash and two lower-case hex digits, so "*" is \2a. A
  // value such as "Zoë)(uid=*" can then no longer close the filter and add a condition. "=" and
  // UTF-8 letters stay as they are. The NUL case needs an explicit length, since a plain literal
  // would end at the NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a*(b)", "a\\2a\\28b\\29"},
      {"\\", "\\5c"},
      {std::string("x\0y", 3), "x\\00y"},
      {"jdoe", "jdoe"},
      {"Zoë)(uid=*", "Zoë\\29\\28uid=\\2a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ldap_filter_escape(c.in), c.out);
}

}  // namespace
}  // namespace kx
