# The built front end (frontend/dist) embedded gzip-compressed: kx_frontend_files holds the table
# behind find_embedded_file (studio/embedded_files.hpp), generated at build time by embed_files.
# Without frontend/dist (a C++-only build, no node) the table holds one page saying so.
add_executable(kx_embed_files ${PROJECT_SOURCE_DIR}/cmake/embed_files.cpp)
target_link_libraries(kx_embed_files PRIVATE ZLIB::ZLIB)

set(KX_FRONTEND_DIST ${PROJECT_SOURCE_DIR}/frontend/dist)
file(GLOB_RECURSE KX_FRONTEND_DIST_FILES CONFIGURE_DEPENDS ${KX_FRONTEND_DIST}/*)
# The list of files is a dependency too, so a file that goes away (or the whole of dist) regenerates
# the table; file(CONFIGURE) rewrites it only when the list changed.
string(REPLACE ";" "\n" KX_FRONTEND_FILE_LIST "${KX_FRONTEND_DIST_FILES}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/frontend_files.txt CONTENT "${KX_FRONTEND_FILE_LIST}\n" @ONLY)
set(KX_FRONTEND_TABLE ${CMAKE_CURRENT_BINARY_DIR}/embedded_files_table.cpp)
add_custom_command(
  OUTPUT ${KX_FRONTEND_TABLE}
  COMMAND kx_embed_files ${KX_FRONTEND_DIST} ${KX_FRONTEND_TABLE}
  DEPENDS kx_embed_files ${KX_FRONTEND_DIST_FILES} ${CMAKE_CURRENT_BINARY_DIR}/frontend_files.txt
  COMMENT "Embedding the front end from frontend/dist"
  VERBATIM)
add_library(kx_frontend_files STATIC ${KX_FRONTEND_TABLE})
target_include_directories(kx_frontend_files PUBLIC ${PROJECT_SOURCE_DIR}/src)
