# Helpers that keep each area's CMakeLists.txt to a few lines.
include(GoogleTest)

# Precompiled headers: the standard library and nlohmann-json for every library and fuzzer, and
# GoogleTest/GMock on top for every test. Each set is compiled once, by a host target of its own,
# and reused by every target of its kind; that needs the same flags everywhere, which is why
# everything is position-independent (Qt asks for -fPIC where it is linked anyway).
option(LUMARO_PCH "Precompile the headers that most sources include" ON)
set(LUMARO_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits> <map> <memory>
  <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
  <unordered_set> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
if(LUMARO_PCH)
  add_compile_options(-fPIC)
  # libpulse and avahi-client ask their users for _REENTRANT; GCC refuses a precompiled header
  # built without a macro its user defines, so every target, the header's hosts among them, gets it.
  add_compile_definitions(_REENTRANT)
  # Lets ccache hit on sources compiled against a precompiled header.
  add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  set(host_source ${PROJECT_BINARY_DIR}/pch/pch_host.cpp)
  file(CONFIGURE OUTPUT ${host_source} CONTENT "// Only here to compile the precompiled headers.\n")
  add_library(lumaro_pch_lib OBJECT ${host_source})
  target_precompile_headers(lumaro_pch_lib PRIVATE ${LUMARO_PCH_STD_HEADERS})
  if(LUMARO_TESTS)
    add_library(lumaro_pch_test OBJECT ${host_source})
    target_link_libraries(lumaro_pch_test PRIVATE GTest::gmock)
    target_precompile_headers(lumaro_pch_test PRIVATE ${LUMARO_PCH_STD_HEADERS}
      <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# Unity builds: each target's sources are compiled a few at a time as one translation unit, so
# the headers they share are read and their inline code generated once per batch, not per file.
# Names in anonymous namespaces must differ within a target; a source that cannot share a
# translation unit is listed in LumaroUnitySkip.cmake.
option(LUMARO_UNITY "Compile each target's sources in batches" ON)
set(LUMARO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

include(LumaroUnitySkip)

# lumaro_use_unity(<target>): a unity build for a target made without the functions below.
function(lumaro_use_unity target)
  if(NOT LUMARO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${LUMARO_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
    if(path IN_LIST LUMARO_UNITY_SKIP)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# lumaro_use_pch(<target> LIB|TEST): the shared precompiled headers for a target made without
# the functions below (TEST only for targets that link GoogleTest).
function(lumaro_use_pch target kind)
  if(NOT LUMARO_PCH)
    return()
  endif()
  if(kind STREQUAL "TEST" AND TARGET lumaro_pch_test)
    target_precompile_headers(${target} REUSE_FROM lumaro_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM lumaro_pch_lib)
  endif()
endfunction()

# lumaro_library(<name> SOURCES ... [DEPS ...]): a static library of one area; headers are
# included by their path under src/ ("core/log/LumaroGestureLog.h").
function(lumaro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  lumaro_use_pch(${name} LIB)
  lumaro_use_unity(${name})
endfunction()

# lumaro_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES ...]): one GoogleTest
# executable whose cases CTest discovers one by one. LABELS names the CTest labels of every case
# (`server` for the suites that start servers or the built app, see scripts/soak.sh).
function(lumaro_test name)
  if(NOT LUMARO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  lumaro_use_pch(${name} TEST)
  lumaro_use_unity(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  if(ARG_LABELS)
    # The discovery's PROPERTIES flatten a list, so a case could carry one label only: the
    # labels are set by a file CTest reads right after the discovered names.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(GENERATE OUTPUT "${labels_file}" CONTENT
      "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
  # The picture programs, built together by the target ui-shots (scripts/ui-shots.sh) without
  # the rest of the tests.
  if("ui-shots" IN_LIST ARG_LABELS)
    if(NOT TARGET ui-shots)
      add_custom_target(ui-shots)
    endif()
    add_dependencies(ui-shots ${name})
  endif()
endfunction()

# lumaro_fuzzer(<name> SOURCES ... [DEPS ...] [CORPUS dir]): a libFuzzer target, built only in
# the fuzz build; scripts/test.sh runs each one for a short while.
function(lumaro_fuzzer name)
  if(NOT LUMARO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  lumaro_use_pch(${name} LIB)
  lumaro_use_unity(${name})
  # scripts/test.sh runs every fuzzer from the top of the build folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS "")
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMARO_FUZZERS "${name}|${ARG_CORPUS}")
endfunction()

# lumaro_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark executable under bench/.
function(lumaro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  lumaro_use_pch(${name} LIB)
  lumaro_use_unity(${name})
endfunction()

# Writes the list of fuzzers (name and seed corpus) for scripts/test.sh, and one target that
# builds them all.
function(lumaro_finish_fuzzers)
  if(NOT LUMARO_FUZZ)
    return()
  endif()
  get_property(entries GLOBAL PROPERTY LUMARO_FUZZERS)
  set(names "")
  set(lines "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 fname)
    list(APPEND names ${fname})
    string(APPEND lines "${entry}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${lines}")
  add_custom_target(lumaro_fuzzers)
  if(names)
    add_dependencies(lumaro_fuzzers ${names})
  endif()
endfunction()
