# The format readers' fuzz targets, built with clang's libFuzzer (address and undefined-behaviour
# sanitizers) as part of the main build, so they compile alongside everything else; scripts/fuzz.sh
# runs them. Off when clang++-16 is missing.
option(QUORIX_BUILD_FUZZ "Build the libFuzzer targets with clang++-16" ON)
find_program(QUORIX_FUZZ_CXX clang++-16)
if(NOT QUORIX_BUILD_FUZZ OR NOT QUORIX_FUZZ_CXX)
  return()
endif()

set(QUORIX_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
# Ninja makes the folders of a custom command's outputs; the Makefile generators do not.
file(MAKE_DIRECTORY ${QUORIX_FUZZ_DIR}/obj)
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full; clang 16
# has what it needs but still announces the older value. Line tables are enough for a crash's stack
# and cost a fraction of full debug information.
set(QUORIX_FUZZ_FLAGS -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -gline-tables-only -O1
    -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}/src)
# The sources the targets need, below src/.
set(QUORIX_FUZZ_SOURCES utils/utf8 utils/big_buffer utils/json_strict utils/jsonc utils/dotenv utils/unique utils/json5
    utils/yaml utils/yaml_write utils/toml_blocks utils/toml_scan utils/toml_parser utils/toml_read utils/toml_edit utils/url platform/shared_library updates/version updates/appcast writers/cli_values writers/hermes)

set(QUORIX_FUZZ_LINKER)
if(QUORIX_HAVE_LLD)
  set(QUORIX_FUZZ_LINKER -fuse-ld=lld)
endif()

set(QUORIX_FUZZ_OBJECTS)
foreach(s IN LISTS QUORIX_FUZZ_SOURCES)
  string(REPLACE "/" "_" stem ${s})
  set(obj ${QUORIX_FUZZ_DIR}/obj/${stem}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${QUORIX_FUZZ_CXX} ${QUORIX_FUZZ_FLAGS} -fsanitize=fuzzer-no-link,address,undefined
            -MD -MF ${obj}.d -c ${CMAKE_SOURCE_DIR}/src/${s}.cpp -o ${obj}
    DEPENDS ${CMAKE_SOURCE_DIR}/src/${s}.cpp
    DEPFILE ${obj}.d
    COMMENT "Fuzz object ${s}"
    VERBATIM)
  list(APPEND QUORIX_FUZZ_OBJECTS ${obj})
endforeach()

file(GLOB QUORIX_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(QUORIX_FUZZ_TARGETS)
foreach(src IN LISTS QUORIX_FUZZ_TARGET_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  set(exe ${QUORIX_FUZZ_DIR}/${name})
  add_custom_command(OUTPUT ${exe}
    COMMAND ${QUORIX_FUZZ_CXX} ${QUORIX_FUZZ_FLAGS} -fsanitize=fuzzer,address,undefined ${QUORIX_FUZZ_LINKER} -MD -MF ${exe}.d
            ${src} ${QUORIX_FUZZ_OBJECTS} ${LIBFYAML_LINK_LIBRARIES} -o ${exe}
    DEPENDS ${src} ${QUORIX_FUZZ_OBJECTS}
    DEPFILE ${exe}.d
    COMMENT "Fuzz target ${name}"
    VERBATIM)
  list(APPEND QUORIX_FUZZ_TARGETS ${exe})
endforeach()
add_custom_target(quorix_fuzzers ALL DEPENDS ${QUORIX_FUZZ_TARGETS})
