# Run after a test executable is linked: lists its GoogleTest cases and writes
# the CTest script that declares one CTest entry per test suite (one process
# runs all cases of a suite; starting a test process costs more than most of
# our cases), or one entry per case for the suites named in ISOLATED (they
# need a fresh process per case, e.g. a library that caches its D-Bus
# connection).
#
#   cmake -D EXE=... -D OUT=... -D LIST_VAR=... -D WORKDIR=... -D TIMEOUT=...
#         [-D LABELS=a;b] [-D ISOLATED=Suite;Other] -P OrvantaTestSuites.cmake
#
# A single case still runs alone with `<exe> --gtest_filter=Suite.Case`.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

# gtest prints "Suite." then "  Case" lines; parameterised ones carry a
# "  # GetParam() = ..." comment, which is not part of the name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]*#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  (.+)$")
    set(case_name "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      continue()
    endif()
    math(EXPR count_${suite_key} "${count_${suite_key}} + 1")
    list(APPEND cases_${suite_key} "${case_name}")
  elseif(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    set(count_${suite_key} 0)
    set(cases_${suite_key})
    list(APPEND suites "${suite}")
  endif()
endforeach()

set(script "# Written by OrvantaTestSuites.cmake from `${EXE} --gtest_list_tests`.\n")
set(names)
string(JOIN ";" labels ${LABELS})
macro(declare name filter timeout)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${timeout}")
  if(labels)
    string(APPEND script " LABELS [==[${labels}]==]")
  endif()
  string(APPEND script ")\n")
  list(APPEND names "${name}")
endmacro()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  if(suite IN_LIST ISOLATED)
    foreach(case_name IN LISTS cases_${suite_key})
      declare("${suite}.${case_name}" "${suite}.${case_name}" ${TIMEOUT})
    endforeach()
  else()
    # The case timeout holds for each case of the suite.
    math(EXPR suite_timeout "${TIMEOUT} * ${count_${suite_key}}")
    declare("${suite}" "${suite}.*" ${suite_timeout})
  endif()
endforeach()

string(APPEND script "set(${LIST_VAR} [==[${names}]==])\n")
file(WRITE "${OUT}.tmp" "${script}")
file(RENAME "${OUT}.tmp" "${OUT}")
