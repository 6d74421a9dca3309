/*
 * Checks that kx_client_library_resolve binds one function at a time into the slot table its
 * caller provides, and that a library or function that cannot be found ends the process with
 * status 127 and a message naming the client. The tests build a Descriptor and pass the record
 * inside it together with the index of the wanted name.
 */
#include "platform/client_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kx {
namespace client_library_test {

// The record points into the two arrays of the same object, so a copied Descriptor would still
// refer to the arrays of the original.
struct Descriptor {
  const char* names[2];
  void* slots[2] = {};
  kx_client_library library;
  Descriptor(const char* soname, const char* first, const char* second)
      : names{first, second}, library{soname, "example client", 2, names, slots} {}
};

TEST(ClientLibrary, FirstCallBindsTheLibrarysFunction) {
  Descriptor d("libc.so.6", "getpid", "getppid");
  // RTLD_NOLOAD gives a handle only to a libc that is already loaded.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  void* bound = kx_client_library_resolve(&d.library, 1);
  EXPECT_EQ(bound, dlsym(libc, "getppid"));
  EXPECT_EQ(d.slots[1], bound);
  EXPECT_EQ(d.slots[0], nullptr);  // functions are bound one by one, on their first call
  EXPECT_EQ(reinterpret_cast<pid_t (*)()>(bound)(), ::getppid());
  dlclose(libc);
}

TEST(ClientLibraryDeathTest, FirstCallWithoutTheLibraryEndsTheProcessWithItsName) {
  Descriptor missing("libkx-no-such-client.so.7", "f", "g");
  EXPECT_EXIT(kx_client_library_resolve(&missing.library, 0), ::testing::ExitedWithCode(127),
              "^kestrel: cannot load the example client \\(libkx-no-such-client\\.so\\.7\\): "
              "libkx-no-such-client\\.so\\.7: cannot open shared object file");
  // Here the library itself loads; the name at index 1 is what fails.
  Descriptor libc("libc.so.6", "getpid", "kx_no_such_function");
  EXPECT_EXIT(kx_client_library_resolve(&libc.library, 1), ::testing::ExitedWithCode(127),
              "^kestrel: cannot load the example client \\(libc\\.so\\.6\\): no function kx_no_such_function\n$");
}

}  // namespace client_library_test
}  // namespace kx
