// kestrel-studio: the desktop designer.
#include "platform/open_file_limit.hpp"
#include "studio/embedded_files.hpp"
#include "studio/studio_main.hpp"

// Raises the open-file limit before handing control, with the embedded-file lookup, to
// studio_main.
int main(int argc, char** argv) {
  kx::raise_open_file_limit();
  return kx::studio_main(argc, argv, kx::find_embedded_file);
}
