/*
 * Checks the replacement of ${name} references in text through a resolver callback.
 */
#include "engine/text/brace_refs.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace brace_refs_test {

TEST(BraceRefs, ReplacesKnownNamesAndKeepsTheRestAsWritten) {
  // An empty string and no value differ: [${EMPTY}] becomes [], while ${OTHER} stays as written.
  auto resolve = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOST") return std::string("db.local");
    if (name == "EMPTY") return std::string();
    return std::nullopt;
  };
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // In ${${HOST}} the name ends at the first closing brace, giving ${HOST, which the resolver does
  // not know, so nothing is replaced.
  const Case cases[] = {
      {"plain", "plain"},
      {"${HOST}:5432", "db.local:5432"},
      {"${ HOST }", "db.local"},
      {"[${EMPTY}]", "[]"},
      {"${OTHER} and ${HOST}", "${OTHER} and db.local"},
      {"open ${HOST", "open ${HOST"},
      {"${${HOST}}", "${${HOST}}"},
      {"$HOST {HOST}", "$HOST {HOST}"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_brace_refs(c.in, resolve), c.out) << c.in;
}

}  // namespace
}  // namespace kx
