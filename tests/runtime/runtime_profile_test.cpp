/*
 * Turns profile JSON into a policy, asks that policy which node types may run, and looks profiles
 * up on disk. The first two tests hand text straight to parse_runtime_profile; the last goes
 * through resolve_runtime_profile, which puts the file path in front of the parser's message.
 * Fixed messages are compared whole, so rewording one in the parser fails a test here.
 */
#include "runtime/runtime_profile.hpp"

#include <gtest/gtest.h>

#include "runtime_test_util.hpp"

namespace kx {
namespace runtime_profile_test {

TEST(RuntimeProfile, ParseErrors) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Several rows fix the order of the checks. An object with an unknown key and no version reports
  // the key, and when both node type lists are bad the denied list is reported. The values 1.0,
  // "1" and -1 count as a missing version, while 2 gets the message about updating the runner.
  const Case cases[] = {
      {"[]", "must be a JSON object"},
      {R"({"owner":1})", "unknown key \"owner\": the profile is for a newer runner or contains a typo"},
      {R"({"formatVersion":1,"owner":1})", "unknown key \"owner\": the profile is for a newer runner or contains a typo"},
      {R"({})", "\"formatVersion\": 1 is missing"},
      {R"({"formatVersion":1.0})", "\"formatVersion\": 1 is missing"},
      {R"({"formatVersion":"1"})", "\"formatVersion\": 1 is missing"},
      {R"({"formatVersion":-1})", "\"formatVersion\": 1 is missing"},
      {R"({"formatVersion":null})", "\"formatVersion\": 1 is missing"},
      {R"({"formatVersion":2})", "formatVersion 2 not supported (this runner reads 1): update the runner"},
      {R"({"formatVersion":1,"description":3})", "\"description\" must be a text"},
      {R"({"formatVersion":1,"policy":[]})", "\"policy\" must be an object"},
      {R"({"formatVersion":1,"policy":{"allow":[]}})", "unknown key \"policy.allow\""},
      {R"({"formatVersion":1,"policy":{"deniedNodeTypes":"tmap"}})", "\"policy.deniedNodeTypes\" must be a list"},
      {R"({"formatVersion":1,"policy":{"allowedNodeTypes":["Tmap"]}})",
       "\"policy.allowedNodeTypes\": unknown node type \"Tmap\""},
      {R"({"formatVersion":1,"policy":{"allowedNodeTypes":[" "]}})",
       "\"policy.allowedNodeTypes\": each entry must be a node type"},
      {R"({"formatVersion":1,"policy":{"allowedNodeTypes":[3],"deniedNodeTypes":[null]}})",
       "\"policy.deniedNodeTypes\": each entry must be a node type"},
      {R"({"formatVersion":1,"secrets":true})", "\"secrets\" must be an object"},
      {R"({"formatVersion":1,"secrets":{"all":true}})", "unknown key \"secrets.all\""},
      {R"({"formatVersion":1,"secrets":{"onlyDeclared":"yes"}})", "\"secrets.onlyDeclared\" must be true or false"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_runtime_profile(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // The comparison stops at the prefix, so the detail after it may change.
  EXPECT_TRUE(parse_runtime_profile("{,").error().starts_with("invalid JSON: "));
}

TEST(RuntimeProfile, PolicyDecisions) {
  // "tmap" is on both lists and ends up refused, so denial wins. Blanks around a name and a
  // repeated "log" are accepted, and a null "secrets" leaves only_declared false.
  auto profile = parse_runtime_profile(
      R"({"formatVersion":1,"policy":{"allowedNodeTypes":[" tmap ","log","log"],"deniedNodeTypes":["tmap"]},"secrets":null})");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_FALSE(profile->only_declared);
  EXPECT_FALSE(node_type_allowed(profile->policy, "tmap"));
  EXPECT_TRUE(node_type_allowed(profile->policy, "log"));
  EXPECT_FALSE(node_type_allowed(profile->policy, "filter"));
  EXPECT_FALSE(node_type_allowed(profile->policy, ""));

  // A list that is present but empty still restricts: it refuses "log" instead of counting as no
  // list.
  auto empty_allow = parse_runtime_profile(R"({"formatVersion":1,"policy":{"allowedNodeTypes":[]}})");
  ASSERT_TRUE(empty_allow);
  EXPECT_FALSE(node_type_allowed(empty_allow->policy, "log"));

  // Without a policy even an unknown name passes, because names are checked against the known
  // types when the lists are parsed, not when a type is queried.
  auto open = parse_runtime_profile(R"({"formatVersion":1,"policy":null,"secrets":{}})");
  ASSERT_TRUE(open);
  EXPECT_TRUE(node_type_allowed(open->policy, "no_such_kind"));
}

TEST(RuntimeProfile, Resolution) {
  runtime_test::TempFolder home;
  runtime_test::ScopedEnv h("HOME", home.path.string());
  // A variable holding just blanks counts as unset, so the lookup goes on to the default path
  // under HOME.
  runtime_test::ScopedEnv blank("KESTREL_RUNTIME_PROFILE", "   ");
  auto open = resolve_runtime_profile(std::nullopt);
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->source);

  auto default_path = home.path / ".kestrel" / "runtime.json";
  runtime_test::write_file(default_path, R"({"formatVersion":1,"secrets":{"onlyDeclared":true}})");
  auto from_default = resolve_runtime_profile(std::nullopt);
  ASSERT_TRUE(from_default);
  EXPECT_TRUE(from_default->only_declared);
  EXPECT_EQ(from_default->source, default_path);

  // An explicitly given path must exist, whereas the absent default file above gave an open
  // profile with no source.
  EXPECT_EQ(resolve_runtime_profile(home.path / "x.json").error(),
            "runtime profile missing (" + (home.path / "x.json").string() + ")");
  // These bytes are not valid UTF-8, which is reported as unreadable, apart from the "not valid"
  // used for text that fails the profile rules.
  runtime_test::write_file(home.path / "bad.json", "\xff\xfe");
  EXPECT_TRUE(resolve_runtime_profile(home.path / "bad.json")
                  .error()
                  .starts_with("runtime profile unreadable (" + (home.path / "bad.json").string() + "): "));
  runtime_test::write_file(home.path / "v2.json", R"({"formatVersion":2})");
  EXPECT_EQ(resolve_runtime_profile(home.path / "v2.json").error(),
            "runtime profile not valid (" + (home.path / "v2.json").string() +
                "): formatVersion 2 not supported (this runner reads 1): update the runner");
}

}  // namespace
}  // namespace kx
