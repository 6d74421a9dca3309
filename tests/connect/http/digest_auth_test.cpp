// HTTP Digest answers checked against the published examples of RFC 2617 and RFC 7616
// and against hashes computed here; challenges that get no answer; the request URI.
#include "connect/http/digest_auth.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "support/md5_hex.hpp"

namespace kx {
namespace digest_auth_test {

// Wraps one challenge value as a header list with a single entry, the shape in which the functions
// under test take response headers.
std::vector<HttpHeader> challenge(std::string value) { return {{"www-authenticate", std::move(value)}}; }

std::string param(const std::string& header, const std::string& name) {
  std::smatch m;
  const std::regex pattern(name + R"(=\"?([^\",]*)\"?)");
  return std::regex_search(header, m, pattern) ? m[1].str() : std::string("<none>");
}

TEST(DigestAuthorization, PublishedExamples) {
  // The challenge names no algorithm and offers two qop values. The answer must settle on MD5 and
  // auth, and must hash the path of the full URL, not the URL itself.
  auto rfc2617 = digest_authorization_with_cnonce(
      challenge(R"(Digest realm="testrealm@host.com", qop="auth,auth-int", )"
                R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")"),
      "Mufasa", "Circle Of Life", "GET", "http://www.nowhere.org/dir/index.html", "0a4f113b");
  ASSERT_TRUE(rfc2617);
  // Comparing the whole string also pins the order of the parameters and which of them go without
  // quotes: algorithm, qop and nc.
  EXPECT_EQ(*rfc2617,
            R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
            R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", algorithm=MD5, qop=auth, )"
            R"(nc=00000001, cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41")");

  // Here the URL is already a bare path, and the qop list has a space after its comma. The
  // password differs from the one above in the case of "of", which changes the hash.
  auto rfc7616 = digest_authorization_with_cnonce(
      challenge(R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, )"
                R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")"),
      "Mufasa", "Circle of Life", "GET", "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
  ASSERT_TRUE(rfc7616);
  EXPECT_EQ(param(*rfc7616, "response"), "8ca523f5e9506fed4657c9700eebdbec");
}

TEST(DigestAuthorization, ChallengeVariants) {
  const std::string ha2 = test::md5_hex("POST:/api");
  // The realm goes into this hash with its comma, so a parser that split the challenge at each
  // comma would give another response.
  const std::string ha1 = test::md5_hex("u:r, with comma:p");
  struct Case {
    const char* name;
    std::string challenge;
    std::string algorithm;  // echoed parameter
    std::string response;
    // True where the answer must use qop=auth. The hash then runs over ha1:N:00000001:CN:auth:ha2
    // and the header carries nc; otherwise it runs over ha1:N:ha2 and nc is left out.
    bool qop;
  } cases[] = {
      {"qop auth-int only: no qop", R"(Digest realm="r, with comma", nonce="N", qop="auth-int")", "MD5",
       test::md5_hex(ha1 + ":N:" + ha2), false},
      {"no algorithm means MD5", R"(digest realm="r, with comma",nonce="N",qop="auth")", "MD5",
       test::md5_hex(ha1 + ":N:00000001:CN:auth:" + ha2), true},
      {"MD5-sess in any case is echoed", R"(Digest realm="r, with comma", nonce="N", algorithm=md5-SESS)",
       "md5-SESS", test::md5_hex(test::md5_hex(ha1 + ":N:CN") + ":N:" + ha2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = digest_authorization_with_cnonce(challenge(c.challenge), "u", "p", "POST", "http://h/api", "CN");
    ASSERT_TRUE(header);
    // Searched as plain text because param() would stop at the comma in the realm.
    EXPECT_NE(header->find(R"(realm="r, with comma")"), std::string::npos) << *header;
    EXPECT_EQ(param(*header, "algorithm"), c.algorithm);
    EXPECT_EQ(param(*header, "response"), c.response);
    EXPECT_EQ(param(*header, "nc"), c.qop ? "00000001" : "<none>");
    EXPECT_EQ(header->find("opaque"), std::string::npos);
  }
}

TEST(DigestAuthorization, UnusableChallengesGetNoAnswer) {
  // Besides the plain misfits, the list holds a realm with bytes outside ASCII, and a Digest
  // challenge that stands second, behind a Basic one; neither may be answered.
  const std::vector<std::vector<HttpHeader>> unusable = {
      {},
      challenge(R"(Basic realm="r")"),
      challenge(R"(Digest realm="r", nonce="N", algorithm=SHA-256)"),
      challenge("Digest realm=\"r\xC3\xA9\", nonce=\"N\""),
      {{"www-authenticate", "Basic realm=\"r\""}, {"www-authenticate", R"(Digest realm="r", nonce="N")"}},
  };
  for (const auto& headers : unusable) EXPECT_FALSE(digest_authorization(headers, "u", "p", "GET", "/"));
}

TEST(DigestAuthorization, RandomClientNonce) {
  const auto headers = challenge(R"(Digest realm="r", nonce="N", qop="auth", opaque="")");
  auto a = digest_authorization(headers, "u", "p", "GET", "/");
  auto b = digest_authorization(headers, "u", "p", "GET", "/");
  ASSERT_TRUE(a && b);
  // Sixteen hex digits hold 64 bits, so two calls giving the same value by chance can be left out
  // of account.
  EXPECT_TRUE(std::regex_match(param(*a, "cnonce"), std::regex("[0-9a-f]{16}"))) << *a;
  EXPECT_NE(param(*a, "cnonce"), param(*b, "cnonce"));
  // An opaque that is present but empty is sent back empty, while one that was absent from the
  // challenge is not sent at all.
  EXPECT_NE(a->find(R"(, opaque="")"), std::string::npos) << *a;
}

// The query stays in the result because it is part of what gets hashed. A URL without a path gives
// "/", and text without a leading slash gets one.
TEST(DigestRequestUri, FromUrlText) {
  EXPECT_EQ(digest_request_uri("http://h:8080/a/b?x=1"), "/a/b?x=1");
  EXPECT_EQ(digest_request_uri("https://h"), "/");
  EXPECT_EQ(digest_request_uri("a/b"), "/a/b");
  EXPECT_EQ(digest_request_uri("/x"), "/x");
}

}  // namespace digest_auth_test
}  // namespace kx
