/*
 * Checks how single settings are read from a node's JSON: trimming, number and boolean parsing,
 * secret references, and the record of keys read with the defaults offered for them. Each test
 * builds a NodeSpec from JSON text through build_node_spec, calls getters on it and compares the
 * answers with literals. A value that a getter refuses shows up as the caller's default, so the
 * defaults are chosen to differ from the parsed results. The secret tests also replace the
 * process-wide credential store, which is why they run in a fixture that puts the earlier store
 * back.
 */
#include "engine/plan/settings_getters.hpp"

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx {
namespace settings_getters_test {

// Both arguments are JSON text, not plain strings, so a text resource has to carry its own quotes,
// as in R"("text")". Without a second argument the resource is JSON null.
NodeSpec spec_with(const char* props, const char* resource = "null") {
  Json envelope = Json::object();
  envelope["props"] = Json::parse(props);
  envelope["resource"] = Json::parse(resource);
  auto spec = build_node_spec(envelope);
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

// One prop `v` holding the given JSON text.
NodeSpec single(const std::string& value_json) { return spec_with(("{\"v\":" + value_json + "}").c_str()); }

// Text is trimmed, including blanks outside ASCII: a no-break space, x and an ideographic space
// give "x". Text that is empty after trimming counts as missing and yields the default. Numbers
// and booleans are rendered as text, with 100.0 keeping its fraction, while null, arrays and
// objects yield the default.
TEST(SettingsGetters, PropStrTrimsAndRendersScalars) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("  abc  ")", "abc"}, {R"("   ")", "dflt"},   {"5", "5"},          {"true", "true"},
      {"2.5", "2.5"},          {"100.0", "100.0"},     {"-7", "-7"},        {"null", "dflt"},
      {"[1]", "dflt"},         {"{}", "dflt"},         {R"("\u00a0x\u3000")", "x"},
  };
  for (const auto& [json, expected] : cases) {
    auto spec = single(json);
    EXPECT_EQ(get_prop_str(spec, "v", "dflt"), expected) << json;
  }
  // The default comes back untouched: trimming applies to the stored value only, so the blanks
  // around "spaced" survive.
  auto spec = spec_with("{}");
  EXPECT_EQ(get_prop_str(spec, "v", "  spaced  "), "  spaced  ");
}

// A blank value and an absent key give the same error, and a value that is present is returned
// trimmed.
TEST(SettingsGetters, RequiredTextNamesTheKey) {
  auto spec = spec_with(R"({"table":"   ","name":" t1 "})");
  auto table = require_prop_str(spec, "table");
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(), "required field 'table' missing or empty");
  EXPECT_EQ(require_prop_str(spec, "absent").error(), "required field 'absent' missing or empty");
  EXPECT_EQ(require_prop_str(spec, "name").value(), "t1");
}

// An expected 9 means the value was refused, since 9 is the default passed below. Text may have
// blanks around it and one leading plus, so " +42 " reads as 42. A fraction or exponent is refused
// even when the number is whole, as with 42.0. The largest accepted value is 2^64-1; one more
// takes the default instead of wrapping to 0.
TEST(SettingsGetters, U64AcceptsDigitsOnly) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"42", 42},
      {R"("42")", 42},
      {R"(" +42 ")", 42},
      {"-1", 9},
      {R"("-1")", 9},
      {"42.0", 9},
      {"4.2e1", 9},
      {R"("4 2")", 9},
      {R"("0x10")", 9},
      {R"("")", 9},
      {R"("+")", 9},
      {R"("++1")", 9},
      {"true", 9},
      {"null", 9},
      {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", 9},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [json, expected] : cases) {
    auto spec = single(json);
    EXPECT_EQ(get_prop_u64(spec, "v", 9), expected) << json;
  }
  EXPECT_EQ(get_prop_u64(spec_with("{}"), "v", 9), 9u);
}

TEST(SettingsGetters, BoolReadsWordsAndNumbers) {
  const std::pair<const char*, bool> with_default_false[] = {
      {R"("YES")", true},  {R"(" On ")", true}, {R"("1")", true},  {"2", true},      {"-1", true},
      {"true", true},      {"false", false},    {R"("")", false},  {R"("  ")", false},
      {R"("OFF")", false}, {R"("No")", false},  {"0", false},
  };
  // Running each case under both defaults proves that the value decides. Empty and blank text
  // therefore mean false here, whereas get_prop_str treats them as missing.
  for (const auto& [json, expected] : with_default_false) {
    EXPECT_EQ(get_prop_bool(single(json), "v", false), expected) << json;
    EXPECT_EQ(get_prop_bool(single(json), "v", true), expected) << json;
  }
  // These values are not understood as booleans, so the answer follows the default. Integers such
  // as 2 and -1 count as true above, but 1.0 and 2^64-1 do not.
  for (const char* json : {R"("y")", R"("si")", "1.0", "null", "18446744073709551615", "[]", "{}"}) {
    EXPECT_TRUE(get_prop_bool(single(json), "v", true)) << json;
    EXPECT_FALSE(get_prop_bool(single(json), "v", false)) << json;
  }
}

// Signed and unsigned JSON integers are both covered: a signed 7 is accepted and -7 gives no
// value, so a negative number never wraps into a huge one.
TEST(SettingsGetters, LenientU64OfValues) {
  EXPECT_EQ(parse_lenient_u64(Json(std::uint64_t{7})), 7u);
  EXPECT_EQ(parse_lenient_u64(Json(std::int64_t{7})), 7u);
  EXPECT_EQ(parse_lenient_u64(Json(std::int64_t{-7})), std::nullopt);
  EXPECT_EQ(parse_lenient_u64(Json("\t12\n")), 12u);
  EXPECT_EQ(parse_lenient_u64(Json::array()), std::nullopt);
}

TEST(SettingsGetters, ResourceGettersReadWithoutRecording) {
  // The key `host` is in both places with different values, so reading "db1" proves that the
  // resource is consulted and not the props.
  auto spec = spec_with(R"({"host":"p"})", R"({"host":" db1 ","port":"5432","timeout":-3})");
  EXPECT_EQ(get_resource_str(spec, "host", "localhost"), "db1");
  EXPECT_EQ(get_resource_str(spec, "user", "u"), "u");
  EXPECT_EQ(get_resource_u64(spec, "port", 1), 5432u);
  // -3 has no unsigned reading, so the default 30 applies.
  EXPECT_EQ(get_resource_u64(spec, "timeout", 30), 30u);
  // Resource reads leave used_props empty; they are recorded in used_resource, as the last test of
  // this group checks.
  EXPECT_TRUE(spec.used_props.snapshot().empty());
  // A resource that is text instead of an object has no members to look up, so the default is
  // returned.
  EXPECT_EQ(get_resource_str(spec_with("{}", R"("text")"), "host", "d"), "d");
}

// Swaps in an in-memory credential store around each test, because the store is shared by the
// whole process and would otherwise leak between tests.
class SecretGetters : public testing::Test {
protected:
  void SetUp() override {
    // The swap comes before store_secret, so the test secret is written while the in-memory store
    // is installed. It also fills previous_ before the assertion, because TearDown runs even if
    // that assertion fails.
    previous_ = set_process_credential_store(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(store_secret("KX_PLAN_GETTER_SECRET", "s3cr3t").has_value());
  }
  void TearDown() override { set_process_credential_store(previous_); }
  std::shared_ptr<CredentialStore> previous_;
};

// `password` is a secret key, so its reference is replaced and the blanks around it are dropped.
// `user` is not one, so the same reference stays as text in the props, yet it is expanded when
// read from the resource. A reference to an unknown name leaves the whole text as it was.
TEST_F(SecretGetters, SecretKeysExpandReferencesOthersKeepThem) {
  auto spec = spec_with(R"({"password":" ${KX_PLAN_GETTER_SECRET} ","user":"${KX_PLAN_GETTER_SECRET}",
                           "token":"a-${KX_PLAN_UNKNOWN_SECRET}"})",
                        R"({"user":"${KX_PLAN_GETTER_SECRET}"})");
  EXPECT_EQ(get_prop_str(spec, "password", ""), "s3cr3t");
  EXPECT_EQ(require_prop_str(spec, "password").value(), "s3cr3t");
  EXPECT_EQ(get_prop_str(spec, "user", ""), "${KX_PLAN_GETTER_SECRET}");
  EXPECT_EQ(get_prop_str(spec, "token", ""), "a-${KX_PLAN_UNKNOWN_SECRET}");
  EXPECT_EQ(get_resource_str(spec, "user", ""), "s3cr3t");
  // The default is never expanded.
  EXPECT_EQ(get_prop_str(spec, "bearerToken", "${KX_PLAN_GETTER_SECRET}"), "${KX_PLAN_GETTER_SECRET}");
}

// The match is on the whole key and on case: `password` is in the list but `Password` is not, and
// `hmacSecret` is but plain `secret` is not.
TEST(SettingsGetters, SecretKeyListIsExact) {
  for (const char* key : {"token", "password", "smtpPass", "authValue", "hmacSecret", "bearerToken", "apiKeyValue",
                          "keyPassphrase", "oauth2AccessToken", "oauth2ClientSecret"}) {
    EXPECT_TRUE(is_secret_prop_key(key)) << key;
  }
  for (const char* key : {"Password", "user", "secret", "apiKey", ""}) EXPECT_FALSE(is_secret_prop_key(key)) << key;
}

// A default is recorded even when the prop has a value: `mode` is "x", yet both defaults offered
// for it are kept under the one key. Defaults are stored as text, so 21 becomes "21" and true
// becomes "true".
TEST(SettingsGetters, ReadsRecordTheDefaultsTheyApply) {
  auto spec = spec_with(R"({"mode":"x"})", R"({"host":"h"})");
  (void)get_prop_str(spec, "mode", "append");
  (void)get_prop_str(spec, "mode", "overwrite");
  (void)get_prop_u64(spec, "port", 21);
  (void)get_prop_bool(spec, "header", true);
  (void)get_prop(spec, "raw");
  // get_prop takes no default, so a caller that applies its own adds it to the record here.
  note_prop_default(spec, "raw", "7");
  (void)get_resource_str(spec, "host", "localhost");
  (void)get_config(spec, "fields");
  const UsedProps::Readings expected = {
      {"header", {"true"}}, {"mode", {"append", "overwrite"}}, {"port", {"21"}}, {"raw", {"7"}}};
  EXPECT_EQ(spec.used_props.readings(), expected);
  EXPECT_EQ(spec.used_resource.readings(), (UsedProps::Readings{{"host", {"localhost"}}}));
  // A read without a default still records its key, with an empty set of defaults.
  EXPECT_EQ(spec.used_config.readings(), (UsedProps::Readings{{"fields", {}}}));
}

}  // namespace
}  // namespace kx
