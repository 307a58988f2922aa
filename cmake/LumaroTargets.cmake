# Helpers that keep each area's CMakeLists.txt to a few lines.
include(GoogleTest)

# lumaro_library(<name> SOURCES ... [DEPS ...]): a static library of one area; headers are
# included by their path under src/ ("core/log/LumaroGestureLog.h").
function(lumaro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# lumaro_test(<name> SOURCES ... [DEPS ...] [PROPERTIES ...]): one GoogleTest executable whose
# cases CTest discovers one by one.
function(lumaro_test name)
  if(NOT LUMARO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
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
