/*
 * Returns folder paths that the build supplies through two macros.
 */
#include "support/source_paths.hpp"

namespace kx::test_paths {

const char* source_dir() { return KX_SOURCE_DIR; }
const char* binary_dir() { return KX_BINARY_DIR; }

}  // namespace kx::test_paths
