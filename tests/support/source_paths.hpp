// Where the tests find the source tree (fixtures, the built front end) and the build
// tree (the programs under test). Kept out of the compiler's command line of every
// test file so that a clone in another folder reuses the compiler cache.
#pragma once

namespace kx::test_paths {

const char* source_dir();
const char* binary_dir();

}  // namespace kx::test_paths
