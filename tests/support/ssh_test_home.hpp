// A home folder for SSH tests: HOME points at a fresh folder whose
// .ssh/known_hosts is a copy of the given file (none: no file), for the life of
// the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace kx::test {

struct SshTestHome {
  TempFolder folder;
  ScopedEnv home{"HOME", folder.path.string()};

  explicit SshTestHome(const std::optional<std::string>& known_hosts) {
    std::filesystem::create_directories(folder.path / ".ssh");
    if (known_hosts) std::filesystem::copy_file(*known_hosts, known_hosts_path());
  }
  std::filesystem::path known_hosts_path() const { return folder.path / ".ssh" / "known_hosts"; }
};

}  // namespace kx::test
