/*
 * Checks the values prepared before a run starts: the header line of the log, the run id, the host
 * name and the monitor address. They are drawn from the artifact and from environment variables,
 * which the fixture sets to known values so that the machine running the tests has no influence. A
 * test that needs another value declares its own ScopedEnv on top of the fixture's.
 */
#include "runtime/log_header.hpp"

#include <gtest/gtest.h>

#include "runtime_test_util.hpp"

namespace kx {
namespace log_header_test {

using runtime_test::ScopedEnv;

TEST(LogHeader, ExpandEnvRefs) {
  ScopedEnv a("KX_T_A", "alpha");
  ScopedEnv b("KX_T_B", "beta");
  ScopedEnv empty("KX_T_EMPTY", "");
  ScopedEnv unset("KX_T_UNSET", std::nullopt);
  struct Case {
    const char* text;
    std::optional<std::string> out;
  };
  // One reference that is unset or empty voids the whole text, so a half-built address is not
  // returned. An unclosed reference is kept as plain text, and outer spaces are trimmed, which
  // leaves nothing of a blank input.
  const Case cases[] = {
      {"  https://${KX_T_A}/${ KX_T_B }  ", "https://alpha/beta"},
      {"https://${KX_T_UNSET}/x", std::nullopt},
      {"https://${KX_T_EMPTY}/x", std::nullopt},
      {"https://h/${KX_T_A", "https://h/${KX_T_A"},
      {"   ", std::nullopt},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_env_refs(c.text), c.out) << c.text;
  // With a filter, a name outside the set counts as missing even though the variable is set in the
  // environment.
  EnvNameFilter only_b = std::set<std::string, std::less<>>{"KX_T_B"};
  EXPECT_EQ(expand_env_refs("x/${KX_T_B}", only_b), "x/beta");
  EXPECT_EQ(expand_env_refs("x/${KX_T_A}", only_b), std::nullopt);
}

TEST(LogHeader, PathSafeIds) {
  EXPECT_EQ(path_safe_id("orders-2024_v1.0"), "orders-2024_v1.0");
  // Each slash becomes an underscore and the dots stay, so the result is a single path component.
  // An id of just ".." would still name the parent folder, and an empty one would name none, so
  // both become "_".
  EXPECT_EQ(path_safe_id("../../etc/passwd"), ".._.._etc_passwd");
  EXPECT_EQ(path_safe_id(".."), "_");
  EXPECT_EQ(path_safe_id(""), "_");
  EXPECT_EQ(path_safe_id("a b/c\\d"), "a_b_c_d");
}

struct RunInputsTest : ::testing::Test {
  ScopedEnv run_id{"KESTREL_RUN_ID", std::nullopt};
  ScopedEnv url{"MONITOR_URL", std::nullopt};
  // The spaces are there to be trimmed. COMPUTERNAME holds a different name, which shows that
  // HOSTNAME wins.
  ScopedEnv hostname{"HOSTNAME", "  build-host "};
  ScopedEnv computer{"COMPUTERNAME", "other"};
  AdmissionResult admission;
};

TEST_F(RunInputsTest, HeaderMembersAndDefaults) {
  Json artifact = Json::parse(R"({"formatVersion":2,"manifest":{"planName":"orders",
      "planVersion":{"id":"v7","label":""},"studio":{"id":"s1","label":"Desk"},"planHash":"sha256:ab"},
      "plan":{"run_id":"orders","lanes":[]}})");
  RunInputs in = prepare_run_inputs(artifact, admission, std::nullopt);
  Json header = Json::parse(in.header_line);
  // Dumping the parsed header gives the same text back, so the line is in compact form.
  EXPECT_EQ(in.header_line, json_dump(header));
  std::vector<std::string> keys;
  for (auto it = header.begin(); it != header.end(); ++it) keys.push_back(it.key());
  // Json keeps members in the order they were written, so this compares the order in the file too.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "logFormat", "emittedAt", "runner", "artifact", "configuration"}));
  EXPECT_EQ(header["kind"], "harrier-log-header");
  EXPECT_EQ(header["logFormat"], 1);
  EXPECT_EQ(json_dump(header["runner"]), R"({"os":"linux","arch":"x86_64","version":"0.9.0","host":"build-host"})");
  // Manifest members that are absent are written as null instead of being dropped, while logLevel
  // falls back to "normale".
  EXPECT_EQ(json_dump(header["artifact"]),
            R"({"formatVersion":2,"planName":"orders","planVersion":{"id":"v7","label":""},"studio":{"id":"s1","label":"Desk"},)"
            R"("studioVersion":null,"planHash":"sha256:ab","logLevel":"normale","artifactId":"orders","profile":null,)"
            R"("platform":null,"createdAt":null,"requiredSecrets":null})");
  // The version's label is empty, so its id stands in; the studio has a label and uses it.
  EXPECT_EQ(in.plan_version, "v7");
  EXPECT_EQ(in.studio_label, "Desk");
  EXPECT_EQ(in.log_level, "normale");
  EXPECT_TRUE(in.run_id.starts_with("orders-")) << in.run_id;
  // The plan handed to the engine carries the run id chosen here, not the "orders" it was compiled
  // with.
  EXPECT_EQ(Json::parse(in.plan_json)["run_id"], in.run_id);
  EXPECT_FALSE(in.monitor_url);
}

TEST_F(RunInputsTest, RunIdAndHostRules) {
  // A blank HOSTNAME gives no host at all; COMPUTERNAME is still set to "other" by the fixture and
  // is not used.
  ScopedEnv blank_host("HOSTNAME", "  ");
  ScopedEnv id("KESTREL_RUN_ID", "  nightly 01  ");
  Json artifact = Json::parse(R"({"manifest":null,"plan":{"run_id":"../x","lanes":[]}})");
  RunInputs in = prepare_run_inputs(artifact, admission, std::nullopt);
  // "  nightly 01  " is trimmed first, then its inner space becomes an underscore. A given id gets
  // no generated suffix.
  EXPECT_EQ(in.run_id, "nightly_01");
  // The artifact id keeps its raw text; only the run id is cleaned.
  EXPECT_EQ(in.artifact_id, "../x");
  EXPECT_FALSE(in.runner_host);
  EXPECT_EQ(Json::parse(in.header_line)["runner"]["host"], nullptr);

  // A blank run id counts as unset, so an id is generated from the plan's run_id, or from "plan"
  // when it has none.
  ScopedEnv no_id("KESTREL_RUN_ID", "   ");
  Json no_run_id = Json::parse(R"({"manifest":{},"plan":{"lanes":[]}})");
  RunInputs generated = prepare_run_inputs(no_run_id, admission, std::nullopt);
  EXPECT_EQ(generated.artifact_id, "plan");
  EXPECT_TRUE(generated.run_id.starts_with("plan-"));
  RunInputs escaped = prepare_run_inputs(artifact, admission, std::nullopt);
  // "../x" is cleaned to ".._x" before the suffix is added.
  EXPECT_TRUE(escaped.run_id.starts_with(".._x-")) << escaped.run_id;
}

TEST_F(RunInputsTest, MonitorAddressAndToken) {
  ScopedEnv secret("KX_T_SECRET", "s3cr3t");
  ScopedEnv host("KX_T_HOST", "mon.example");
  Json artifact = Json::parse(R"({"manifest":{"monitor":" https://${KX_T_HOST}/in?k=${KX_T_SECRET} "},"plan":{}})");
  RunInputs open = prepare_run_inputs(artifact, admission, std::nullopt);
  EXPECT_EQ(open.monitor_url, "https://mon.example/in?k=s3cr3t");
  // An address taken from the manifest does not get the monitor token; whoever compiled the
  // artifact chose it, not the machine's operator.
  EXPECT_FALSE(open.monitor_token_allowed);

  // Secrets restricted to the declared ones: an undeclared name drops the manifest address.
  EnvNameFilter declared = std::set<std::string, std::less<>>{"KX_T_HOST"};
  RunInputs restricted = prepare_run_inputs(artifact, admission, declared);
  EXPECT_FALSE(restricted.monitor_url);

  // With the manifest address dropped, MONITOR_URL is used, and since it comes from this machine
  // the token may go with it.
  ScopedEnv op("MONITOR_URL", "http://127.0.0.1:9/ops");
  RunInputs fallback = prepare_run_inputs(artifact, admission, declared);
  EXPECT_EQ(fallback.monitor_url, "http://127.0.0.1:9/ops");
  EXPECT_TRUE(fallback.monitor_token_allowed);
}

}  // namespace
}  // namespace kx
