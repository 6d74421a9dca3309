/*
 * Checks the version range matcher and verify_artifact, the step that accepts or refuses a sealed
 * artifact before its content is used. The range tests run a table against one runner version. The
 * acceptance test seals one good artifact and then changes a copy for each rule, so every refusal
 * has a single cause.
 */
#include "runtime/artifact_checks.hpp"

#include <gtest/gtest.h>

#include "runtime_test_util.hpp"

namespace kx {
namespace artifact_checks_test {

TEST(ArtifactChecks, VersionRanges) {
  struct Case {
    const char* range;
    bool passes;
  };
  // Comparators are joined by a space or a comma and all must hold. A bare version means equality,
  // suffixes such as -rc1 are ignored, and leading zeros are accepted. An operator cut off from
  // its version, a version without exactly three numbers, and "*" next to another comparator all
  // fail to match.
  const Case cases[] = {
      {" * ", true},          {">=0.9.0", true},        {">=0.9.0 <1.0.0", true}, {">=0.9.0,<1.0.0", true},
      {"=0.9.0-rc1", true},   {"0.9.0+build", true},    {"<=0.9.0", true},         {"00.9.0", true},
      {">0.9.0", false},      {">= 0.9.0", false},      {"^0.9.0", false},         {"~0.9", false},
      {"0.9", false},         {"", false},              {"0.9.0.1", false},        {"* >=0.1.0", false},
      {"<0.9.0", false},      {"0.x.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_satisfies_range(c.range, "0.9.0"), c.passes) << c.range;
  // The runner's own version must also have three numbers, otherwise no range matches.
  EXPECT_FALSE(version_satisfies_range(">=0.1.0", "0.9"));
  EXPECT_EQ(parse_version_triple(" 1.2.3-beta "), (VersionTriple{1, 2, 3}));
  // A number too large to store makes the parse fail instead of wrapping to a small one.
  EXPECT_FALSE(parse_version_triple("1.2.99999999999999999999"));
}

TEST(ArtifactChecks, FormatChecksAndAcceptance) {
  runtime_test::TestKey key;
  Json plan = Json::parse(R"({"run_id":"p","lanes":[]})");
  Json artifact = runtime_test::seal_with(key, plan, Json{{"studioVersion", "0.0.1"}});
  std::vector<Json> entries{key.trust_entry("Ann")};

  auto accepted = verify_artifact(artifact, "0.9.0", entries);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->key_id, key.key_id);
  EXPECT_EQ(accepted->owner, "Ann");

  const std::string unsigned_text = "artifact not signed (manifest/sig missing or formatVersion < 2)";
  // The format must be an integer of at least 2: the text "2" and the fraction 2.5 are treated
  // like an unsigned file.
  for (Json format : {Json(1), Json("2"), Json(2.5)}) {
    Json changed = artifact;
    changed["formatVersion"] = format;
    EXPECT_EQ(verify_artifact(changed, "0.9.0", entries).error(), unsigned_text) << format;
  }
  Json three = artifact;
  // The format is changed after sealing and the artifact is still accepted, so formatVersion lies
  // outside the signature and higher versions are let through.
  three["formatVersion"] = 3;
  EXPECT_TRUE(verify_artifact(three, "0.9.0", entries));
  Json no_sig = artifact;
  no_sig.erase("sig");
  EXPECT_EQ(verify_artifact(no_sig, "0.9.0", entries).error(), unsigned_text);

  // The file's own public key is never used.
  runtime_test::TestKey other(3);
  Json swapped = artifact;
  swapped["publicKey"] = other.public_b64;
  EXPECT_TRUE(verify_artifact(swapped, "0.9.0", entries));

  // The manifest and signature are intact here, so the missing plan gets its own message rather
  // than a hash mismatch.
  Json no_plan = artifact;
  no_plan.erase("plan");
  EXPECT_EQ(verify_artifact(no_plan, "0.9.0", entries).error(), "plan missing");
}

}  // namespace
}  // namespace kx
