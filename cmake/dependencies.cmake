# The libraries the code uses from the distribution, as targets named
# dep::<name>, found once for every folder.
#
# A build without sanitizers links them from their static archives (the
# -dev packages ship both), and the program links the C++ runtime
# statically too. The dynamic loader then has a few hundred relocations to
# make instead of resolving some ten thousand symbols of libstdc++, fmt,
# re2 and yaml-cpp: `velmo` starts in about 2 ms instead of 4.5, which is
# most of a convert that finds nothing to do. Sanitizer and fuzzing builds
# keep the shared libraries: their runtimes replace allocation in the
# shared C++ runtime, which a static copy would bypass.
#
# cmark-gfm always stays shared: the program takes over one of its
# functions by defining it (velmo/markdown_inline_chars.cpp), which only
# works through the dynamic linker.

if(VELMO_SANITIZE OR VELMO_FUZZ)
  set(velmo_static_default OFF)
else()
  set(velmo_static_default ON)
endif()
option(VELMO_STATIC_DEPS "Link the distribution's libraries and the C++ runtime statically" ${velmo_static_default})

find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)

# dep_library(<name> PKG <pkg-config module> ARCHIVE <lib*.a> [LINK <more>...])
# dep::<name>: the pkg-config module's headers and its static archive, or
# the module as pkg-config gives it (shared) when static linking is off.
function(dep_library name)
  cmake_parse_arguments(D "" "PKG;ARCHIVE" "LINK" ${ARGN})
  string(TOUPPER "DEP_${name}" prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${D_PKG})
  add_library(dep_${name} INTERFACE)
  if(VELMO_STATIC_DEPS)
    find_library(${prefix}_ARCHIVE NAMES ${D_ARCHIVE} REQUIRED)
    target_include_directories(dep_${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
    target_link_libraries(dep_${name} INTERFACE ${${prefix}_ARCHIVE} ${D_LINK})
  else()
    target_link_libraries(dep_${name} INTERFACE PkgConfig::${prefix})
  endif()
  add_library(dep::${name} ALIAS dep_${name})
endfunction()

dep_library(re2 PKG re2 ARCHIVE libre2.a LINK Threads::Threads)
dep_library(utf8proc PKG libutf8proc ARCHIVE libutf8proc.a)
dep_library(tree_sitter PKG tree-sitter ARCHIVE libtree-sitter.a)
# gmpxx's archive needs gmp's after it.
if(VELMO_STATIC_DEPS)
  find_library(DEP_GMP_C_ARCHIVE NAMES libgmp.a REQUIRED)
  dep_library(gmp PKG gmpxx ARCHIVE libgmpxx.a LINK ${DEP_GMP_C_ARCHIVE})
else()
  dep_library(gmp PKG gmpxx ARCHIVE libgmpxx.a)
endif()
pkg_check_modules(DEP_CMARK_GFM REQUIRED IMPORTED_TARGET GLOBAL libcmark-gfm)
# The extensions library ships no pkg-config file.
find_library(DEP_CMARK_GFM_EXTENSIONS cmark-gfm-extensions REQUIRED)
add_library(dep_cmark_gfm INTERFACE)
target_link_libraries(dep_cmark_gfm INTERFACE PkgConfig::DEP_CMARK_GFM ${DEP_CMARK_GFM_EXTENSIONS})
add_library(dep::cmark_gfm ALIAS dep_cmark_gfm)

add_library(dep_yaml_cpp INTERFACE)
add_library(dep_fmt INTERFACE)
if(VELMO_STATIC_DEPS)
  find_library(DEP_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
  get_target_property(yaml_includes yaml-cpp INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(dep_yaml_cpp SYSTEM INTERFACE ${yaml_includes})
  target_link_libraries(dep_yaml_cpp INTERFACE ${DEP_YAML_CPP_ARCHIVE})
  # fmt ships no static archive; its implementation is compiled here, once.
  get_target_property(fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
  add_library(dep_fmt_library STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
  target_include_directories(dep_fmt_library SYSTEM PUBLIC ${fmt_includes})
  target_link_libraries(dep_fmt INTERFACE dep_fmt_library)
else()
  target_link_libraries(dep_yaml_cpp INTERFACE yaml-cpp)
  target_link_libraries(dep_fmt INTERFACE fmt::fmt)
endif()
add_library(dep::yaml_cpp ALIAS dep_yaml_cpp)
add_library(dep::fmt ALIAS dep_fmt)

# A program (not a test) also links the C++ runtime statically.
function(velmo_static_runtime target)
  if(VELMO_STATIC_DEPS)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
