# Build conventions shared by every folder.

option(VELMO_WERROR "Treat warnings as errors" OFF)
set(VELMO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

add_compile_options(-Wall -Wextra -Wpedantic)
if(VELMO_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports -Wrestrict on std::string assignments inlined at -O2 and
# above (a known false positive of that release); it is no signal here.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(VELMO_SANITIZE)
  add_compile_options(-fsanitize=${VELMO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # Asio's fenced blocks use atomic_thread_fence, which GCC warns that
  # ThreadSanitizer does not model; the warning is about the tool, not the code.
  if(VELMO_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${VELMO_SANITIZE})
endif()

# Fuzzing builds (clang, see fuzz/run) instrument every library for
# coverage, so the fuzzers get feedback from all of the code they reach.
option(VELMO_FUZZ "Build libFuzzer targets (needs clang)" OFF)
if(VELMO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Folders (relative to the source root, e.g. "lib/memfs") left out of this
# build directory, for working on one part while another is half-written.
set(VELMO_SKIP "" CACHE STRING "Semicolon-separated folders to leave out of the build")

function(velmo_skipped dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(rel IN_LIST VELMO_SKIP)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds a folder when it has a CMakeLists.txt (folders appear as their code arrives).
function(velmo_add_folder dir)
  velmo_skipped(${dir} skip)
  if(NOT skip AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    if(dir STREQUAL "velmo" AND CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
      # build/velmo is the program (cmd/velmo), so the site tool's folder
      # builds in build/velmo.lib.
      add_subdirectory(${dir} ${CMAKE_CURRENT_BINARY_DIR}/velmo.lib)
    else()
      add_subdirectory(${dir})
    endif()
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order.
function(velmo_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    velmo_skipped(${child} skip)
    if(NOT skip AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# velmo_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [CONCURRENT])
# One GoogleTest binary registered with CTest; tests run from the source
# folder so that testdata/ is found by relative path. CONCURRENT labels
# tests of code shared between threads; CI runs them under ThreadSanitizer.
function(velmo_test)
  cmake_parse_arguments(T "CONCURRENT" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_CONCURRENT)
    set_tests_properties(${T_NAME} PROPERTIES LABELS concurrent)
  endif()
endfunction()
