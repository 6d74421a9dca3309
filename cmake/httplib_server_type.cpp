// The type description of httplib::Server, for the program's classes derived from it while the
// library itself is opened on first use (cmake/client_libraries.cmake): the stand-ins cover
// functions only. The server class has no base, so its description is a plain class type with
// the library's mangled name; type comparisons go by that name.
#include <cxxabi.h>

__attribute__((visibility("hidden"))) extern const abi::__class_type_info kx_httplib_server_type
    __asm__("_ZTIN7httplib6ServerE");
const abi::__class_type_info kx_httplib_server_type("N7httplib6ServerE");
