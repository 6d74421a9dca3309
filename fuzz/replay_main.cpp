// Runs one fuzz target once over each file of the given files and folders (the seed
// corpus and the inputs of past findings), so the test build keeps them passing
// without libFuzzer: `fuzz_replay NAME CORPUS_FOLDER_OR_FILE...`. Every target is
// linked in, its entry point renamed kx_fuzz_target_NAME. A failed property or a
// sanitizer report ends the run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define KX_FUZZ_REPLAY_TARGET(name) extern "C" int kx_fuzz_target_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_replay_targets.inc"
#undef KX_FUZZ_REPLAY_TARGET

namespace {

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

struct FuzzTarget {
  std::string_view name;
  FuzzEntry entry;
};

#define KX_FUZZ_REPLAY_TARGET(name) FuzzTarget{#name, &kx_fuzz_target_##name},
constexpr FuzzTarget kTargets[] = {
#include "fuzz_replay_targets.inc"
};
#undef KX_FUZZ_REPLAY_TARGET

FuzzEntry find_target(std::string_view name) {
  for (const auto& target : kTargets)
    if (target.name == name) return target.entry;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  const FuzzEntry entry = find_target(argv[1]);
  if (!entry) {
    std::fprintf(stderr, "unknown fuzz target '%s'\n", argv[1]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& item : std::filesystem::recursive_directory_iterator(arg))
        if (item.is_regular_file()) inputs.push_back(item.path());
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "%s %s: no inputs found\n", argv[0], argv[1]);
    return 2;
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
