# Helpers that keep each area's CMakeLists.txt to a few lines.

# lumaro_without_coverage(<target>): a test or benchmark program's own sources go without
# libFuzzer's coverage hooks, which only a fuzzer reads; they made its objects half as big again
# and their compiles a fifth slower. The libraries it links keep them.
function(lumaro_without_coverage target)
  if(LUMARO_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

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
    lumaro_without_coverage(lumaro_pch_test)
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

# lumaro_discover_suites(<target> [NAME n] [DIR d] [PREFIX p] [FILTER f] [LABELS ...]
# [PROPERTIES ...]): one CTest test per GoogleTest suite of <target> whose cases match FILTER
# (cmake/LumaroListSuites.cmake), listed right after the link and run in DIR (the current build
# folder unless given). PROPERTIES and LABELS go to every suite. A suite counts as skipped only when
# none of its cases ran and some were skipped; a SKIP_REGULAR_EXPRESSION given is read as that,
# so a skipped case never hides a failed one beside it.
function(lumaro_discover_suites target)
  cmake_parse_arguments(ARG "" "NAME;DIR;PREFIX;FILTER" "PROPERTIES;LABELS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # The list flattens a value that is a list itself (two ENVIRONMENT entries): a word in capitals
  # starts the next property, anything else belongs to the value before it.
  set(keys "")
  foreach(item IN LISTS ARG_PROPERTIES)
    if(item MATCHES "^[A-Z][A-Z_]+$")
      list(APPEND keys ${item})
      set(value_${item} "")
    elseif(keys)
      list(GET keys -1 key)
      if(value_${key} STREQUAL "")
        set(value_${key} "${item}")
      else()
        set(value_${key} "${value_${key}};${item}")
      endif()
    endif()
  endforeach()
  set(properties "")
  # A suite's cases share its time: each the five minutes a case has, or the TIMEOUT given.
  set(case_timeout 300)
  # The suites that start servers, and the slow ones, go first, so that no long one is left to
  # end the run alone on one core.
  set(weight 0)
  if("server" IN_LIST ARG_LABELS)
    set(weight 100)
  endif()
  foreach(key IN LISTS keys)
    if(key STREQUAL "TIMEOUT")
      set(case_timeout ${value_TIMEOUT})
      if(case_timeout GREATER 300)
        math(EXPR weight "${weight} + 1000")
      endif()
    elseif(key STREQUAL "SKIP_REGULAR_EXPRESSION")
      string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] ]==]")
    else()
      string(APPEND properties " ${key} [==[${value_${key}}]==]")
    endif()
  endforeach()
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
  endif()
  set(base "${ARG_DIR}/${ARG_NAME}")
  file(GENERATE OUTPUT "${base}_properties.cmake" CONTENT
    "foreach(test IN LISTS ${ARG_NAME}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES${properties})\nendforeach()\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "WORKING_DIR=${ARG_DIR}" -D "OUTPUT=${base}_suites.cmake"
      -D "NAME=${ARG_NAME}" -D "PREFIX=${ARG_PREFIX}" -D "FILTER=${ARG_FILTER}"
      -D "PROPERTIES_FILE=${base}_properties.cmake" -D "CASE_TIMEOUT=${case_timeout}"
      -D "WEIGHT=${weight}"
      -P ${PROJECT_SOURCE_DIR}/cmake/LumaroListSuites.cmake
    BYPRODUCTS "${base}_suites.cmake" VERBATIM)
  # Until the program is built, one test that says so in place of its suites.
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
    "if(EXISTS \"${base}_suites.cmake\")\n  include(\"${base}_suites.cmake\")\nelse()\n  add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# lumaro_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES ...] [PROGRAM <program>]):
# GoogleTest cases whose suites CTest runs one by one. LABELS names the CTest labels of every
# suite (`server` for the suites that start servers or the built app, see scripts/soak.sh),
# PROPERTIES the CTest properties of every suite (a TIMEOUT is each case's).
#
# Without PROGRAM the cases are an executable of their own. With PROGRAM, <name> is an object
# library (compile definitions and dependencies are still set on <name>) and its cases run in the
# executable <program>, which links every <name> naming it: each link of a sanitized program
# costs, so an area's suites share one or two programs. The cases of each <name> keep its labels
# and properties: its suites are read from its sources (TEST, TEST_F, TEST_P, TYPED_TEST, ...)
# and listed with a filter of their own. The first <name> of a program takes every case the
# others do not name. A suite may belong to only one <name> of a program. The suites are read
# when CMake runs: a suite added to a source since then runs with the first <name>'s labels and
# properties until CMake runs again (touch the CMakeLists.txt).
function(lumaro_test name)
  if(NOT LUMARO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PROGRAM" "SOURCES;DEPS;PROPERTIES;LABELS" ${ARGN})
  if(ARG_PROGRAM)
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock)
    lumaro_without_coverage(${name})
    lumaro_use_pch(${name} TEST)
    lumaro_use_unity(${name})
    set(suites "")
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(STRINGS ${path} lines REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\( *[A-Za-z0-9_]+")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^ *[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" suite "${line}")
        list(APPEND suites ${suite})
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    get_property(known GLOBAL PROPERTY LUMARO_PROGRAMS)
    if(NOT ARG_PROGRAM IN_LIST known)
      set_property(GLOBAL APPEND PROPERTY LUMARO_PROGRAMS ${ARG_PROGRAM})
      set_property(GLOBAL PROPERTY LUMARO_PROGRAM_${ARG_PROGRAM}_DIR ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMARO_PROGRAM_${ARG_PROGRAM}_PARTS ${name})
    set_property(GLOBAL PROPERTY LUMARO_PART_${name}_SUITES ${suites})
    set_property(GLOBAL PROPERTY LUMARO_PART_${name}_LABELS ${ARG_LABELS})
    set_property(GLOBAL PROPERTY LUMARO_PART_${name}_PROPERTIES ${ARG_PROPERTIES})
    set_property(GLOBAL PROPERTY LUMARO_PART_${name}_DIR ${CMAKE_CURRENT_BINARY_DIR})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  lumaro_without_coverage(${name})
  lumaro_use_pch(${name} TEST)
  lumaro_use_unity(${name})
  lumaro_discover_suites(${name} LABELS ${ARG_LABELS} PROPERTIES ${ARG_PROPERTIES})
  lumaro_test_labels(${name} "${ARG_LABELS}")
endfunction()

# lumaro_test_labels(<program> <labels>): what a program's labels ask of the build.
function(lumaro_test_labels program labels)
  # The picture programs, built together by the target ui-shots (scripts/ui-shots.sh) without
  # the rest of the tests.
  if("ui-shots" IN_LIST labels)
    if(NOT TARGET ui-shots)
      add_custom_target(ui-shots)
    endif()
    add_dependencies(ui-shots ${program})
  endif()
endfunction()

# lumaro_test_again(<name> PREFIX <prefix> FILTER <filter> [PROPERTIES ...]): the cases of
# lumaro_test <name> (one with PROGRAM) that match FILTER once more, named <prefix><case>.
function(lumaro_test_again name)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER" "PROPERTIES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY LUMARO_PART_${name}_AGAIN "${ARG_PREFIX}|${ARG_FILTER}")
  set_property(GLOBAL PROPERTY LUMARO_PART_${name}_AGAIN_${ARG_PREFIX} ${ARG_PROPERTIES})
endfunction()

# Makes the programs that lumaro_test PROGRAM named, in the top folder once every area has been
# read.
function(lumaro_finish_tests)
  get_property(programs GLOBAL PROPERTY LUMARO_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(parts GLOBAL PROPERTY LUMARO_PROGRAM_${program}_PARTS)
    # tests/<area>/ of the build folder, above the part's own folder (tests/display/wire/ ->
    # tests/display/).
    get_property(dir GLOBAL PROPERTY LUMARO_PROGRAM_${program}_DIR)
    file(RELATIVE_PATH dir ${PROJECT_BINARY_DIR} ${dir})
    string(REGEX REPLACE "^(tests/[^/]+).*" "\\1" dir "${dir}")
    set(dir ${PROJECT_BINARY_DIR}/${dir})
    set(host_source ${PROJECT_BINARY_DIR}/programs/${program}.cpp)
    file(CONFIGURE OUTPUT ${host_source} CONTENT "// The cases are in the object libraries this program links.\n")
    add_executable(${program} ${host_source})
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
    target_link_libraries(${program} PRIVATE ${parts} GTest::gmock_main)
    # Every part but the first names its suites; the first takes the rest.
    list(GET parts 0 first)
    set(claimed "")
    set(others "")
    foreach(part IN LISTS parts)
      get_property(suites GLOBAL PROPERTY LUMARO_PART_${part}_SUITES)
      foreach(suite IN LISTS suites)
        if(suite IN_LIST claimed)
          message(FATAL_ERROR "${program}: suite ${suite} is in two of its parts (${part})")
        endif()
      endforeach()
      list(APPEND claimed ${suites})
      if(NOT part STREQUAL first)
        list(APPEND others ${suites})
      endif()
    endforeach()
    foreach(part IN LISTS parts)
      get_property(suites GLOBAL PROPERTY LUMARO_PART_${part}_SUITES)
      get_property(labels GLOBAL PROPERTY LUMARO_PART_${part}_LABELS)
      get_property(properties GLOBAL PROPERTY LUMARO_PART_${part}_PROPERTIES)
      get_property(part_dir GLOBAL PROPERTY LUMARO_PART_${part}_DIR)
      if(part STREQUAL first)
        set(names ${others})
      else()
        set(names ${suites})
      endif()
      # A suite's plain, parameterised (Prefix/Suite.Case/N) and typed (Suite/N.Case) cases.
      set(patterns "")
      foreach(suite IN LISTS names)
        list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
      endforeach()
      string(REPLACE ";" ":" filter "${patterns}")
      if(part STREQUAL first)
        if(filter)
          set(filter "-${filter}")
        else()
          set(filter "*")
        endif()
      endif()
      lumaro_discover_suites(${program} NAME ${part} DIR ${part_dir} FILTER "${filter}"
        LABELS ${labels} PROPERTIES ${properties})
      lumaro_test_labels(${program} "${labels}")
      get_property(again GLOBAL PROPERTY LUMARO_PART_${part}_AGAIN)
      foreach(entry IN LISTS again)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 prefix)
        list(GET fields 1 again_filter)
        get_property(again_properties GLOBAL PROPERTY LUMARO_PART_${part}_AGAIN_${prefix})
        string(MAKE_C_IDENTIFIER "${part}_${prefix}" again_name)
        lumaro_discover_suites(${program} NAME ${again_name} DIR ${part_dir} PREFIX "${prefix}"
          FILTER "${again_filter}" PROPERTIES ${again_properties})
      endforeach()
    endforeach()
  endforeach()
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
