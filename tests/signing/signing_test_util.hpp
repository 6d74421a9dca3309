// Helpers for the signing tests: a temporary folder removed at the end, and a
// scoped environment variable restored at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace kx::testing_util {

using test::TempFolder;

using test::ScopedEnv;

}  // namespace kx::testing_util
