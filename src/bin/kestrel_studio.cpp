// kestrel-studio: the desktop designer.
#include "studio/embedded_files.hpp"
#include "studio/studio_main.hpp"

int main(int argc, char** argv) { return kx::studio_main(argc, argv, kx::find_embedded_file); }
