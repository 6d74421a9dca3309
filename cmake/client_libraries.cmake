# Client libraries loaded on first use (src/platform/client_library.hpp). kx_client_NAME takes the
# place of the library in the link: the headers and flags of HEADERS_TARGET, and stand-ins of the
# library's functions generated from its .so (cmake/client_stubs.py), so a program's start loads
# none of these libraries.
function(kx_client_library name label library headers_target)
  set(pattern ${ARGN})  # optional: the symbol names to stand in for
  find_library(KX_CLIENT_${name}_SO NAMES ${library} REQUIRED)
  set(stubs ${PROJECT_BINARY_DIR}/client_stubs/${name}.c)
  add_custom_command(OUTPUT ${stubs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/client_stubs
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/client_stubs.py ${name} ${label} ${stubs}
            ${KX_CLIENT_${name}_SO} ${pattern}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/client_stubs.py ${KX_CLIENT_${name}_SO}
    COMMENT "Generating the stand-ins of ${library}" VERBATIM)
  add_library(kx_client_${name} STATIC ${stubs})
  target_include_directories(kx_client_${name} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${headers_target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(kx_client_${name} INTERFACE $<TARGET_PROPERTY:${headers_target},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(kx_client_${name} INTERFACE
    $<TARGET_PROPERTY:${headers_target},INTERFACE_COMPILE_DEFINITIONS>)
  # The loader lives in the platform layer, which itself uses the keyring's stand-ins.
  target_link_libraries(kx_client_${name} PUBLIC kx_platform ${CMAKE_DL_LIBS})
  # The sanitizer's checks of dynamic types read a C++ library's type descriptions, which only
  # the library itself has: there it is linked as well (the stand-ins still bind the calls).
  if(pattern AND KX_SANITIZE)
    target_link_libraries(kx_client_${name} INTERFACE ${headers_target})
  endif()
endfunction()

kx_client_library(secret   "keyring client"      secret-1  PkgConfig::SECRET)
kx_client_library(gio      "GIO library"         gio-2.0   PkgConfig::SECRET)
kx_client_library(gobject  "GObject library"     gobject-2.0 PkgConfig::SECRET)
kx_client_library(glib     "GLib library"        glib-2.0  PkgConfig::SECRET)
kx_client_library(postgres "PostgreSQL client"   pq        PostgreSQL::PostgreSQL)
kx_client_library(mysql    "MySQL/MariaDB client" mariadb  PkgConfig::MARIADB)
kx_client_library(sqlite   "SQLite library"      sqlite3   SQLite::SQLite3)
kx_client_library(odbc     "ODBC driver manager" odbc      ODBC::ODBC)
kx_client_library(ssh      "SSH client"          ssh2      PkgConfig::SSH2)
kx_client_library(mqtt     "MQTT client"         mosquitto PkgConfig::MOSQUITTO)
kx_client_library(ldap     "LDAP client"         ldap      PkgConfig::LDAP)
kx_client_library(lber     "LDAP encoding library" lber    PkgConfig::LDAP)
kx_client_library(curl     "HTTP client"         curl      CURL::libcurl)
kx_client_library(ssl      "TLS library"         ssl       OpenSSL::SSL)
kx_client_library(crypto   "OpenSSL cryptography library" crypto OpenSSL::Crypto)
kx_client_library(zip      "ZIP library"         zip       libzip::zip)
kx_client_library(xlsxwriter "XLSX writer library" xlsxwriter PkgConfig::XLSXWRITER)
# Only the library's own namespace: it also exports standard templates the program instantiates.
kx_client_library(httplib  "HTTP server library" cpp-httplib PkgConfig::HTTPLIB "^_ZNK?7httplib")
target_sources(kx_client_httplib PRIVATE ${PROJECT_SOURCE_DIR}/cmake/httplib_server_type.cpp)
kx_client_library(pugixml  "XML library"         pugixml   pugixml::pugixml "^_ZNK?4pugi")
kx_client_library(expat    "XML parser library"  expat     expat::expat)
set(KX_CLIENT_SECRET kx_client_secret kx_client_gio kx_client_gobject kx_client_glib)
