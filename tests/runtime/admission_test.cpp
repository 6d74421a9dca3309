/*
 * Seals a small plan with a test key, passes it to admit_artifact under different profiles, value
 * files and secret lookups, and checks either the summary or the refusal text. The fixture
 * supplies the key, a trust store that lists it and the plan, so a test varies just the input it
 * is about. Some tests break two things at once, and the message that comes back fixes the order
 * of the checks: artifact integrity before policy, and policy before configuration values and
 * required secrets.
 */
#include "runtime/admission.hpp"

#include <gtest/gtest.h>

#include <set>

#include "runtime_test_util.hpp"

namespace kx {
namespace admission_test {

struct AdmissionTest : ::testing::Test {
  // Must stay declared before trust: members are initialised in declaration order, and the trust
  // entry is built from this key.
  runtime_test::TestKey key;
  LoadedTrustStore trust{{key.trust_entry("Ann")}, {}, 0};
  SecretHeld nothing_held = [](std::string_view) { return false; };
  // The nodes cover the ways a refusal can name a node: by label, by node_id when the label is
  // empty, and by neither. The last node has no node_type and counts as the empty type.
  Json plan = Json::parse(R"({"run_id":"p","lanes":[
    {"nodes":[{"node_id":"a","node_type":"shell_exec","label":"A"},{"node_id":"b","node_type":"shell_exec","label":"B"},
              {"node_id":"c1","node_type":"ssh_exec","label":""},{"node_type":"log"}]},
    {"nodes":[{"node_id":"n","label":"Nameless"}]}]})");

  // A text that does not parse fails the test but still yields a default profile, so the caller
  // runs on. The source is set by hand because the text does not come from a file; policy refusals
  // quote it in brackets at the end.
  RuntimeProfile profile(const char* text) {
    auto parsed = parse_runtime_profile(text);
    EXPECT_TRUE(parsed) << parsed.error();
    RuntimeProfile p = parsed.value_or(RuntimeProfile{});
    p.source = "/etc/kestrel/runtime.json";
    return p;
  }
};

TEST_F(AdmissionTest, OpenProfileAdmitsAndSummarises) {
  Json artifact = runtime_test::seal_with(key, plan);
  auto result = admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, std::nullopt, nothing_held);
  ASSERT_TRUE(result) << result.error();
  Json summary = admission_summary_json(*result);
  // Comparing the dumped text pins member order as well as values. The two shell_exec nodes give
  // one entry, the types come out sorted, and the node without a type puts an empty string in
  // front.
  EXPECT_EQ(json_dump(summary),
            R"({"admitted":true,"keyId":")" + key.key_id + R"(","owner":"Ann","planHash":")" +
                compute_plan_hash(plan) + R"(","planName":null,"nodeTypes":["","log","shell_exec","ssh_exec"],)" +
                R"("configuration":)" + json_dump(configuration_summary(result->configuration)) + "}");
}

TEST_F(AdmissionTest, PolicyRefusalNamesTypesLabelsAndProfile) {
  Json meta = Json{{"variables", Json{{"v", Json{{"type", "number"}, {"default", "1"}}}}}};
  // "x" is no number, so this value would be refused on its own; passing it along with a denying
  // profile shows which check speaks first.
  std::optional<ConfigurationValues> faulty = ConfigurationValues{std::nullopt, {{"v", "x"}}, "values.json"};
  Json artifact = runtime_test::seal_with(key, plan, meta);
  auto denied = admit_artifact(
      artifact, "0.9.0", trust, profile(R"({"formatVersion":1,"policy":{"deniedNodeTypes":["shell_exec","ssh_exec"]}})"),
      faulty, nothing_held);
  // Both shell_exec nodes are listed by label in plan order, while c1 appears by its id because
  // its label is empty.
  EXPECT_EQ(denied.error(), "runtime policy: node types not allowed on this machine — shell_exec (A, B); ssh_exec (c1) "
                            "[/etc/kestrel/runtime.json]");
  auto allow = admit_artifact(artifact, "0.9.0", trust,
                              profile(R"({"formatVersion":1,"policy":{"allowedNodeTypes":["shell_exec","ssh_exec"]}})"),
                              std::nullopt, nothing_held);
  // An allow list refuses whatever it leaves out, including the empty type, which sorts first and
  // leaves two spaces before "(Nameless)". The log node has neither label nor id and shows as "?".
  EXPECT_EQ(allow.error(), "runtime policy: node types not allowed on this machine —  (Nameless); log (?) "
                           "[/etc/kestrel/runtime.json]");
  // With the policy satisfied the faulty value is reported.
  auto open = admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, faulty, nothing_held);
  EXPECT_EQ(open.error(), "variable v: \"x\" is not a number");
}

TEST_F(AdmissionTest, AFileForAnotherProfileIsRefused) {
  Json meta = Json{{"profile", "prod"}, {"variables", Json{{"v", Json{{"type", "number"}, {"default", "1"}}}}}};
  Json artifact = runtime_test::seal_with(key, plan, meta);
  // Builds a value file that differs only in the profile it claims; "2" is a valid number for v,
  // so a refusal can only come from the profile.
  auto values = [](std::optional<std::string> profile) {
    return std::optional<ConfigurationValues>(ConfigurationValues{std::move(profile), {{"v", "2"}}, "values.json"});
  };
  EXPECT_EQ(admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, values("test"), nothing_held).error(),
            "configuration: the file is for profile 'test', the artifact was compiled with profile 'prod'");
  EXPECT_TRUE(admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, values("prod"), nothing_held));
  // A file that names no profile fits an artifact compiled with any profile.
  EXPECT_TRUE(admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, values(std::nullopt), nothing_held));
}

// A secret the manifest requires must be held here (environment or keyring); the
// refusal names every missing one, once, in manifest order.
TEST_F(AdmissionTest, RequiredSecretsThisMachineLacksAreRefused) {
  // std::less<> lets contains take the string_view directly, without building a std::string. The
  // lookup below captures this set by reference, so the set has to outlive it.
  const std::set<std::string, std::less<>> held = {"DB_PASS"};
  const SecretHeld lookup = [&](std::string_view name) { return held.contains(name); };
  struct Case {
    Json required;
    std::string refusal;  // empty: admitted
  };
  // The last row traces the filtering: 7 is not a text and is skipped, DB_PASS is held, and the
  // second B is a repeat, which leaves "B, A" and the plural wording. One missing name gives the
  // singular wording.
  const Case cases[] = {
      {Json::array({"DB_PASS"}), ""},
      {Json::array(), ""},
      {Json::array({"API_TOKEN", "DB_PASS"}),
       "required secret API_TOKEN is not set: store it in the keyring or set the environment variable API_TOKEN"},
      {Json::array({"B", 7, "DB_PASS", "A", "B"}),
       "required secrets B, A are not set: store them in the keyring or set the environment variables B, A"},
  };
  for (const Case& c : cases) {
    Json artifact = runtime_test::seal_with(key, plan, Json{{"requiredSecrets", c.required}});
    auto result = admit_artifact(artifact, "0.9.0", trust, RuntimeProfile{}, std::nullopt, lookup);
    if (c.refusal.empty())
      EXPECT_TRUE(result) << c.required << ": " << result.error();
    else
      EXPECT_EQ(result ? std::string() : result.error(), c.refusal) << c.required;
  }
  // The policy is checked first.
  Json artifact = runtime_test::seal_with(key, plan, Json{{"requiredSecrets", Json::array({"API_TOKEN"})}});
  auto denied = admit_artifact(artifact, "0.9.0", trust,
                               profile(R"({"formatVersion":1,"policy":{"deniedNodeTypes":["log"]}})"), std::nullopt,
                               lookup);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("runtime policy: ")) << denied.error();
}

TEST_F(AdmissionTest, ArtifactChecksComeFirst) {
  Json artifact = runtime_test::seal_with(key, plan);
  // Editing a label after sealing leaves the signed planHash behind. The profile allows no node
  // type, yet the hash mismatch has to be the reason reported.
  artifact["plan"]["lanes"][0]["nodes"][0]["label"] = "Z";
  auto result = admit_artifact(artifact, "0.9.0", trust,
                               profile(R"({"formatVersion":1,"policy":{"allowedNodeTypes":[]}})"), std::nullopt,
                               nothing_held);
  EXPECT_TRUE(result.error().starts_with("planHash does not match (plan tampered with)")) << result.error();
}

}  // namespace
}  // namespace kx
