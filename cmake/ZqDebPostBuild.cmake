# Run by cpack once the packages are built (CPACK_POST_BUILD_SCRIPTS in
# cmake/ZqPackaging.cmake): mends what CPack 3.25 gets wrong for Debian
# policy, rebuilding each package it changes with dpkg-deb.
#
# - A package with a library under /usr/lib gets a postinst and a postrm
#   that call ldconfig, with no way to turn them off. Debian has ldconfig run
#   through the trigger the package declares (cmake/debian/triggers); the
#   scripts would run it again, and lintian rejects them. They are taken
#   out, but only when they are exactly what CPack writes: a script of our
#   own (or one a newer CPack writes) is left for lintian to see.
# - A -dbgsym package's md5sums names the files by their absolute paths in
#   CPack's staging tree, its debug files are executable, and it has no
#   documentation directory. The md5sums are made again, the files made
#   0644, and usr/share/doc/<package>-dbgsym links to the main package's
#   directory (with its copyright and changelog), as Debian's own have it.
set(zq_cpack_script_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(zq_cpack_script_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

# Sets <changed> when it removed a script.
function(zq_drop_ldconfig_scripts tree changed)
  foreach(script postinst postrm)
    set(path ${tree}/DEBIAN/${script})
    if(EXISTS ${path})
      file(READ ${path} text)
      if(text STREQUAL zq_cpack_script_${script})
        file(REMOVE ${path})
        set(${changed} TRUE PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()

function(zq_complete_dbgsym tree)
  file(STRINGS ${tree}/DEBIAN/control package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" main "${package}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${main} ${tree}/usr/share/doc/${main}-dbgsym SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${tree}/${file})
      continue()
    endif()
    file(CHMOD ${tree}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package}: ${error}")
  endif()
  set(changed FALSE)
  if(package MATCHES "\\.ddeb$")
    zq_complete_dbgsym(${tree})
    set(changed TRUE)
  else()
    zq_drop_ldconfig_scripts(${tree} changed)
  endif()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package} RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb --build ${package}: ${error}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
