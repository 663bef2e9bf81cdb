# What `cmake --install` puts under the prefix: the velmo program; for C++
# programs that compile in what `velmo embed` writes, one static library
# (the in-memory file system, the HTTP library and every library of this
# project they use) with its headers, a CMake package (find_package(velmo)
# gives the target velmo::embed) and a pkg-config file (velmo.pc); and for
# Go programs the Go module (share/velmo/go).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(STRINGS ${PROJECT_SOURCE_DIR}/cmd/velmo/cli.hpp velmo_version_line REGEX "kVersion = \"")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" VELMO_VERSION "${velmo_version_line}")

# The libraries of this project that the given targets link, directly or
# through each other: static ones (whose objects go into the library) and
# header-only ones (whose headers are installed with it).
function(velmo_own_libraries out)
  set(found "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    # dep:: targets are the distribution's libraries (cmake/dependencies.cmake),
    # which a program links itself.
    if(t IN_LIST found OR NOT TARGET ${t} OR t MATCHES "^dep(_|::)")
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    if(imported OR NOT type MATCHES "^(STATIC|INTERFACE)_LIBRARY$")
      continue()
    endif()
    list(APPEND found ${t})
    if(type STREQUAL "STATIC_LIBRARY")
      get_target_property(deps ${t} LINK_LIBRARIES)
    else()
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(NOT TARGET lib_memfs OR NOT TARGET lib_http OR NOT TARGET velmo_cmd)
  return()  # a partial build (VELMO_SKIP) installs nothing
endif()
velmo_own_libraries(embed_libraries lib_memfs lib_http)

add_library(velmo_embed STATIC)
set_target_properties(velmo_embed PROPERTIES LINKER_LANGUAGE CXX EXPORT_NAME embed)
foreach(lib IN LISTS embed_libraries)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_sources(velmo_embed PRIVATE $<TARGET_OBJECTS:${lib}>)
  endif()
  # The headers, by their path from the source root as the code includes
  # them ("lib/memfs/memfs.hpp").
  get_target_property(dir ${lib} SOURCE_DIR)
  file(GLOB headers ${dir}/*.hpp)
  list(FILTER headers EXCLUDE REGEX "(_test|testutil)\\.hpp$")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmo/${rel})
endforeach()

# What a program linking the library needs besides it. Built with
# sanitizers, the library needs their run-time libraries too.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(velmo_embed INTERFACE PkgConfig::RE2 PkgConfig::UTF8PROC fmt::fmt Threads::Threads)
target_include_directories(velmo_embed INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/velmo>)
target_compile_features(velmo_embed INTERFACE cxx_std_23)
set(velmo_embed_link_flags "")
if(VELMO_SANITIZE)
  set(velmo_embed_link_flags "-fsanitize=${VELMO_SANITIZE}")
  target_link_options(velmo_embed INTERFACE ${velmo_embed_link_flags})
endif()

install(TARGETS velmo_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmo_embed EXPORT velmoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)
install(EXPORT velmoTargets NAMESPACE velmo:: DESTINATION ${cmake_dir})
configure_package_config_file(cmake/velmoConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
                                 VERSION ${VELMO_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
        DESTINATION ${cmake_dir})

# The pkg-config file finds the prefix from where it lies, so an installed
# tree can be moved.
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/velmo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY go/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo/go
        PATTERN internal EXCLUDE PATTERN CMakeLists.txt EXCLUDE PATTERN check EXCLUDE PATTERN *_test.go EXCLUDE)
