// kestrel-runner: runs a signed plan artifact from the command line.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrel-runner %s\n", KX_VERSION);
    return 0;
  }
  std::printf("kestrel-runner %s\n", KX_VERSION);
  return 0;
}
