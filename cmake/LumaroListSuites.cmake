# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest
# test per suite, each running that suite's cases in one process. A sanitized program takes a
# tenth of a second or more to start and to check for leaks at exit; with one process a case, the
# start-ups of the smaller cases cost more than the cases themselves.
#
# Reads: EXECUTABLE, WORKING_DIR, OUTPUT (the file CTest includes), NAME (its tests are listed in
# ${NAME}_TESTS), PREFIX (put before each suite's name), FILTER (a --gtest_filter pattern of the
# cases to take, * unless given), PROPERTIES_FILE (set_tests_properties lines for "${test}"),
# CASE_TIMEOUT (the seconds each case may take) and WEIGHT (added to each suite's cost, its cases
# counted on top: CTest starts the costliest first).
cmake_minimum_required(VERSION 3.25)

if(NOT FILTER)
  set(FILTER "*")
endif()
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=${FILTER}"
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${result}):\n${listing}\n${errors}")
endif()

# The listing: "Suite." on a line of its own (a typed or parameterised one may carry a "  # ..."
# comment), then its cases indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(counts "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(current AND line MATCHES "^  [^ ]")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

set(script "set(${NAME}_TESTS \"\")\n")
foreach(suite IN LISTS suites)
  set(test "${PREFIX}${suite}")
  math(EXPR timeout "${CASE_TIMEOUT} * ${count_${suite}}")
  math(EXPR cost "${WEIGHT} + ${count_${suite}}")
  string(APPEND script
    "add_test([==[${test}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " TIMEOUT ${timeout} COST ${cost})\n"
    "list(APPEND ${NAME}_TESTS [==[${test}]==])\n")
endforeach()
if(PROPERTIES_FILE)
  string(APPEND script "include([==[${PROPERTIES_FILE}]==])\n")
endif()
file(WRITE "${OUTPUT}" "${script}")
