/*
 * Ties an artifact to a key in the trust entries: the key verifies the manifest's signature, and
 * the signed manifest carries the hash that the plan must match, so a change to either one is
 * refused. Before that, version texts are parsed into number triples and the runner's version is
 * held against the range in the manifest. A manifest field that is missing or not a text is
 * replaced by a fallback, which then goes through the same check as a written one.
 */
#include "runtime/artifact_checks.hpp"

#include <charconv>

#include <fmt/format.h>

#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "runtime/trust_store.hpp"
#include "signing/canonical.hpp"

namespace kx {

namespace {

// The refusal text in verify_artifact spells this version out as a literal, so the two have to
// change together.
constexpr VersionTriple kMinimumStudioVersion{0, 0, 0};

std::string manifest_text(const Json& manifest, const char* key, std::string fallback) {
  if (manifest.is_object()) {
    auto it = manifest.find(key);
    if (it != manifest.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The code points with Unicode's White_Space property; the zero-width space 0x200B is not among
// them.
bool is_white(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Splits at commas and any white space, skipping empty ones.
std::vector<std::string> range_comparators(std::string_view text) {
  std::vector<std::string> comparators;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Char c = utf8_next(text, pos);
    // A length of 0 counts as one byte; otherwise pos would stand still and the loop would not
    // end.
    std::size_t len = c.length == 0 ? 1 : c.length;
    if (c.code == U',' || is_white(c.code)) {
      if (!current.empty()) comparators.push_back(std::move(current));
      // A moved-from string has an unspecified content, so it is cleared before the next
      // comparator is collected.
      current.clear();
    } else {
      current.append(text.substr(pos, len));
    }
    pos += len;
  }
  if (!current.empty()) comparators.push_back(std::move(current));
  return comparators;
}

}  // namespace

// Needs exactly three decimal numbers. Everything from the first "-" or "+" is dropped, so
// "1.4.2-rc.1" gives {1, 4, 2} and compares equal to the release "1.4.2".
std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  text = trim_unicode_white_space(text);
  std::size_t cut = text.find_first_of("-+");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  VersionTriple out{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view item = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part >= 3 || item.empty()) return std::nullopt;
    for (char c : item)
      if (c < '0' || c > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), out[part]);
    // A number too large for 64 bits sets ec and makes the whole version unreadable instead of
    // wrapping round.
    if (ec != std::errc{} || ptr != item.data() + item.size()) return std::nullopt;
    ++part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 3) return std::nullopt;
  return out;
}

bool version_satisfies_range(std::string_view range, std::string_view version) {
  range = trim_unicode_white_space(range);
  // "*" is accepted before the runner's version is parsed, so it holds even for a version that is
  // not a triple. An empty range, by contrast, fails.
  if (range == "*") return true;
  auto v = parse_version_triple(version);
  if (!v) return false;
  auto comparators = range_comparators(range);
  if (comparators.empty()) return false;
  // All comparators must hold: ">=1.2.0, <2.0.0" accepts 1.10.0 and refuses 2.0.0. An operator
  // must touch its version, since ">= 1.2.0" splits into ">=" and "1.2.0", and the first has no
  // version to parse.
  for (const auto& item : comparators) {
    std::string_view op = "=";
    std::string_view bound = item;
    // The two-character operators are tested first; otherwise "<=1.0.0" would be taken as "<" with
    // the unreadable bound "=1.0.0".
    if (item.starts_with("<=") || item.starts_with(">=")) {
      op = std::string_view(item).substr(0, 2);
      bound = std::string_view(item).substr(2);
    } else if (item[0] == '<' || item[0] == '=' || item[0] == '>') {
      op = std::string_view(item).substr(0, 1);
      bound = std::string_view(item).substr(1);
    }
    auto b = parse_version_triple(bound);
    if (!b) return false;
    // Arrays compare number by number from the left, so 1.10.0 is above 1.9.9.
    bool holds = op == "<=" ? *v <= *b : op == ">=" ? *v >= *b : op == "<" ? *v < *b : op == ">" ? *v > *b : *v == *b;
    if (!holds) return false;
  }
  return true;
}

std::expected<ArtifactSigner, std::string> verify_artifact(const Json& artifact, std::string_view runner_version,
                                                           const std::vector<Json>& trusted_entries) {
  const bool is_object = artifact.is_object();
  auto member = [&](const char* key) -> const Json* {
    if (!is_object) return nullptr;
    auto it = artifact.find(key);
    return it == artifact.end() ? nullptr : &*it;
  };
  const Json* format = member("formatVersion");
  const Json* manifest = member("manifest");
  const Json* sig = member("sig");
  // An unsigned number is read as unsigned, because a huge one could turn negative as a signed
  // value. The pointer tests here are what allow manifest and sig to be dereferenced below.
  bool signed_format = format != nullptr && (format->is_number_integer() || format->is_number_unsigned()) &&
                       (format->is_number_unsigned() ? format->get<std::uint64_t>() >= 2 : format->get<std::int64_t>() >= 2) &&
                       manifest != nullptr && sig != nullptr && sig->is_string();
  if (!signed_format) return std::unexpected(std::string("artifact not signed (manifest/sig missing or formatVersion < 2)"));

  std::string range = manifest_text(*manifest, "engineVersionRange", "*");
  if (!version_satisfies_range(range, runner_version))
    return std::unexpected(fmt::format(
        "incompatible engine: the artifact needs a runner '{}', this runner is '{}' — update the runner, or "
        "recompile the artifact with a Kestrel Studio of the runner's version",
        range, runner_version));

  if (manifest->is_object()) {
    auto studio = manifest->find("studioVersion");
    if (studio != manifest->end() && studio->is_string()) {
      auto parsed = parse_version_triple(studio->get_ref<const std::string&>());
      if (parsed && *parsed < kMinimumStudioVersion)
        return std::unexpected(fmt::format(
            "incompatible engine: the artifact was compiled by Kestrel Studio {}, this runner ('{}') runs artifacts "
            "from Kestrel Studio {} onwards — open the project in a current Kestrel Studio and generate the artifact "
            "again",
            studio->get_ref<const std::string&>(), runner_version, "0.0.0"));
    }
  }

  // The id comes from a manifest that is not verified yet, so it only selects the key; the
  // signature check decides.
  std::string key_id = manifest_text(*manifest, "keyId", "");
  auto public_key = active_public_key(trusted_entries, key_id);
  if (!public_key)
    return std::unexpected(fmt::format("key not authorised: '{}' missing or revoked in the trust store", key_id));

  if (!verify_manifest_signature(*manifest, sig->get_ref<const std::string&>(), *public_key))
    return std::unexpected(std::string("manifest signature not valid"));

  const Json* plan = member("plan");
  if (plan == nullptr) return std::unexpected(std::string("plan missing"));
  // The signature covers the manifest, not the plan itself, so the plan's hash is computed afresh
  // and compared with the signed one.
  std::string computed = compute_plan_hash(*plan);
  std::string signed_hash = manifest_text(*manifest, "planHash", "");
  if (computed != signed_hash)
    return std::unexpected(fmt::format("planHash does not match (plan tampered with): signed {}, computed {}",
                                       signed_hash, computed));
  return ArtifactSigner{key_id, trust_entry_owner(trusted_entries, key_id).value_or("")};
}

}  // namespace kx
