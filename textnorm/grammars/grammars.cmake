# The grammar path of TextNorm: the grammars are compiled from our sources by
# a generator at build time, gzip-compressed and embedded as byte arrays; the
# runtime reads them with OpenFst and zlib.
#
# Included from textnorm/CMakeLists.txt after the TextNorm target exists.

find_package(ZLIB REQUIRED)
find_path(OPENFST_INCLUDE_DIR fst/fstlib.h REQUIRED)
find_library(OPENFST_LIBRARY NAMES fst REQUIRED)
if(NOT TARGET textnorm_openfst)
  add_library(textnorm_openfst INTERFACE)
  target_include_directories(textnorm_openfst SYSTEM INTERFACE ${OPENFST_INCLUDE_DIR})
  target_link_libraries(textnorm_openfst INTERFACE ${OPENFST_LIBRARY} ${CMAKE_DL_LIBS})
endif()

set(textnorm_grammars_dir ${CMAKE_CURRENT_LIST_DIR})

set(textnorm_embedded ${CMAKE_CURRENT_BINARY_DIR}/grammars/embedded_grammars.cpp)
file(GLOB_RECURSE textnorm_grammar_data CONFIGURE_DEPENDS ${textnorm_grammars_dir}/data/*.tsv)

# Another configuration's compiled grammars can be reused as they are: they do
# not depend on the compiler or its flags (the sanitizer build uses this).
set(TEXTNORM_PREBUILT_GRAMMARS "" CACHE FILEPATH "embedded_grammars.cpp of another build to reuse")
if(TEXTNORM_PREBUILT_GRAMMARS AND EXISTS ${TEXTNORM_PREBUILT_GRAMMARS})
  add_custom_command(
    OUTPUT ${textnorm_embedded}
    COMMAND ${CMAKE_COMMAND} -E copy ${TEXTNORM_PREBUILT_GRAMMARS} ${textnorm_embedded}
    DEPENDS ${TEXTNORM_PREBUILT_GRAMMARS} ${textnorm_grammar_data}
    COMMENT "Reusing the compiled text normalisation grammars"
    VERBATIM)
else()
  # OpenFst's headers (1.7) use allocator members that C++20 removed, so the
  # code that includes them is compiled as C++17. Their headers of ours stay
  # C++17-clean.
  file(GLOB textnorm_generator_sources CONFIGURE_DEPENDS ${textnorm_grammars_dir}/generator/*.cpp)
  add_executable(textnorm_grammar_generator ${textnorm_generator_sources})
  set_target_properties(textnorm_grammar_generator PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
  target_link_libraries(textnorm_grammar_generator PRIVATE textnorm_openfst ZLIB::ZLIB Threads::Threads orvanta_warnings)
  # The grammars are compiled on every build configuration with optimisation:
  # an unoptimised generator is several times slower.
  target_compile_options(textnorm_grammar_generator PRIVATE $<$<CONFIG:Debug>:-O1>)

  # The output depends only on the generator's sources, the data and OpenFst:
  # kept in a cache outside the checkout, a fresh clone copies it instead of
  # spending half a minute compiling the grammars again.
  file(GLOB textnorm_generator_headers CONFIGURE_DEPENDS ${textnorm_grammars_dir}/generator/*.hpp)
  get_filename_component(textnorm_openfst_real ${OPENFST_LIBRARY} REALPATH)
  get_filename_component(textnorm_openfst_name ${textnorm_openfst_real} NAME)
  add_custom_command(
    OUTPUT ${textnorm_embedded}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/grammars
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/cached-output.sh ${textnorm_embedded} ${PROJECT_SOURCE_DIR}
            "grammars-${textnorm_openfst_name}" ${textnorm_generator_sources} ${textnorm_generator_headers}
            ${textnorm_grammar_data}
            -- $<TARGET_FILE:textnorm_grammar_generator> ${textnorm_grammars_dir}/data ${textnorm_embedded}
            ${CMAKE_CURRENT_BINARY_DIR}/grammars/members
    DEPENDS textnorm_grammar_generator ${textnorm_grammar_data} ${textnorm_generator_sources}
            ${textnorm_generator_headers}
    COMMENT "Compiling the text normalisation grammars"
    VERBATIM)
endif()
target_sources(TextNorm PRIVATE ${textnorm_embedded})

target_link_libraries(TextNorm PRIVATE textnorm_openfst ZLIB::ZLIB)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/fst/mod.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fst/engine.cpp
  PROPERTIES COMPILE_OPTIONS "-std=c++17")
