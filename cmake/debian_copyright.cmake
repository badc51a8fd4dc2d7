# The copyright file in Debian's machine-readable format, made from LICENSE
# so that the two cannot differ: LICENSE's copyright line, and its text after
# that line as the License field's body (each line indented by a space, a
# blank line as " ."). Written to docs/copyright in the build folder.
set(license_file ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${license_file} license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]*)\n")
  message(FATAL_ERROR "${license_file} has no line \"Copyright (c) ...\"")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n+" "" license_text "${license}")
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
configure_file(${CMAKE_SOURCE_DIR}/docs/copyright.in ${CMAKE_BINARY_DIR}/docs/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license_file})
