// The runner program's command line, trust subcommands and refusals, run as a
// child process with a temporary HOME.
#include <gtest/gtest.h>

#include "runtime/runner_cli.hpp"
#include "runtime_test_util.hpp"

namespace kx {
namespace runner_cli_test {

using runtime_test::Child;
using runtime_test::ChildResult;
using runtime_test::TempFolder;
using runtime_test::TestKey;

// Kept as a std::string so that the expected outputs can be built with +. The text has no final
// newline; the tests add the one the program prints.
const std::string kUsage = std::string(kRunnerUsage);

// The second node has an empty label, so a policy refusal has to name it by its id, n2.
Json small_plan() {
  return Json::parse(R"({"run_id":"orders","lanes":[{"lane_id":"main","nodes":[
    {"node_id":"n1","node_type":"script","label":"Compute"},
    {"node_id":"n2","node_type":"log","label":""}],"edges":[]}],"bridges":[]})");
}

struct RunnerCli : ::testing::Test {
  TempFolder home;
  TestKey key;
  // The environment for the child, passed on at each run, so a change made in the middle of a test
  // holds for the runs after it. An entry of nullopt marks a variable the child should not see.
  std::map<std::string, std::optional<std::string>> env;

  void SetUp() override {
    // Each variable the runner reacts to is given a value or cleared, so settings of the machine
    // running the tests do not leak in. The bus address points at a socket that does not exist,
    // which keeps the child away from the real session's keyring.
    env = {{"HOME", home.path.string()},
           {"USERPROFILE", std::nullopt},
           {"KESTREL_RUNTIME_PROFILE", std::nullopt},
           {"KESTREL_CONFIG", std::nullopt},
           {"KESTREL_SIGNATURE_MODE", std::nullopt},
           {"KESTREL_RUN_ID", std::nullopt},
           {"MONITOR_URL", std::nullopt},
           {"MONITOR_TOKEN", std::nullopt},
           {"KESTREL_RUNS_DIR", (home.path / "runs").string()},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-bus"}};
  }

  // The child works in the temporary home, so tests can name files there by their bare name, as in
  // "a.kvart". The call blocks until the child ends and returns its exit code and both outputs.
  ChildResult run(const std::vector<std::string>& args, const std::string& input = "") {
    Child child(args, env, home.path, input);
    return child.wait();
  }
  std::filesystem::path store_path() const { return home.path / ".kestrel" / "trust-store.json"; }
  // Replaces the whole store with this one entry; calling it twice does not add a second key.
  void trust(const TestKey& k, const std::string& owner, const std::string& status = "active") {
    Json entry = k.trust_entry(owner);
    entry["status"] = status;
    runtime_test::write_file(store_path(), json_dump(runtime_test::trust_store_json({entry})));
  }
  // Writing again under the same name replaces the earlier artifact, which the tests use to run
  // several cases through "a.kvart".
  std::string write_artifact(const Json& artifact, const std::string& name = "a.kvart") {
    runtime_test::write_file(home.path / name, json_dump(artifact));
    return (home.path / name).string();
  }
};

TEST_F(RunnerCli, CommandLineFormsAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // Help and version options count only as the first argument. After an artifact the long forms
  // are unknown options, while "-h" has a single dash and is taken for a second artifact. For the
  // same reason "-" is opened as a file name here, not read as standard input. Command line errors
  // and unreadable files both give exit code 2.
  const std::vector<Case> cases = {
      {{}, 2, "", kUsage + "\n"},
      {{"--help"}, 0, kUsage + "\n", ""},
      {{"-h"}, 0, kUsage + "\n", ""},
      {{"--version"}, 0, "kestrel-runner 0.9.0\n", ""},
      {{"-V"}, 0, "kestrel-runner 0.9.0\n", ""},
      {{"a.kvart", "--help"}, 2, "", "unknown option: --help\n" + kUsage + "\n"},
      {{"a.kvart", "--version"}, 2, "", "unknown option: --version\n" + kUsage + "\n"},
      {{"a.kvart", "--config"}, 2, "", "--config needs a path\n" + kUsage + "\n"},
      {{"--profile"}, 2, "", "--profile needs a path\n" + kUsage + "\n"},
      {{"a.kvart", "b.kvart"}, 2, "", "one artifact at a time\n" + kUsage + "\n"},
      {{"a.kvart", "-h"}, 2, "", "one artifact at a time\n" + kUsage + "\n"},
      {{"--admit-only"}, 2, "", kUsage + "\n"},
      {{"missing.kvart"}, 2, "", "cannot read missing.kvart: No such file or directory\n"},
      {{"-"}, 2, "", "cannot read -: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    // The first row has no arguments, so c.args[0] would read past the end.
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.exit_code, c.code) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    EXPECT_EQ(result.err, c.err) << shown;
  }
}

TEST_F(RunnerCli, StartLoadsNoClientLibrary) {
  // The dynamic loader lists what the program's start loads, and stops there.
  env["LD_TRACE_LOADED_OBJECTS"] = "1";
  ChildResult r = run({"--version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without this check an empty listing would pass the test, since none of the names below would
  // be found in it.
  ASSERT_NE(r.out.find("libstdc++"), std::string::npos) << r.out;
  // Most names end in a dot to match the exact library. libldap and liblber do not, so that file
  // names with more text before ".so" are found too.
  for (const char* client : {"libpq.", "libmariadb.", "libsqlite3.", "libodbc.", "libssh2.", "libmosquitto.",
                             "libldap", "liblber", "libcurl.", "libsecret-1.", "libglib-2.0.", "libgio-2.0."})
    EXPECT_EQ(r.out.find(client), std::string::npos) << client << " is loaded at start:\n" << r.out;
}

TEST_F(RunnerCli, ArtifactThatIsNotJsonIsAUsageFailure) {
  runtime_test::write_file(home.path / "bad.kvart", "{not json");
  auto result = run({"bad.kvart"});
  // A file that cannot be parsed gives 2, like a wrong command line; 3 is kept for artifacts that
  // were read and then refused.
  EXPECT_EQ(result.exit_code, 2);
  // Only the prefix is compared, because the rest is the JSON parser's own message.
  EXPECT_TRUE(result.err.starts_with("invalid JSON: ")) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(RunnerCli, MissingTrustStoreRefusesWithHintAndAdmitOnlySummary) {
  write_artifact(runtime_test::seal_with(key, small_plan()));
  std::string reason = "trust store missing (" + store_path().string() + "): no key is authorised on this runtime";
  auto result = run({"--admit-only", "a.kvart"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, "SIGNATURE REFUSED: " + reason +
                            "\n  to authorise a key: kestrel-runner trust add <entry.json> --owner <name>\n");
  // With --admit-only a refusal also gives one JSON line on standard output. Its reason is the
  // bare message, without the "SIGNATURE REFUSED" prefix or the hint.
  EXPECT_EQ(result.out, json_dump(Json{{"admitted", false}, {"reason", reason}}) + "\n");

  // Without --admit-only the same refusal leaves standard output empty.
  auto plain = run({"a.kvart"});
  EXPECT_EQ(plain.exit_code, 3);
  EXPECT_EQ(plain.out, "");
}

TEST_F(RunnerCli, RefusalsOfBadArtifacts) {
  trust(key, "Alice");
  TestKey stranger(99);
  TestKey revoked(42);
  {
    // The store written here holds one active and one revoked key. The stranger's key is in
    // neither state, yet the refusals for it and for the revoked key are worded alike.
    Json store = runtime_test::trust_store_json({key.trust_entry("Alice")});
    Json entry = revoked.trust_entry("Bob");
    entry["status"] = "revoked";
    store["keys"].push_back(entry);
    runtime_test::write_file(store_path(), json_dump(store));
  }
  Json good = runtime_test::seal_with(key, small_plan());
  // These copies are changed after sealing, so their signature or hash no longer fits. The engine
  // range below is sealed in, so that artifact is genuine and fails on the version alone.
  Json tampered_plan = good;
  tampered_plan["plan"]["lanes"][0]["label"] = "changed";
  Json tampered_manifest = good;
  tampered_manifest["manifest"]["planName"] = "other";
  Json run_id_changed = good;
  run_id_changed["plan"]["run_id"] = "renamed";
  Json wrong_range = runtime_test::seal_with(key, small_plan(), Json{{"engineVersionRange", ">=1.0.0"}});

  // Follows just the two refusals about the key, where adding it to the trust store could help.
  const std::string hint = "  if the key is legitimate: kestrel-runner trust add <entry.json> --owner <name>\n";
  std::string computed = compute_plan_hash(tampered_plan["plan"]);
  struct Case {
    const char* what;
    Json artifact;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"tampered plan", tampered_plan,
       "REFUSED: planHash does not match (plan tampered with): signed " + compute_plan_hash(small_plan()) +
           ", computed " + computed + "\n"},
      {"tampered manifest", tampered_manifest, "REFUSED: manifest signature not valid\n"},
      {"unknown key", runtime_test::seal_with(stranger, small_plan()),
       "REFUSED: key not authorised: '" + stranger.key_id + "' missing or revoked in the trust store\n" + hint},
      {"revoked key", runtime_test::seal_with(revoked, small_plan()),
       "REFUSED: key not authorised: '" + revoked.key_id + "' missing or revoked in the trust store\n" + hint},
      {"engine range", wrong_range,
       "REFUSED: incompatible engine: the artifact needs a runner '>=1.0.0', this runner is '0.9.0' — update the "
       "runner, or recompile the artifact with a Kestrel Studio of the runner's version\n"},
      {"unsigned", Json{{"formatVersion", 1}, {"plan", small_plan()}},
       "REFUSED: artifact not signed (manifest/sig missing or formatVersion < 2)\n"},
  };
  for (const auto& c : cases) {
    write_artifact(c.artifact);
    auto result = run({"--admit-only", "a.kvart"});
    EXPECT_EQ(result.exit_code, 3) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    // "REFUSED: " is 9 characters long, and the reason runs from there to the first newline, so
    // the hint is left out. For the manifest case the newline is at index 37, which gives 37 - 9 =
    // 28 characters, "manifest signature not valid".
    std::string reason = c.err.substr(9, c.err.find('\n') - 9);
    EXPECT_EQ(result.out, json_dump(Json{{"admitted", false}, {"reason", reason}}) + "\n") << c.what;
  }

  // The plan's own run id is outside the signature: changing it is admitted.
  write_artifact(run_id_changed);
  EXPECT_EQ(run({"--admit-only", "a.kvart"}).exit_code, 0);
}

TEST_F(RunnerCli, PolicyAndConfigurationRefusals) {
  trust(key, "Alice");
  Json meta = Json{{"variables", Json{{"port", Json{{"type", "number"}, {"default", "5432"}}}}}};
  write_artifact(runtime_test::seal_with(key, small_plan(), meta));
  auto profile = home.path / "deny.json";
  // The denied types are just the two in the plan, so the refusal below has to list both.
  runtime_test::write_file(profile, R"({"formatVersion":1,"policy":{"deniedNodeTypes":["log","script"]}})");
  auto config = home.path / "values.json";
  runtime_test::write_file(config, R"({"values":{"port":"abc"}})");

  // The value file is wrong as well, but policy is checked first and its message is the only one.
  // Types are listed by name, so log comes before script although the plan has them the other way
  // round.
  auto denied = run({"--profile", profile.string(), "--config", config.string(), "a.kvart"});
  EXPECT_EQ(denied.exit_code, 3);
  EXPECT_EQ(denied.err, "REFUSED: runtime policy: node types not allowed on this machine — log (n2); script "
                        "(Compute) [" + profile.string() + "]\n");

  // The same value file without the denying profile now brings out the value error.
  auto bad_value = run({"--config", config.string(), "a.kvart"});
  EXPECT_EQ(bad_value.exit_code, 3);
  EXPECT_EQ(bad_value.err, "REFUSED: variable port: \"abc\" is not a number\n");

  // "--config" takes the next argument whatever it looks like.
  auto swallowed = run({"--config", "--admit-only", "a.kvart"});
  EXPECT_EQ(swallowed.exit_code, 3);
  EXPECT_EQ(swallowed.err, "REFUSED: configuration missing (--admit-only)\n");
  // Empty standard output confirms that --admit-only was not seen as an option; it would have
  // printed a JSON line.
  EXPECT_EQ(swallowed.out, "");

  // Shows that the variable is used when --profile is not given, and that the spaces around the
  // path are trimmed, since the message quotes it without them.
  env["KESTREL_RUNTIME_PROFILE"] = "  " + (home.path / "none.json").string() + " ";
  auto missing_profile = run({"a.kvart"});
  EXPECT_EQ(missing_profile.exit_code, 3);
  EXPECT_EQ(missing_profile.err, "REFUSED: runtime profile missing (" + (home.path / "none.json").string() + ")\n");
}

TEST_F(RunnerCli, AdmitOnlyPrintsProgressAndOneSummaryLine) {
  // An empty owner is allowed in the store. The progress text shows it as "?", while the summary
  // keeps the empty text.
  trust(key, "");
  Json meta = Json{{"planName", "orders"},
                   {"requiredSecrets", Json::array({"DB_PASS"})},
                   {"variables", Json{{"port", Json{{"type", "number"}, {"default", "5432"}}}}}};
  write_artifact(runtime_test::seal_with(key, small_plan(), meta));
  auto profile = home.path / "profile.json";
  runtime_test::write_file(profile, R"({"formatVersion":1,"secrets":{"onlyDeclared":true}})");
  auto config = home.path / "values.json";
  // port is given as a number although its default is a text; it is accepted, because values are
  // turned into texts before they are checked.
  runtime_test::write_file(config, R"({"profile":"prod","values":{"port":6543}})");
  env["KESTREL_SIGNATURE_MODE"] = "off";
  env["DB_PASS"] = "pg-secret-1";  // the required secret is held here

  auto result = run({"--admit-only", "--profile", profile.string(), "--config", config.string(), "a.kvart"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Progress goes to standard error in the order of the checks, so standard output stays a single
  // line that a program can parse. The secrets line names DB_PASS but not its value.
  EXPECT_EQ(result.err, "warning: KESTREL_SIGNATURE_MODE=off is IGNORED: signature verification is always on\n"
                        "signature OK: artifact signed by ? (" + key.key_id + ")\n"
                        "policy OK: profile " + profile.string() + "\n"
                        "secrets: only the declared ones (DB_PASS)\n"
                        "configuration OK: " + config.string() + " (1 values from the file)\n");
  Json summary = Json::parse(result.out);
  // Dumping the parsed summary must give the same text back, which shows that nothing but one
  // compact JSON line was printed.
  EXPECT_EQ(result.out, json_dump(summary) + "\n");
  EXPECT_EQ(summary["admitted"], true);
  EXPECT_EQ(summary["owner"], "");
  EXPECT_EQ(summary["planName"], "orders");
  EXPECT_EQ(summary["nodeTypes"], Json::array({"log", "script"}));
  EXPECT_EQ(summary["configuration"]["source"], config.string());
  EXPECT_EQ(summary["configuration"]["profile"], "prod");
  EXPECT_EQ(summary["configuration"]["overridden"], Json::array({"port"}));

  // The warning does not switch checking off.
  Json tampered = runtime_test::seal_with(key, small_plan(), meta);
  tampered["manifest"]["planName"] = "x";
  write_artifact(tampered);
  auto refused = run({"--admit-only", "a.kvart"});
  EXPECT_EQ(refused.exit_code, 3);
  // Searched for rather than compared whole, because the signature mode is still "off" and its
  // warning comes first.
  EXPECT_NE(refused.err.find("REFUSED: manifest signature not valid\n"), std::string::npos);
}

TEST_F(RunnerCli, TrustAddListShowRevoke) {
  auto entry_file = home.path / "entry.json";
  runtime_test::write_file(entry_file, json_dump(key.trust_entry("Alice")));
  const std::string store = store_path().string();

  // Listing and revoking both fail with 1 when there is no store, but only the listing adds that
  // no key is authorised.
  auto missing = run({"trust", "list"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "trust list: trust store missing (" + store + "): no key is authorised on this runtime\n");
  auto revoke_missing = run({"trust", "revoke", key.key_id});
  EXPECT_EQ(revoke_missing.exit_code, 1);
  EXPECT_EQ(revoke_missing.err, "trust revoke: trust store missing (" + store + ")\n");

  // --owner wins over the owner in the entry file and is trimmed, so " Carol " is stored as
  // "Carol". The store and its folder do not exist yet and are created.
  auto added = run({"trust", "add", entry_file.string(), "--owner", " Carol "});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "key authorised\n  keyId (fingerprint): " + key.key_id +
                           "\n  owner:               Carol\n  trust store:         " + store +
                           "\nCheck the fingerprint with the key's owner on a trusted channel\n"
                           "(in person, by phone): it is the only step that binds the key to a person.\n");
  // Kept to show that adding the same key again leaves the file unchanged, byte for byte.
  std::string saved = runtime_test::read_file(store_path());
  auto again = run({"trust", "add", entry_file.string()});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "already authorised: " + key.key_id + " (no change)\n");
  EXPECT_EQ(runtime_test::read_file(store_path()), saved);

  TestKey second(55);
  // Here "-" means standard input, unlike for the artifact argument. No --owner is given, so the
  // owner comes from the entry itself.
  auto from_stdin = run({"trust", "add", "-"}, json_dump(second.trust_entry("Dan")));
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;

  auto listed = run({"trust", "list"});
  EXPECT_EQ(listed.exit_code, 0);
  // Keys appear in the order they were added. The status is padded to a fixed width, so "active"
  // is followed by more spaces than "revoked" in the later listing.
  EXPECT_EQ(listed.out, "trust store: " + store + "\nactive   " + key.key_id + "  Carol\nactive   " +
                            second.key_id + "  Dan\n");

  auto shown = run({"trust", "show", key.key_id});
  EXPECT_EQ(shown.exit_code, 0);
  Json shown_entry = Json::parse(shown.out);
  // The entry is printed indented, and its owner is the one given at add time.
  EXPECT_EQ(shown.out, json_dump_pretty(shown_entry, "  ") + "\n");
  EXPECT_EQ(shown_entry["owner"], "Carol");
  EXPECT_EQ(shown_entry["publicKey"], key.public_b64);

  // Revoking keeps the entry and changes its status, so the key still shows up in the listing
  // below.
  auto revoked = run({"trust", "revoke", key.key_id});
  EXPECT_EQ(revoked.exit_code, 0);
  EXPECT_EQ(revoked.out, "key revoked: " + key.key_id + " (effective from the next run)\n");
  // A second revoke changes nothing and still succeeds, so it can be repeated in scripts.
  auto twice = run({"trust", "revoke", key.key_id});
  EXPECT_EQ(twice.exit_code, 0);
  EXPECT_EQ(twice.out, "already revoked: " + key.key_id + " (no change)\n");
  auto relisted = run({"trust", "list"});
  EXPECT_NE(relisted.out.find("revoked  " + key.key_id + "  Carol\n"), std::string::npos);

  // Adding a revoked key does not bring it back, whoever is named as owner. Dropping this rule
  // would let a plain add undo a revocation.
  auto readd = run({"trust", "add", "--public-key", key.public_b64, "--owner", "Eve"});
  EXPECT_EQ(readd.exit_code, 1);
  EXPECT_EQ(readd.err, "trust add: key " + key.key_id +
                           " is present with status 'revoked': it is not reactivated. If that is really wanted, edit "
                           "the trust store by hand.\n");

  auto not_there = run({"trust", "show", "ed25519:00"});
  EXPECT_EQ(not_there.exit_code, 1);
  EXPECT_EQ(not_there.err, "trust show: key 'ed25519:00' not present (or invalid entry)\n");
}

TEST_F(RunnerCli, TrustUsageAndInputErrors) {
  auto blank_owner = home.path / "blank.json";
  runtime_test::write_file(blank_owner, json_dump(key.trust_entry("  ")));
  runtime_test::write_file(home.path / "nokey.json", R"({"owner":"x"})");
  runtime_test::write_file(home.path / "broken.json", "{");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // prefix when `prefix_only`
    bool prefix_only = false;
  };
  // Mistakes in the command line give 2, while bad input or store contents give 1. A missing
  // option value prints its message without the usage text, whereas other command line errors
  // append it. "--help" after a subcommand wins over the rest and gives 0.
  const std::vector<Case> cases = {
      {{"trust"}, 2, "", kUsage + "\n"},
      {{"trust", "lists"}, 2, "", kUsage + "\n"},
      {{"trust", "add", "x", "--owner"}, 2, "", "trust: --owner needs a value\n"},
      {{"trust", "--store"}, 2, "", "trust: --store needs a value\n"},
      {{"trust", "list", "--force"}, 2, "", "trust: unknown option --force\n" + kUsage + "\n"},
      {{"trust", "show"}, 2, "", "trust show: give the keyId\n" + kUsage + "\n"},
      {{"trust", "revoke"}, 2, "", "trust revoke: give the keyId\n" + kUsage + "\n"},
      {{"trust", "add", "--owner", "A"}, 2, "",
       "trust add: give the entry file (or - for stdin) or --public-key\n" + kUsage + "\n"},
      {{"trust", "show", "--help", "k"}, 0, kUsage + "\n", ""},
      {{"trust", "add", "blank.json"}, 1, "", "trust add: owner required: say whose key this is (--owner)\n"},
      {{"trust", "add", "nokey.json", "--owner", "A"}, 1, "", "trust add: nokey.json contains no public key (publicKey)\n"},
      {{"trust", "add", "gone.json", "--owner", "A"}, 1, "", "trust add: reading gone.json: No such file or directory\n"},
      {{"trust", "add", "broken.json", "--owner", "A"}, 1, "", "trust add: broken.json is not valid JSON: ", true},
      {{"trust", "add", "--public-key", "abc", "--owner", "A"}, 1, "", "trust add: public key: not valid base64\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    // The label is the subcommand, or "(none)" for the row that has just "trust".
    std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(result.exit_code, c.code) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    // The broken JSON row ends in the parser's own message, so only its start is fixed.
    if (c.prefix_only)
      EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    else
      EXPECT_EQ(result.err, c.err) << shown;
  }
  // None of the failing cases may leave a store behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(store_path()));
}

TEST_F(RunnerCli, StoreWithInvalidEntriesIsListedButNeverRewritten) {
  Json bad = key.trust_entry("Alice");
  // The prefix and length look right, but the id does not match the public key, so the entry is
  // read and then ignored.
  bad["keyId"] = "ed25519:" + std::string(64, 'A');
  auto custom = home.path / "custom" / "store.json";
  runtime_test::write_file(custom, json_dump(runtime_test::trust_store_json({bad})));
  const std::string warning = "warning: entry 'ed25519:" + std::string(64, 'A') +
                              "': the keyId does not match the public key (expected " + key.key_id +
                              ") — entry IGNORED\n";
  auto listed = run({"trust", "list", "--store", custom.string()});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.err, warning);
  // Listing works with an invalid entry: it warns on standard error, exits with 0 and reports that
  // no valid key is left.
  EXPECT_EQ(listed.out, "trust store: " + custom.string() + "\n(no valid key)\n");

  std::string before = runtime_test::read_file(custom);
  TestKey other(3);
  // --store is accepted before the subcommand as well as after it. The new key is valid, so the
  // refusal comes from the existing entry alone.
  auto added = run({"trust", "--store", custom.string(), "add", "--public-key", other.public_b64, "--owner", "Z"});
  EXPECT_EQ(added.exit_code, 1);
  EXPECT_EQ(added.err, warning + "trust add: the trust store contains 1 invalid entries: fix them by hand before "
                                 "changing it (the file is left untouched)\n");
  // The bytes must match, so the invalid entry is still there for someone to correct by hand.
  EXPECT_EQ(runtime_test::read_file(custom), before);
}

}  // namespace
}  // namespace kx
