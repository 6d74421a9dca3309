/*
 * Checks the URL, base64, digest and masking functions through tables whose rows hold a function
 * name, its arguments and the expected value. Each test hands its table to test::run_cases, and
 * the digest test also compares two calls directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/functions_encoding.hpp"
#include "function_table.hpp"

namespace kx {
namespace functions_encoding_test {

using test::FnCase;
using test::I;
using test::S;

// Encoding works on UTF-8 bytes, so ä becomes %C3%A4. Decoding leaves a malformed escape such as
// %zz or %4 as typed and keeps + as it is, but a well-formed escape that yields broken UTF-8, such
// as a lone %C3, gives Null.
TEST(EncodingFunctions, UrlEncoding) {
  const FnCase cases[] = {
      {"url_encode", {S("a b&c=ä")}, S("a%20b%26c%3D%C3%A4")},
      {"url_encode", {S("A-z_0.9~")}, S("A-z_0.9~")},
      {"url_encode", {S("/+")}, S("%2F%2B")},
      {"url_encode", {Null{}}, S("")},
      {"url_decode", {S("a%20b")}, S("a b")},
      {"url_decode", {S("a+b")}, S("a+b")},
      {"url_decode", {S("100%")}, S("100%")},
      {"url_decode", {S("%zz")}, S("%zz")},
      {"url_decode", {S("%4")}, S("%4")},
      {"url_decode", {S("%e2%82%ac")}, S("€")},
      {"url_decode", {S("%C3")}, Null{}},
  };
  test::run_cases(cases);
}

// Decoding accepts only the canonical spelling. In YR== the R is 010001, and its last four bits
// belong to no byte, so they must be zero; YQ== passes because Q is 010000. The text /w== is well
// formed but decodes to byte FF, which is not UTF-8, hence Null.
TEST(EncodingFunctions, StrictBase64) {
  const FnCase cases[] = {
      {"base64_encode", {S("a")}, S("YQ==")},
      {"base64_encode", {S("ab")}, S("YWI=")},
      {"base64_encode", {S("abc")}, S("YWJj")},
      {"base64_encode", {S("")}, S("")},
      {"base64_encode", {S("é?>")}, S("w6k/Pg==")},
      {"base64_decode", {S("YQ==")}, S("a")},
      {"base64_decode", {S("YWI=")}, S("ab")},
      {"base64_decode", {S("w6k/Pg==")}, S("é?>")},
      {"base64_decode", {S("")}, S("")},
      {"base64_decode", {S("YQ")}, Null{}},
      {"base64_decode", {S("YR==")}, Null{}},
      {"base64_decode", {S("YWJ=")}, Null{}},
      {"base64_decode", {S("/w==")}, Null{}},
      {"base64_decode", {S("YQ===")}, Null{}},
      {"base64_decode", {S("Y===")}, Null{}},
      {"base64_decode", {S("YQ=a")}, Null{}},
      {"base64_decode", {S("YQ==YQ==")}, Null{}},
      {"base64_decode", {S("YW Jj")}, Null{}},
      {"base64_decode", {S("YWJj\n")}, Null{}},
      {"base64_decode", {S("w6k_Pg==")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(EncodingFunctions, Digests) {
  const FnCase cases[] = {
      {"hash_sha256", {S("")}, S("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
      {"hash_sha1", {S("abc")}, S("a9993e364706816aba3e25717850c26c9cd0d89d")},
      {"hash_sha1", {Null{}}, S("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
      {"hash_sha512", {S("abc")},
       S("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")},
  };
  test::run_cases(cases);
  // An Int is hashed as its text, so 5 and "5" share one digest.
  test::expect_same_value(test::call("hash_sha256", {I(5)}), test::call("hash_sha256", {S("5")}));
}

// Card masking drops non-digits first, so "12-34" has four digits and nothing left to hide. The
// email star count follows bytes: é takes two, so one star follows it, while j gets none. The
// first @ ends the masked part.
TEST(EncodingFunctions, Masks) {
  const FnCase cases[] = {
      {"mask_card", {S("4111 1111 1111 1234")}, S("************1234")},
      {"mask_card", {S("12-34")}, S("1234")},
      {"mask_card", {S("ab1")}, Null{}},
      {"mask_card", {I(123456)}, S("**3456")},
      {"mask_email", {S("john.doe@x.y")}, S("j*******@x.y")},
      {"mask_email", {S("j@x.y")}, S("j@x.y")},
      {"mask_email", {S("@x.y")}, Null{}},
      {"mask_email", {S("nobody")}, Null{}},
      {"mask_email", {S("é@x")}, S("é*@x")},
      {"mask_email", {S("ab@c@d")}, S("a*@c@d")},
      {"mask_email", {Null{}}, Null{}},
  };
  test::run_cases(cases);
}

}  // namespace
}  // namespace kx
