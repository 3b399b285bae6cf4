# One helper to declare a test executable; every library's tests/ uses it.
#
#   orvanta_test(<name> SOURCES a.cpp b.cpp LIBS Platform [LABELS x] [ENV VAR=value ...])
#
# Each GoogleTest case becomes its own CTest entry so `ctest -j` spreads them.
if(ORVANTA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(orvanta_test name)
  if(NOT ORVANTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvanta_test_support GTest::gtest GTest::gmock GTest::gtest_main orvanta_warnings)
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "ORVANTA_TEST=1;${ARG_ENV}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Every <Name>Tests.cpp in the calling tests/ folder becomes its own test
# executable <Prefix><Name>Tests linked with LIBS.
function(orvanta_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    orvanta_test(${prefix}${stem} SOURCES ${file} LIBS ${ARG_LIBS} ENV ${ARG_ENV})
  endforeach()
endfunction()
