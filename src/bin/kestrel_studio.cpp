// kestrel-studio: the desktop designer.
#include <cstdio>

int main() {
  std::printf("kestrel-studio %s\n", KX_VERSION);
  return 0;
}
