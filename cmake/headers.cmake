# Each target names the headers of its folder that it offers (PUBLIC) and
# the ones only its own sources use (PRIVATE). They are linked into include
# directories of the target's own in the build tree, under the folder's name,
# so that "serial/rs232.h" is found by whatever links brimsel_serial and by
# nothing else: a folder can include only what it links.
function(brimsel_headers target)
  cmake_parse_arguments(H "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(scope PUBLIC PRIVATE)
    set(dir ${CMAKE_BINARY_DIR}/include/${scope}/${target})
    # Afresh at each configure: a header taken off the list is gone.
    file(REMOVE_RECURSE ${dir})
    if(NOT H_${scope})
      continue()
    endif()
    file(MAKE_DIRECTORY ${dir}/${folder})
    foreach(header ${H_${scope}})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${dir}/${folder}/${header} SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${scope} ${dir})
  endforeach()
endfunction()

# A program that is no part of the loader (boardsim, the bench) sees every
# header of its own folder, as "sim/rom.h", and no other folder's.
function(brimsel_folder_headers target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(dir ${CMAKE_BINARY_DIR}/include/FOLDER/${target})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/${folder} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
