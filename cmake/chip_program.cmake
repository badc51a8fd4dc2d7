# Programs of ours that run on a Propeller 2 are assembly sources; the build
# assembles them with our own p2as and compiles the image into the target
# that carries it. No binary chip code is kept in the repository.
#
#   brimsel_chip_program(<target> <name> <source>)
#
# assembles <source> (relative to the calling folder) and adds to <target>
# a generated .cpp with
#   extern const unsigned char <name>[];
#   extern const std::size_t <name>_size;
# and a header "chip/<name>.h" declaring them, on <target>'s PUBLIC include
# path. The image and its listing stay in the build tree beside it
# (chip/<name>.bin, chip/<name>.lst); <name>_BIN in the caller's scope holds
# the image's path, for a test that hands the file itself to boardsim.
#
# The assembler has to run on the build machine. In a build for another
# machine (the 32-bit suite is one: everything there is -m32, which a kernel
# without IA32 emulation cannot run) p2as is built a second time from its
# own folder with the build machine's compiler and flags, and that one runs.

include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(BRIMSEL_HOST_P2AS ${CMAKE_BINARY_DIR}/p2as-host/p2as)
  # Nothing of the target's toolchain file or flags goes along: the compiler
  # is the build machine's own, found afresh.
  ExternalProject_Add(p2as_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/p2as
    BINARY_DIR ${CMAKE_BINARY_DIR}/p2as-host
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${BRIMSEL_HOST_P2AS}
    BUILD_ALWAYS ON)
  # The file as well as the target, so that a changed assembler assembles again.
  set(BRIMSEL_HOST_P2AS_TARGET p2as_host ${BRIMSEL_HOST_P2AS})
else()
  set(BRIMSEL_HOST_P2AS $<TARGET_FILE:p2as>)
  set(BRIMSEL_HOST_P2AS_TARGET p2as)
endif()

set(BRIMSEL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_binary.cmake)

function(brimsel_chip_program target name source)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "brimsel_chip_program: '${name}' is no C++ name")
  endif()
  get_filename_component(source ${source} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/chip)
  set(bin ${dir}/${name}.bin)
  set(lst ${dir}/${name}.lst)
  set(cpp ${dir}/${name}.cpp)
  set(include_dir ${CMAKE_BINARY_DIR}/include/CHIP/${target})
  set(header ${include_dir}/chip/${name}.h)
  file(MAKE_DIRECTORY ${dir} ${include_dir}/chip)
  file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
  # p2as writes nothing when the source has an error, so the build stops
  # at this step with the assembler's file:line: message.
  add_custom_command(OUTPUT ${bin} ${lst}
    COMMAND ${BRIMSEL_HOST_P2AS} ${source} -o ${bin} -l ${lst}
    DEPENDS ${source} ${BRIMSEL_HOST_P2AS_TARGET}
    COMMENT "Assembling ${shown}"
    VERBATIM)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${bin} -DOUT=${cpp} -DNAME=${name} -DSOURCE=${shown}
            -P ${BRIMSEL_EMBED_SCRIPT}
    DEPENDS ${bin} ${BRIMSEL_EMBED_SCRIPT}
    VERBATIM)
  file(CONFIGURE OUTPUT ${header} CONTENT
"#pragma once
// ${shown}, assembled at build time: the image for hub RAM from $00000.
#include <cstddef>

extern const unsigned char ${name}[];
extern const std::size_t ${name}_size;
")
  target_sources(${target} PRIVATE ${cpp})
  target_include_directories(${target} PUBLIC ${include_dir})
  set(${name}_BIN ${bin} PARENT_SCOPE)
endfunction()
