# The speech package's foundation (the base: the files at the root of
# nimbrel/ and everything under Shared/; with the voice-activity detector and
# the recognisers' vocabulary tokenizer) must build without any family: none
# of its files may include a header from a family folder. Otherwise a change
# to one family recompiles the catalogue's users, the program among them.
#
#   cmake -D NIMBREL_DIR=<source>/nimbrel -P BaseIncludesTest.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT NIMBREL_DIR)
  message(FATAL_ERROR "NIMBREL_DIR is not set")
endif()

file(GLOB root_files RELATIVE ${NIMBREL_DIR} ${NIMBREL_DIR}/*.hpp ${NIMBREL_DIR}/*.cpp ${NIMBREL_DIR}/*.h)
file(GLOB_RECURSE shared_files RELATIVE ${NIMBREL_DIR} ${NIMBREL_DIR}/Shared/*.hpp ${NIMBREL_DIR}/Shared/*.cpp
     ${NIMBREL_DIR}/Shared/*.h)
file(GLOB_RECURSE vad_files RELATIVE ${NIMBREL_DIR} ${NIMBREL_DIR}/VAD/*.hpp ${NIMBREL_DIR}/VAD/*.cpp)
file(GLOB tokenizer_files RELATIVE ${NIMBREL_DIR} ${NIMBREL_DIR}/ASR/Parakeet/Streaming/Tokenizer.*)
set(base_files ${root_files} ${shared_files} ${vad_files} ${tokenizer_files})
list(LENGTH base_files count)
if(count LESS 10)
  message(FATAL_ERROR "Found only ${count} foundation files under ${NIMBREL_DIR}: wrong folder?")
endif()

set(offences "")
foreach(file IN LISTS base_files)
  file(STRINGS ${NIMBREL_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"nimbrel/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"nimbrel/([^\"]+)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "^[^/]+$" AND NOT included MATCHES "^(Shared|VAD)/"
       AND NOT included STREQUAL "ASR/Parakeet/Streaming/Tokenizer.hpp")
      string(APPEND offences "  nimbrel/${file} includes nimbrel/${included}\n")
    endif()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Foundation files of the speech package include family headers; move the type they need into "
                      "Shared/ and let the family header include it:\n${offences}")
endif()
message(STATUS "${count} foundation files include no family header")
