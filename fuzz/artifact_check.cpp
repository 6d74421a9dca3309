// The artifact checks on hostile artifact files: no file is accepted unless its
// manifest is the one the trusted key signed and its plan hashes to the signed hash
// (the fuzzer mutates a genuine artifact signed here with a fixed test key). An input
// starting with "V" checks version texts instead: a triple that parses writes back
// as text that parses the same and satisfies exactly the ranges it should.
#include <string>
#include <vector>

#include "engine/json/json_reader.hpp"
#include "fuzz_support.hpp"
#include "runtime/artifact_checks.hpp"
#include "runtime/runtime_test_util.hpp"
#include "signing/canonical.hpp"

namespace kx {
namespace {

struct Genuine {
  runtime_test::TestKey key;
  Json plan = Json::parse(R"({"run_id":"p","lanes":[{"lane_id":"l","nodes":[]}],"bridges":[]})");
  Json artifact = runtime_test::seal_with(key, plan, Json{{"studioVersion", "0.0.1"}});
  std::vector<Json> entries{key.trust_entry("Ann")};
  std::string manifest = canonical_json(artifact.at("manifest"));
  std::string plan_hash = compute_plan_hash(plan);
};

const Genuine& genuine() {
  static const Genuine g = [] {
    Genuine made;
    KX_FUZZ_CHECK(verify_artifact(made.artifact, "0.9.0", made.entries).has_value(),
                  "the genuine artifact is accepted");
    return made;
  }();
  return g;
}

std::string triple_text(const VersionTriple& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

void check_version(std::string_view text) {
  const auto v = parse_version_triple(text);
  if (!v) return;
  const std::string plain = triple_text(*v);
  KX_FUZZ_CHECK(parse_version_triple(plain) == v, "a triple's text parses back the same");
  const std::string version(text);
  KX_FUZZ_CHECK(version_satisfies_range("=" + plain, version), "a version satisfies =itself");
  KX_FUZZ_CHECK(version_satisfies_range(">=" + plain + " <=" + plain, version), "a version is within [itself, itself]");
  KX_FUZZ_CHECK(!version_satisfies_range(">" + plain, version) && !version_satisfies_range("<" + plain, version),
                "a version is not beyond itself");
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view in = fuzz::as_text(data, size);
  const Genuine& g = genuine();
  if (in.starts_with("V")) {
    check_version(in.substr(1));
    return 0;
  }
  const auto artifact = parse_json(in);
  if (!artifact) return 0;
  const auto accepted = verify_artifact(*artifact, "0.9.0", g.entries);
  if (!accepted) {
    KX_FUZZ_CHECK(!accepted.error().empty(), "a refusal names its reason");
    return 0;
  }
  KX_FUZZ_CHECK(accepted->key_id == g.key.key_id && accepted->owner == "Ann", "the signer is the trusted key");
  KX_FUZZ_CHECK(canonical_json(artifact->at("manifest")) == g.manifest, "only the signed manifest is accepted");
  KX_FUZZ_CHECK(compute_plan_hash(artifact->at("plan")) == g.plan_hash, "only the signed plan is accepted");
  return 0;
}
