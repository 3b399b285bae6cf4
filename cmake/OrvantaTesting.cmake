# One helper to declare a test executable; every library's tests/ uses it.
#
#   orvanta_test(<name> SOURCES a.cpp b.cpp LIBS Platform [LABELS x] [ENV VAR=value ...])
#
# Each GoogleTest suite becomes its own CTest entry (one process per suite) so
# `ctest -j` spreads them; see OrvantaTestSuites.cmake.
if(ORVANTA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  set(ORVANTA_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
  file(MAKE_DIRECTORY ${ORVANTA_TEST_TMPDIR})
endif()

# orvanta_test(<name> SOURCES a.cpp b.cpp LIBS Platform [TIMEOUT s] [LABELS x]
#              [ISOLATED Suite ...] [SERIAL Suite ...] [ENV VAR=value ...])
#
# TIMEOUT is per case. ISOLATED suites run one process per case. SERIAL
# suites run while no other test runs: real-time audio end to end, which a
# machine saturated by other tests cannot promise to keep up with.
#
# Test code is compiled without optimisation: it is mostly assertion macros,
# whose optimisation costs more build time (a fifth of each test batch) than it
# saves at run time; the libraries under test keep their own optimisation. (A
# precompiled header of GoogleTest and the standard library was tried: GCC 12
# loads its 120 MB image more slowly than it parses a test file's headers.)
function(orvanta_test name)
  if(NOT ORVANTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ISOLATED;SERIAL" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  orvanta_unity(${name} BATCH ${ORVANTA_TEST_UNITY_BATCH})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvanta_test_support orvanta_test_home GTest::gtest GTest::gmock GTest::gtest_main orvanta_warnings)
  # GCC 12 reports false out-of-bounds copies inside std::string once test
  # bodies are inlined; the libraries keep the warning.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O0>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-restrict>)
  # The cases are listed once the executable is linked (without the test
  # environment: nothing may need it at static-initialisation time), and CTest
  # reads the entries written then.
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${ctest_file} -D LIST_VAR=${name}_TESTS
            -D WORKDIR=${CMAKE_BINARY_DIR} -D TIMEOUT=${ARG_TIMEOUT} "-D LABELS=${ARG_LABELS}" "-D ISOLATED=${ARG_ISOLATED}"
            -P ${PROJECT_SOURCE_DIR}/cmake/OrvantaTestSuites.cmake
    VERBATIM)
  # The environment goes through a file of its own: discovery would split a
  # list value into separate properties. Temporary files (the model runtime
  # leaves some too) stay inside the build folder.
  set(environment ORVANTA_TEST=1 ORVANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR} TMPDIR=${ORVANTA_TEST_TMPDIR} ${ARG_ENV})
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_file} "if(EXISTS [==[${ctest_file}]==])\n  include([==[${ctest_file}]==])\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "  foreach(serial ${ARG_SERIAL})\n"
    "    list(FIND ${name}_TESTS \${serial} found)\n"
    "    if(NOT found EQUAL -1)\n"
    "      set_tests_properties(\${serial} PROPERTIES RUN_SERIAL TRUE)\n"
    "    endif()\n"
    "  endforeach()\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# All <Name>Tests.cpp of the calling tests/ folder form one test executable,
# <Prefix>Tests, linked with LIBS; every test suite is its own CTest entry.
# One link per folder instead of one per file.
function(orvanta_test_folder prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;SOURCES;ISOLATED;SERIAL" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  set(extra)
  if(ARG_TIMEOUT)
    set(extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  # The folder's name is the label: `ctest -L Core` runs the core tests alone.
  orvanta_test(${prefix}Tests SOURCES ${tests} ${ARG_SOURCES} LIBS ${ARG_LIBS} ENV ${ARG_ENV} LABELS ${prefix}
               ISOLATED ${ARG_ISOLATED} SERIAL ${ARG_SERIAL} ${extra})
endfunction()

# orvanta_fuzzer(<name> SOURCES a.cpp LIBS ... [ARGS -max_len=512 ...])
# A libFuzzer target, built only in the sanitizer configuration
# (ORVANTA_BUILD_FUZZERS=ON, clang). scripts/sanitize.sh runs every one of them
# for a bounded time, seeded from <folder>/corpus/<name>/ when it exists.
function(orvanta_fuzzer name)
  if(NOT ORVANTA_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvanta_warnings)
  string(JOIN " " args ${ARG_ARGS})
  set_property(GLOBAL APPEND PROPERTY ORVANTA_FUZZER_LINES
    "${name}\t$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}\t${args}")
endfunction()

# Writes the list scripts/sanitize.sh reads: one fuzzer per line, tab-separated
# name, executable, seed folder and extra libFuzzer arguments.
function(orvanta_write_fuzzer_list)
  if(NOT ORVANTA_BUILD_FUZZERS)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY ORVANTA_FUZZER_LINES)
  string(JOIN "\n" content ${lines})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.tsv CONTENT "${content}\n")
endfunction()

# Every <Name>Fuzz.cpp in the calling fuzz/ folder becomes the fuzzer <Name>Fuzz
# linked with LIBS. Optional libFuzzer arguments sit in <Name>Fuzz.args (one
# line); seeds in corpus/<Name>Fuzz/.
function(orvanta_fuzz_folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Fuzz.cpp)
  foreach(file ${fuzzers})
    get_filename_component(stem ${file} NAME_WE)
    set(args -max_len=4096 -timeout=10 -rss_limit_mb=2048)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.args)
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.args extra)
      string(STRIP "${extra}" extra)
      separate_arguments(args UNIX_COMMAND "${extra}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.args)
    endif()
    orvanta_fuzzer(${stem} SOURCES ${file} LIBS ${ARG_LIBS} ARGS ${args})
  endforeach()
endfunction()
