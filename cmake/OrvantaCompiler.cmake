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

# Qt's lower-case keywords (signals, slots, emit) are macros that break any
# code of ours using those words, and unity batches mix the two: Qt code
# spells them Q_SIGNALS, Q_SLOTS and Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)

add_library(orvanta_warnings INTERFACE)
target_compile_options(orvanta_warnings INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wshadow=local>
  # In a unity batch every source is an included file, and GCC then reads a
  # class holding file-local types as if a header declared it.
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra>)
if(ORVANTA_WARNINGS_AS_ERRORS)
  target_compile_options(orvanta_warnings INTERFACE -Werror)
endif()

# orvanta_library(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE regex ...])
# Every .cpp under the calling folder, except tests/ and fuzz/, belongs to the
# library. Headers are included as "<folder>/Sub/Type.hpp" from the project root.
include(OrvantaSources)

function(orvanta_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  orvanta_glob_sources(sources *.cpp EXCLUDE "/(tests|fuzz)/" ${ARG_EXCLUDE})
  _orvanta_add_library(${name} "${sources}" "${ARG_PUBLIC_DEPS}" "${ARG_PRIVATE_DEPS}")
endfunction()

function(_orvanta_add_library name sources public_deps private_deps)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${public_deps} PRIVATE ${private_deps} orvanta_warnings)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  orvanta_unity(${name})
endfunction()

# orvanta_family_library(<name> FOLDERS a b ... [EXCLUDE regex ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A library made of some folders under the calling one (tests/ and fuzz/
# excepted), for a family of a package that has a target of its own.
function(orvanta_family_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;EXCLUDE;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(globs)
  foreach(folder ${ARG_FOLDERS})
    list(APPEND globs ${folder}/*.cpp)
  endforeach()
  orvanta_glob_sources(sources ${globs} EXCLUDE "/(tests|fuzz)/" ${ARG_EXCLUDE})
  _orvanta_add_library(${name} "${sources}" "${ARG_PUBLIC_DEPS}" "${ARG_PRIVATE_DEPS}")
endfunction()

# Unity batches: the sources of a target are compiled a few at a time through
# generated files that include them, so each batch parses the standard and
# third-party headers once. The batch files include their sources by paths
# relative to themselves, so two checkouts produce the same files and share
# the compiler cache. Sources with options of their own, generated sources and
# those marked ORVANTA_NO_UNITY compile alone. Batches follow the folders, so
# a new file reshuffles only its own folder's batches.
#
# Test code is compiled without optimisation, so parsing headers is most of
# its cost: its batches are larger. A folder's sources are spread evenly over
# as few batches as the size allows.
option(ORVANTA_UNITY_BUILD "Compile sources in unity batches" ON)
set(ORVANTA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch at most")
set(ORVANTA_TEST_UNITY_BATCH 24 CACHE STRING "Test sources per unity batch at most")

# orvanta_unity(<target> [BATCH n])
function(orvanta_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${ORVANTA_UNITY_BATCH})
  endif()
  if(ORVANTA_UNITY_BUILD)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvanta_unity_apply ${target} ${ARG_BATCH})")
  endif()
endfunction()

function(_orvanta_unity_apply target batch_size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  set(groups)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    get_source_file_property(generated "${source}" GENERATED)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(alone "${source}" ORVANTA_NO_UNITY)
    if(generated OR options OR definitions OR alone)
      continue()
    endif()
    get_filename_component(folder "${source}" DIRECTORY)
    file(RELATIVE_PATH key ${PROJECT_SOURCE_DIR} "${folder}")
    string(MAKE_C_IDENTIFIER "${key}" key)
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(group_${key})
    endif()
    list(APPEND group_${key} "${source}")
  endforeach()
  set(batches)
  foreach(key ${groups})
    list(SORT group_${key})
    list(LENGTH group_${key} count)
    if(count LESS 2)
      continue()
    endif()
    # ceil(count / batch_size) batches of nearly equal size.
    math(EXPR batch_count "(${count} + ${batch_size} - 1) / ${batch_size}")
    math(EXPR per_batch "(${count} + ${batch_count} - 1) / ${batch_count}")
    set(index 0)
    set(batch 0)
    set(content "")
    foreach(source ${group_${key}})
      file(RELATIVE_PATH rel ${unity_dir} "${source}")
      string(APPEND content "#include \"${rel}\"\n")
      set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
      if(index EQUAL per_batch)
        file(CONFIGURE OUTPUT ${unity_dir}/${key}_${batch}.cpp CONTENT "${content}")
        list(APPEND batches ${unity_dir}/${key}_${batch}.cpp)
        math(EXPR batch "${batch} + 1")
        set(index 0)
        set(content "")
      endif()
    endforeach()
    if(NOT content STREQUAL "")
      file(CONFIGURE OUTPUT ${unity_dir}/${key}_${batch}.cpp CONTENT "${content}")
      list(APPEND batches ${unity_dir}/${key}_${batch}.cpp)
    endif()
  endforeach()
  if(batches)
    target_sources(${target} PRIVATE ${batches})
  endif()
endfunction()
