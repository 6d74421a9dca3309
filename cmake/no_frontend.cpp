// The embedded front-end table of a build without the front end: no entry.
#include "studio/embedded_files.hpp"

namespace kx {
const EmbeddedFile* find_embedded_file(std::string_view) { return nullptr; }
}  // namespace kx
