# Run by CPack on the staged tree, before it makes the Debian package: the
# manual pages and the changelog compressed as Debian's policy wants them
# (gzip -9n: no file name or time stamp inside, so that the same sources give
# the same package), and a link to a page made a link to the compressed page.
# `make install` leaves them as they are.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(compress file)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/share/man/*")
foreach(page IN LISTS pages)
  if(IS_SYMLINK "${page}")
    file(READ_SYMLINK "${page}" target)
    file(REMOVE "${page}")
    file(CREATE_LINK "${target}.gz" "${page}.gz" SYMBOLIC)
  else()
    compress("${page}")
  endif()
endforeach()
compress("${root}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
