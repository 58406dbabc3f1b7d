# Man pages made at build time from a tool's own --help and --version
# (cmake/help_to_man.py), so that the page and the help cannot drift apart.
#
#   zq_man_page(TARGET SECTION SUMMARY [ROWS TITLE ARG...] [ROW_FORMAT FORMAT])
#
# builds <TARGET>.<SECTION>.gz beside the target (custom target
# <TARGET>_man, part of `all` and of zq_packaged) and installs it with the
# tools package.
# ROWS adds a section listing what `TARGET ARG...` prints, each row
# described as ROW_FORMAT says (see the script).
find_package(Python3 COMPONENTS Interpreter)

function(zq_man_page target section summary)
  cmake_parse_arguments(M "" "ROW_FORMAT" "ROWS" ${ARGN})
  if(NOT Python3_Interpreter_FOUND)
    message(WARNING "python3 not found: the man page ${target}(${section}) is not made or installed")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.${section}.gz)
  set(rows "")
  if(M_ROWS)
    set(rows --rows ${M_ROWS})
    if(M_ROW_FORMAT)
      list(APPEND rows --row-format ${M_ROW_FORMAT})
    endif()
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/help_to_man.py --program $<TARGET_FILE:${target}>
            --name ${target} --section ${section} --summary ${summary} ${rows} --output ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/help_to_man.py
    COMMENT "Making the man page ${target}(${section}) from ${target} --help"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  set_property(GLOBAL APPEND PROPERTY ZQ_MAN_TARGETS ${target}_man)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endfunction()
