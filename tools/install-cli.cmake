# The part of `cmake --install` that files cannot say: the npm packages corvane-cli needs at run
# time (package.json's dependencies and theirs, from this repository's node_modules, which
# tools/setup fills), and the link PREFIX/bin/corvane-cli.
set(share "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CORVANE_SHARE_DIR}")
execute_process(COMMAND npm ls --omit=dev --all --parseable
                WORKING_DIRECTORY "${CORVANE_SOURCE_DIR}"
                OUTPUT_VARIABLE listed ERROR_VARIABLE problem RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The npm packages of corvane-cli are missing (run tools/setup): ${problem}")
endif()
string(REPLACE "\n" ";" listed "${listed}")
foreach(dir IN LISTS listed)
  # Packages at the top of node_modules (or of a scope) are copied with what is nested in them.
  get_filename_component(parent "${dir}" DIRECTORY)
  get_filename_component(grandparent "${parent}" DIRECTORY)
  if(parent STREQUAL "${CORVANE_SOURCE_DIR}/node_modules")
    set(destination "${share}/node_modules")
  elseif(grandparent STREQUAL "${CORVANE_SOURCE_DIR}/node_modules")
    get_filename_component(scope "${parent}" NAME)
    set(destination "${share}/node_modules/${scope}")
  else()
    continue()
  endif()
  get_filename_component(name "${dir}" NAME)
  message(STATUS "Installing: ${destination}/${name}")
  file(COPY "${dir}" DESTINATION "${destination}")
endforeach()

set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CORVANE_BIN_DIR}/corvane-cli")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CORVANE_BIN_DIR}")
file(RELATIVE_PATH target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CORVANE_BIN_DIR}" "${share}/cli/corvane-cli.js")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
