# Compiler settings shared by every target of ours.
# ccache through a small launcher that makes the cache independent of the
# checkout folder (see ccache-launcher.sh.in). The cache itself stays in the
# user's cache folder, outside every clone, sized for the test, release,
# benchmark and sanitizer builds together.
find_program(CCACHE_PROGRAM ccache)
set(ORVANTA_CCACHE_SIZE 20G CACHE STRING "ccache size limit")
if(CCACHE_PROGRAM)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.sh.in ${CMAKE_BINARY_DIR}/ccache-launcher.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher.sh)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher.sh)
  # Debug info names source files relative to the root, whatever the checkout.
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

# Line tables only in the tested configuration: enough for back traces and
# profiles, a third less compile time and far smaller links than full debug
# information. (The last -g level on the command line wins.)
option(ORVANTA_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT ORVANTA_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# mold links the large test executables several times faster than ld.bfd.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold ORVANTA_HAVE_MOLD)
  if(ORVANTA_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

add_library(orvanta_warnings INTERFACE)
target_compile_options(orvanta_warnings INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wshadow=local>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra>)
if(ORVANTA_WARNINGS_AS_ERRORS)
  target_compile_options(orvanta_warnings INTERFACE -Werror)
endif()

# orvanta_library(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE regex ...])
# Every .cpp under the calling folder, except tests/ and fuzz/, belongs to the
# library. Headers are included as "<folder>/Sub/Type.hpp" from the project root.
function(orvanta_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} orvanta_warnings)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
