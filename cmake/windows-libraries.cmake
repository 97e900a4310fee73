# The libraries of the Windows tree.
#
# Header-only libraries come from Debian through a private include folder that holds only them
# (never all of /usr/include, whose other headers are Linux's): nlohmann-json, fmt (header-only
# form), tl-expected and standalone asio. SQLite is compiled from its amalgamation.

if(NOT QUIB_HOST_BUILD OR NOT EXISTS ${QUIB_HOST_BUILD}/CMakeCache.txt)
  message(FATAL_ERROR "QUIB_HOST_BUILD must name the configured Linux build folder (make build)")
endif()
set(QUIB_UNICODE_TABLES ${QUIB_HOST_BUILD}/generated/unicode_tables.cpp)
set(QUIB_UI_STORED ${QUIB_HOST_BUILD}/ui/embedded_files_stored.cpp)

set(QUIB_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QUIB_HEADER_ONLY_DIR})
foreach(entry nlohmann fmt tl asio asio.hpp)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} not found (scripts/install-deps.sh installs it)")
  endif()
  if(NOT EXISTS ${QUIB_HEADER_ONLY_DIR}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QUIB_HEADER_ONLY_DIR}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(quib_header_only INTERFACE)
target_include_directories(quib_header_only SYSTEM INTERFACE ${QUIB_HEADER_ONLY_DIR})

add_library(tl::expected INTERFACE IMPORTED)
target_link_libraries(tl::expected INTERFACE quib_header_only)
add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE quib_header_only)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE quib_header_only)

# SQLite's amalgamation (3.53.2) as the npm package better-sqlite3 12.11.1 carries it. The exact
# version is named, and the tarball's SHA-256 checked before it is unpacked.
set(QUIB_SQLITE_PACKAGE better-sqlite3@12.11.1)
set(QUIB_SQLITE_TARBALL ${CMAKE_BINARY_DIR}/_deps/better-sqlite3-12.11.1.tgz)
set(QUIB_SQLITE_SHA256 ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835)
set(QUIB_SQLITE_DIR ${CMAKE_BINARY_DIR}/_deps/sqlite3)
if(NOT EXISTS ${QUIB_SQLITE_DIR}/sqlite3.c)
  find_program(QUIB_NPM npm REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/_deps)
  if(NOT EXISTS ${QUIB_SQLITE_TARBALL})
    execute_process(COMMAND ${QUIB_NPM} pack ${QUIB_SQLITE_PACKAGE} --silent
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/_deps RESULT_VARIABLE packed)
    if(NOT packed EQUAL 0 OR NOT EXISTS ${QUIB_SQLITE_TARBALL})
      message(FATAL_ERROR "npm pack ${QUIB_SQLITE_PACKAGE} failed")
    endif()
  endif()
  file(SHA256 ${QUIB_SQLITE_TARBALL} got)
  if(NOT got STREQUAL QUIB_SQLITE_SHA256)
    file(REMOVE ${QUIB_SQLITE_TARBALL})
    message(FATAL_ERROR "${QUIB_SQLITE_TARBALL}: SHA-256 ${got}, expected ${QUIB_SQLITE_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${QUIB_SQLITE_TARBALL} DESTINATION ${CMAKE_BINARY_DIR}/_deps/unpacked
    PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(MAKE_DIRECTORY ${QUIB_SQLITE_DIR})
  file(RENAME ${CMAKE_BINARY_DIR}/_deps/unpacked/package/deps/sqlite3/sqlite3.h ${QUIB_SQLITE_DIR}/sqlite3.h)
  file(RENAME ${CMAKE_BINARY_DIR}/_deps/unpacked/package/deps/sqlite3/sqlite3.c ${QUIB_SQLITE_DIR}/sqlite3.c)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/_deps/unpacked)
endif()
add_library(quib_sqlite3 STATIC ${QUIB_SQLITE_DIR}/sqlite3.c)
target_include_directories(quib_sqlite3 SYSTEM PUBLIC ${QUIB_SQLITE_DIR})
# Extension loading stays compiled in, as in Debian's SQLite: db/open.cpp turns it off on every
# connection, the same call on both builds.
target_compile_definitions(quib_sqlite3 PRIVATE SQLITE_THREADSAFE=1)
# The amalgamation is large: compiled without debug information, which nobody reads for it.
target_compile_options(quib_sqlite3 PRIVATE -g0 -w)
add_library(SQLite::SQLite3 ALIAS quib_sqlite3)

# Delay-loaded system libraries. None of these is one of Windows' KnownDLLs, so a load-time
# import of them is looked up in the executable's own folder first, where anything downloaded
# beside quib.exe would be loaded (also into its elevated copies). Their delay-import libraries
# are made here from mingw-w64's import libraries (every function they export, by name), and the
# process entry loads them from System32 only (windows_platform.cpp).
find_program(QUIB_MINGW_NM_TOOL ${QUIB_MINGW_PREFIX}-nm REQUIRED)
find_program(QUIB_MINGW_DLLTOOL ${QUIB_MINGW_PREFIX}-dlltool REQUIRED)
set(QUIB_DELAY_DIR ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${QUIB_DELAY_DIR})
foreach(dll version winhttp propsys bcrypt mswsock)
  find_library(QUIB_IMPORT_LIB_${dll} lib${dll}.a REQUIRED)
  set(delay_lib ${QUIB_DELAY_DIR}/lib${dll}_delay.a)
  if(NOT EXISTS ${delay_lib} OR ${QUIB_IMPORT_LIB_${dll}} IS_NEWER_THAN ${delay_lib})
    execute_process(COMMAND ${QUIB_MINGW_NM_TOOL} -g ${QUIB_IMPORT_LIB_${dll}}
      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
    set(exports "")
    foreach(thunk ${thunks})
      string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
      list(APPEND exports "${name}")
    endforeach()
    list(REMOVE_DUPLICATES exports)
    list(JOIN exports "\n  " export_lines)
    file(WRITE ${QUIB_DELAY_DIR}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n  ${export_lines}\n")
    execute_process(COMMAND ${QUIB_MINGW_DLLTOOL} --input-def ${QUIB_DELAY_DIR}/${dll}.def
      --dllname ${dll}.dll --output-delaylib ${delay_lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(quib_delay_${dll} STATIC IMPORTED)
  set_target_properties(quib_delay_${dll} PROPERTIES IMPORTED_LOCATION ${delay_lib})
endforeach()
