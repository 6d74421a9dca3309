/*
 * Interprets the runner's command line and carries it out, returning the process exit status. The
 * trust and intake commands work on their own stores and end there. A run passes through fixed
 * stages: options, artifact text, trust store, profile, configuration, admission. A failure at one
 * stage returns before the next begins, with 2 for usage or reading and 3 for a refusal. After
 * admission the run inputs are prepared, the working folder moves to the artifact's, and
 * run_artifact takes over.
 */
#include "runtime/runner_cli.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/exec/intake_journal.hpp"
#include "engine/exec/run_log.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/white_space_trim.hpp"
#include "platform/interrupt.hpp"
#include "runtime/admission.hpp"
#include "runtime/config_values.hpp"
#include "runtime/log_header.hpp"
#include "runtime/monitor_client.hpp"
#include "runtime/runtime_profile.hpp"
#include "runtime/trust_store.hpp"
#include "signing/studio_identity.hpp"
#include "engine/json/json_file.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx {

const std::string_view kRunnerUsage =
    "usage:\n"
    "  kestrel-runner [options] <artifact.kvart>       runs a SIGNED artifact\n"
    "  kestrel-runner --admit-only [options] <artifact.kvart>\n"
    "                                                    verifies and applies the policy without running;\n"
    "                                                    prints a JSON summary (exit 0 or 3)\n"
    "  kestrel-runner trust list                       lists the authorised keys\n"
    "  kestrel-runner trust show <keyId>               shows one entry\n"
    "  kestrel-runner trust add <entry.json|-> [--owner NAME]\n"
    "                                                    --owner when the entry names no owner\n"
    "  kestrel-runner trust add --public-key <B64> --owner NAME\n"
    "                                                    authorises a public key\n"
    "  kestrel-runner trust revoke <keyId>             revokes a key\n"
    "  kestrel-runner intake                           lists the intake journals of listening sources\n"
    "                                                    and their dead letters\n"
    "  kestrel-runner intake requeue <key>             puts the dead letters of <key> back into its\n"
    "                                                    journal: the next run on that source writes them\n"
    "  kestrel-runner --version | --help\n"
    "run options:\n"
    "  --profile <file>   runtime profile (default: $KESTREL_RUNTIME_PROFILE,\n"
    "                     then ~/.kestrel/runtime.json if it exists)\n"
    "  --config <file>    values of the artifact's configurable variables\n"
    "                     (default: $KESTREL_CONFIG; without it: the default values):\n"
    "                     {\"NAME\": \"value\", ...} or {\"profile\": \"prod\", \"values\": {\"NAME\": \"value\"}}\n"
    "Paths on this command line start at the current folder; relative paths in the\n"
    "plan start at the folder the artifact lies in.\n"
    "trust options:     --store <path>  (default: ~/.kestrel/trust-store.json)\n"
    "The entry to authorise is copied from the studio (Signing -> Copy trust store entry).\n"
    "exit codes: 0 done, 1 the run failed (or a trust command did), 2 usage error or\n"
    "unreadable artifact, 3 refused (trust, profile, configuration, admission),\n"
    "127 a client library could not be loaded, 130 a second stop request\n"
    "(Ctrl-C, SIGTERM or SIGHUP).";

namespace {

void out(std::string_view text) { write_stdout(text); }
void err(std::string_view text) { write_stderr(text); }

std::string usage_line() { return std::string(kRunnerUsage) + "\n"; }

struct TrustArgs {
  std::filesystem::path store = trust_store_path();
  std::optional<std::string> owner;
  std::optional<std::string> public_key;
  std::vector<std::string> positionals;
};

// A missing member and one of another type both give an empty string with `*present` false,
// whereas a member holding "" gives true. The flag is reset on each call, so one variable can
// serve several lookups.
std::string json_string_member(const Json& value, const char* key, bool* present) {
  *present = false;
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  *present = true;
  return it->get<std::string>();
}

// Loading for a change is stricter than loading for display. A missing file is an error for
// revoke, which passes `must_exist`, but an empty store for add, so that a first key can be added.
std::expected<LoadedTrustStore, std::string> load_trust_store_for_change(const std::filesystem::path& path,
                                                                        bool must_exist) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (must_exist) return std::unexpected(fmt::format("trust store missing ({})", path.string()));
    return LoadedTrustStore{};
  }
  auto store = load_trust_store(path);
  if (!store) return std::unexpected(store.error());
  // A single invalid entry blocks the change: the file is left for the operator to repair, since a
  // save would rewrite it from the loaded entries.
  if (store->invalid_count > 0) {
    for (const auto& warning : store->warnings) err(fmt::format("warning: {}\n", warning));
    return std::unexpected(fmt::format(
        "the trust store contains {} invalid entries: fix them by hand before changing it (the file is left "
        "untouched)",
        store->invalid_count));
  }
  return store;
}

int trust_list(const TrustArgs& args) {
  auto store = load_trust_store(args.store);
  if (!store) {
    err(fmt::format("trust list: {}\n", store.error()));
    return 1;
  }
  for (const auto& warning : store->warnings) err(fmt::format("warning: {}\n", warning));
  std::string text = fmt::format("trust store: {}\n", args.store.string());
  if (store->entries.empty()) text += "(no valid key)\n";
  for (const auto& entry : store->entries) {
    bool present = false;
    std::string key_id = json_string_member(entry, "keyId", &present);
    std::string owner = json_string_member(entry, "owner", &present);
    text += fmt::format("{:<8} {}  {}\n", trust_entry_status(entry), key_id, owner);
  }
  out(text);
  return 0;
}

int trust_show(const TrustArgs& args) {
  // The subcommand itself is the first positional, so two are needed; `trust show` alone gives 2,
  // while an unknown key gives 1.
  if (args.positionals.size() < 2) {
    err(fmt::format("trust show: give the keyId\n{}\n", kRunnerUsage));
    return 2;
  }
  const std::string& key_id = args.positionals[1];
  auto store = load_trust_store(args.store);
  if (!store) {
    err(fmt::format("trust show: {}\n", store.error()));
    return 1;
  }
  const Json* entry = find_trust_entry(store->entries, key_id);
  if (entry == nullptr) {
    err(fmt::format("trust show: key '{}' not present (or invalid entry)\n", key_id));
    return 1;
  }
  out(json_dump_pretty(*entry, "  ") + "\n");
  return 0;
}

int trust_revoke_command(const TrustArgs& args) {
  if (args.positionals.size() < 2) {
    err(fmt::format("trust revoke: give the keyId\n{}\n", kRunnerUsage));
    return 2;
  }
  const std::string& key_id = args.positionals[1];
  auto store = load_trust_store_for_change(args.store, true);
  if (!store) {
    err(fmt::format("trust revoke: {}\n", store.error()));
    return 1;
  }
  // Three outcomes: an error, false when the key was revoked before, and true when the store in
  // memory was changed. Only the last needs a save, and the revocation lasts only once that save
  // succeeds.
  auto changed = trust_revoke(*store, key_id);
  if (!changed) {
    err(fmt::format("trust revoke: {}\n", changed.error()));
    return 1;
  }
  if (!*changed) {
    out(fmt::format("already revoked: {} (no change)\n", key_id));
    return 0;
  }
  if (auto saved = save_trust_store(store->entries, args.store); !saved) {
    err(fmt::format("trust revoke: {}\n", saved.error()));
    return 1;
  }
  out(fmt::format("key revoked: {} (effective from the next run)\n", key_id));
  return 0;
}

// Takes the key from --public-key or from a JSON entry, settles the owner, then loads, changes and
// saves the store. The input is parsed before the store is opened, so an unusable entry file ends
// the command without touching it.
int trust_add_command(const TrustArgs& args) {
  std::string public_key;
  std::optional<std::string> declared_id;
  std::string entry_owner;
  // With --public-key no entry is read, so there is no declared id and the owner can come from
  // --owner only.
  if (args.public_key) {
    public_key = *args.public_key;
  } else {
    if (args.positionals.size() < 2) {
      err(fmt::format("trust add: give the entry file (or - for stdin) or --public-key\n{}\n", kRunnerUsage));
      return 2;
    }
    const std::string& source = args.positionals[1];
    std::string text;
    if (source == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      auto read = read_text_file(source);
      if (!read) {
        err(fmt::format("trust add: reading {}: {}\n", source, read.error()));
        return 1;
      }
      text = std::move(*read);
    }
    auto parsed = parse_json_text(text);
    if (!parsed) {
      err(fmt::format("trust add: {} is not valid JSON: {}\n", source, parsed.error()));
      return 1;
    }
    bool present = false;
    public_key = json_string_member(*parsed, "publicKey", &present);
    // "public" is accepted as a second name, tried only when "publicKey" is missing or not a
    // string; an empty "publicKey" counts as present and goes on to trust_add.
    if (!present) public_key = json_string_member(*parsed, "public", &present);
    if (!present) {
      err(fmt::format("trust add: {} contains no public key (publicKey)\n", source));
      return 1;
    }
    std::string id = json_string_member(*parsed, "keyId", &present);
    if (present) declared_id = id;
    std::string owner = json_string_member(*parsed, "owner", &present);
    // A blank owner counts as not given and leaves entry_owner empty.
    if (present && !trim_unicode_white_space(owner).empty()) entry_owner = owner;
  }
  std::string owner = args.owner ? *args.owner : entry_owner;
  auto store = load_trust_store_for_change(args.store, false);
  if (!store) {
    err(fmt::format("trust add: {}\n", store.error()));
    return 1;
  }
  std::optional<std::string_view> declared;
  if (declared_id) declared = *declared_id;
  auto added = trust_add(*store, public_key, declared, owner);
  if (!added) {
    err(fmt::format("trust add: {}\n", added.error()));
    return 1;
  }
  if (added->already_present) {
    out(fmt::format("already authorised: {} (no change)\n", added->key_id));
    return 0;
  }
  if (auto saved = save_trust_store(store->entries, args.store); !saved) {
    err(fmt::format("trust add: {}\n", saved.error()));
    return 1;
  }
  out(fmt::format(
      "key authorised\n  keyId (fingerprint): {}\n  owner:               {}\n  trust store:         {}\n"
      "Check the fingerprint with the key's owner on a trusted channel\n"
      "(in person, by phone): it is the only step that binds the key to a person.\n",
      added->key_id, trim_unicode_white_space(owner), args.store.string()));
  return 0;
}

// The folder the artifact lies in, as the run sees it.
std::filesystem::path artifact_folder(const std::string& artifact_path) {
  std::error_code ec;
  // Symbolic links are resolved: a link /a/x.kvart to /b/x.kvart gives /b. If that fails, the
  // absolute path with "." and ".." worked out is used instead.
  std::filesystem::path file = std::filesystem::canonical(artifact_path, ec);
  if (ec) file = std::filesystem::absolute(artifact_path, ec).lexically_normal();
  return file.parent_path();
}

// Relative paths of the plan start at the artifact's folder, as a project's do in
// the studio. The runner's own files (run logs, the monitor's fallback file) stay
// with the caller: their paths are made absolute before the folder changes.
std::expected<void, std::string> enter_artifact_folder(const std::string& artifact_path, RunInputs& inputs) {
  std::error_code ec;
  const std::filesystem::path runs = std::filesystem::absolute(runs_directory(), ec);
  // The variable is overwritten even when already set, so later readers in this process get the
  // absolute path.
  if (!ec) ::setenv("KESTREL_RUNS_DIR", runs.c_str(), 1);
  const std::filesystem::path fallback = std::filesystem::absolute(kMonitorFallbackFile, ec);
  if (!ec) inputs.monitor_fallback = fallback;
  auto entered = change_working_folder(artifact_folder(artifact_path));
  if (!entered) return std::unexpected(entered.error());
  err(fmt::format("relative paths of the plan: from {}\n", *entered));
  return {};
}

}  // namespace

// With no argument it lists the journals, one line each plus the dead-letter path where there are
// some; `requeue` needs exactly one key. Other forms print the usage and return 2.
int intake_command(const std::vector<std::string>& args) {
  const std::filesystem::path dir = intake_journal_dir();
  if (args.empty()) {
    const std::vector<IntakeJournalSummary> journals = intake_journal_summaries(dir);
    std::string text = fmt::format("intake journals: {}\n", dir.string());
    if (journals.empty()) text += "(none holds a request)\n";
    for (const IntakeJournalSummary& j : journals) {
      text += fmt::format("{}  {} to replay, {} dead letter(s)\n", j.key, j.pending, j.dead_letters);
      if (j.dead_letters > 0)
        text += fmt::format("  dead letters: {}\n", intake_dead_letter_path(j.file).string());
    }
    out(text);
    return 0;
  }
  if (args[0] == "requeue" && args.size() == 2) {
    auto requeued = requeue_dead_letters(dir, args[1]);
    if (!requeued) {
      err(fmt::format("intake requeue: {}\n", requeued.error()));
      return 1;
    }
    out(fmt::format("{} dead letter(s) of {} put back: the next run on that source writes them first\n", *requeued,
                    args[1]));
    return 0;
  }
  err(usage_line());
  return 2;
}

int trust_command(const std::vector<std::string>& args) {
  TrustArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      out(usage_line());
      return 0;
    }
    if (arg == "--store" || arg == "--owner" || arg == "--public-key") {
      if (i + 1 >= args.size()) {
        err(fmt::format("trust: {} needs a value\n", arg));
        return 2;
      }
      // The increment consumes the value, so the loop does not see it as an argument of its own. A
      // value that begins with "--" is taken as it stands, and a repeated option keeps the last
      // value.
      const std::string& value = args[++i];
      if (arg == "--store")
        parsed.store = value;
      else if (arg == "--owner")
        parsed.owner = value;
      else
        parsed.public_key = value;
      continue;
    }
    // A lone "-" does not match here and becomes a positional, which trust add reads as standard
    // input.
    if (arg.size() >= 2 && arg.starts_with("--")) {
      err(fmt::format("trust: unknown option {}\n{}\n", arg, kRunnerUsage));
      return 2;
    }
    parsed.positionals.push_back(arg);
  }
  const std::string command = parsed.positionals.empty() ? std::string() : parsed.positionals[0];
  if (command == "list") return trust_list(parsed);
  if (command == "show") return trust_show(parsed);
  if (command == "add") return trust_add_command(parsed);
  if (command == "revoke") return trust_revoke_command(parsed);
  err(usage_line());
  return 2;
}

int runner_main(const std::vector<std::string>& args, const RunEngine& engine) {
  if (args.empty()) {
    err(usage_line());
    return 2;
  }
  const std::string& first = args[0];
  // Help, version and the two command words are recognised only as the first argument; an artifact
  // file named "trust" can still be given as "./trust".
  if (first == "-h" || first == "--help") {
    out(usage_line());
    return 0;
  }
  if (first == "-V" || first == "--version") {
    out(fmt::format("kestrel-runner {}\n", kRunnerVersion));
    return 0;
  }
  if (first == "trust") return trust_command(std::vector<std::string>(args.begin() + 1, args.end()));
  if (first == "intake") return intake_command(std::vector<std::string>(args.begin() + 1, args.end()));

  std::optional<std::string> artifact_path;
  std::optional<std::filesystem::path> profile_path;
  std::optional<std::filesystem::path> config_path;
  bool admit_only = false;
  // The loop settles the whole command line before a file is opened. For `--config c.json
  // a.kvart`, index 0 takes "c.json" and moves on to 1, then index 2 becomes the artifact path.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--config" || arg == "--profile") {
      if (i + 1 >= args.size()) {
        err(fmt::format("{} needs a path\n{}\n", arg, kRunnerUsage));
        return 2;
      }
      (arg == "--config" ? config_path : profile_path) = std::filesystem::path(args[++i]);
    } else if (arg == "--admit-only") {
      admit_only = true;
    } else if (arg.size() >= 2 && arg.starts_with("--")) {
      err(fmt::format("unknown option: {}\n{}\n", arg, kRunnerUsage));
      return 2;
    } else if (artifact_path) {
      err(fmt::format("one artifact at a time\n{}\n", kRunnerUsage));
      return 2;
    } else {
      artifact_path = arg;
    }
  }
  if (!artifact_path) {
    err(usage_line());
    return 2;
  }

  // Failing to read or parse the artifact gives 2, not 3, and prints no summary even with
  // --admit-only: refusals begin only once there is an artifact to judge.
  auto text = read_text_file(*artifact_path);
  if (!text) {
    err(fmt::format("cannot read {}: {}\n", *artifact_path, text.error()));
    return 2;
  }
  auto artifact = parse_json_text(*text);
  if (!artifact) {
    err(fmt::format("invalid JSON: {}\n", artifact.error()));
    return 2;
  }
  if (const char* mode = std::getenv("KESTREL_SIGNATURE_MODE"))
    err(fmt::format("warning: KESTREL_SIGNATURE_MODE={} is IGNORED: signature verification is always on\n", mode));

  // Shared end of the refusals below: the reason goes to standard error with an optional hint and,
  // with --admit-only, also to standard output as JSON. The caller must return the 3 it gets, as
  // the lambda itself does not leave runner_main.
  auto refuse = [&](std::string_view prefix, const std::string& reason, std::string_view hint) {
    err(fmt::format("{}{}\n", prefix, reason));
    if (!hint.empty()) err(hint);
    if (admit_only) {
      Json summary = Json::object();
      summary["admitted"] = false;
      summary["reason"] = reason;
      out(json_dump(summary) + "\n");
    }
    return 3;
  };

  auto store_path = trust_store_path();
  auto trust = load_trust_store(store_path);
  if (!trust) {
    std::error_code ec;
    // The file's existence is checked only to choose the hint: the advice to add a key is given
    // when the store is missing, not when it exists but fails to load.
    bool missing = !std::filesystem::exists(store_path, ec);
    return refuse("SIGNATURE REFUSED: ", trust.error(),
                  missing ? "  to authorise a key: kestrel-runner trust add <entry.json> --owner <name>\n" : "");
  }
  for (const auto& warning : trust->warnings) err(fmt::format("trust store warning: {}\n", warning));

  auto profile = resolve_runtime_profile(profile_path);
  if (!profile) return refuse("REFUSED: ", profile.error(), "");
  // Success can still mean no configuration: the inner value may be empty, and admission receives
  // it as it is.
  auto values = resolve_configuration(config_path);
  if (!values) return refuse("REFUSED: ", values.error(), "");

  // Admission gets everything gathered above plus a callback that tells only whether a secret
  // resolves; the secret's value does not leave the callback.
  auto admitted = admit_artifact(*artifact, kRunnerVersion, *trust, *profile, *values,
                                 [](std::string_view name) { return resolve_secret(name).has_value(); });
  if (!admitted) {
    // The hint depends on the wording of the admission error, so a changed message text there
    // would drop it.
    bool key_hint = admitted.error().starts_with("key not authorised");
    return refuse("REFUSED: ", admitted.error(),
                  key_hint ? "  if the key is legitimate: kestrel-runner trust add <entry.json> --owner <name>\n" : "");
  }
  err(fmt::format("signature OK: artifact signed by {} ({})\n", admitted->owner.empty() ? "?" : admitted->owner,
                  admitted->key_id));
  if (profile->source) err(fmt::format("policy OK: profile {}\n", profile->source->string()));

  EnvNameFilter secret_names;
  if (profile->only_declared) {
    const Json* manifest = nullptr;
    auto it = artifact->find("manifest");
    if (it != artifact->end()) manifest = &*it;
    // Without a manifest a JSON null is passed, so the restriction is still applied and the
    // pointer is not null.
    Json null_manifest = nullptr;
    auto names = restrict_secrets_to_declared(manifest != nullptr ? manifest : &null_manifest);
    err(fmt::format("secrets: only the declared ones ({})\n", names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "))));
    // An unset filter lets the monitor address name any variable, while a set filter with no names
    // lets it name none. That is why emplace runs even when `names` is empty.
    secret_names.emplace(names.begin(), names.end());
  }
  if (*values)
    err(fmt::format("configuration OK: {} ({} values from the file)\n", (*values)->source.string(),
                    (*values)->values.size()));

  // Stops after admission and the secret restriction, before the run inputs are prepared or the
  // folder changes; the summary is what this path writes to standard output.
  if (admit_only) {
    out(json_dump(admission_summary_json(*admitted)) + "\n");
    return 0;
  }
  // The inputs come first because enter_artifact_folder stores the monitor's fallback path in
  // them.
  RunInputs inputs = prepare_run_inputs(*artifact, *admitted, secret_names);
  // A failed folder change must end the run here, or the plan's relative paths would start at the
  // caller's folder.
  if (auto entered = enter_artifact_folder(*artifact_path, inputs); !entered) {
    err(entered.error() + "\n");
    return 2;
  }
  err(fmt::format("run: {} (artifact: {})\n", inputs.run_id, inputs.artifact_id));
  return run_artifact(inputs, engine);
}

}  // namespace kx
