# Debian packages through CPack (`cpack -G DEB` in the build, or
# scripts/check-packages-lintian.sh, which also runs lintian on them):
#   libzqglusterfs0      the shared libraries (SONAME libzqglusterfs.so.0,
#                        libzqhost.so.0) in the multiarch directory;
#                        run-time dependencies from dpkg-shlibdeps, plus
#                        libgfapi0, which the library loads at run time (no
#                        ELF dependency shows it), and glusterfs-cli, whose
#                        gluster command it runs
#   libzqglusterfs-dev   headers, link names, pkg-config files, the CMake
#                        packages zqglusterfs and zqhost, examples and
#                        reference pages
#   zqglusterfs-tools    zqglfs and zqreg, with their man pages
# and a -dbgsym package of detached debug symbols for each of the two with
# binaries (which ship stripped). Each package has the DEP-5 copyright and
# the Debian changelog of cmake/debian/.
#
# Versions: the package version is the project version plus the Debian
# revision of the newest cmake/debian/changelog entry, whose upstream part
# must be the project version. The ABI is the SONAME's major number; the
# shlibs file asks for this package version or later of the package with
# that SONAME, the CMake packages accept any version with the same major
# number (SameMajorVersion) and the .pc files give the project version, so a
# consumer's minimum version means the same to all three. libzqglusterfs and
# libzqhost ship together and ask for each other's exact version.

# The Debian revision from the changelog (one home for it).
set(ZQ_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZQ_DEBIAN_CHANGELOG})
file(STRINGS ${ZQ_DEBIAN_CHANGELOG} zq_changelog_top LIMIT_COUNT 1)
if(NOT zq_changelog_top MATCHES "^zqglusterfs \\(([^)-]+)-([A-Za-z0-9.+~]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the first line is not 'zqglusterfs (VERSION-REVISION) ...': "
                      "${zq_changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry is for ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-1")
endif()
set(ZQ_DEBIAN_REVISION ${CMAKE_MATCH_2})

# changelog.Debian.gz as Debian compresses it (best, no name or time stamp).
set(ZQ_DEBIAN_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${ZQ_DEBIAN_CHANGELOG} OUTPUT_FILE ${ZQ_DEBIAN_CHANGELOG_GZ}
                RESULT_VARIABLE zq_gzip_status)
if(NOT zq_gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of cmake/debian/changelog failed: ${zq_gzip_status}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zqglusterfs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZQ_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "zqglusterfs maintainers <maintainers@zqglusterfs.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE zqglusterfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages' own libraries, for dpkg-shlibdeps on the tools.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Binaries ship stripped; their debug symbols go to <package>-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Control files (the trigger) with the modes policy asks for.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# CPack would give the runtime package maintainer scripts that call
# ldconfig; it declares the ldconfig trigger instead (see the script).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZqDebPostBuild.cmake)

# Each package's summary is its own: no CPACK_PACKAGE_DESCRIPTION_SUMMARY,
# which CPack would put before every description.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzqglusterfs${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libgfapi0, glusterfs-cli")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "GlusterFS storage-pool administration library (shared libraries)
libzqglusterfs lets a storage-node agent run its GlusterFS pool: peers,
volumes and bricks, heal checks, node replacement, data access through
libgfapi, and the firewall rules the pool needs. libzqhost holds the host
services it runs on: the process runner, the registry, the log, names and
mounts.

This package holds the two shared libraries. They run the gluster command
line tool and load libgfapi when a volume is first opened.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzqglusterfs-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "pkg-config")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "GlusterFS storage-pool administration library (development files)
libzqglusterfs lets a storage-node agent run its GlusterFS pool: peers,
volumes and bricks, heal checks, node replacement, data access through
libgfapi, and the firewall rules the pool needs.

This package holds what a program needs to build against the libraries:
the headers, the link names, the pkg-config files zqglusterfs and zqhost,
the CMake packages of the same names, the example programs and the
reference pages.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zqglusterfs-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "glusterfs-server")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "operator tools for a GlusterFS node run by libzqglusterfs
zqglfs shows and changes the GlusterFS pool as libzqglusterfs sees it:
status, peers, volumes, heal and firewall, with dry runs and JSON output.
zqreg reads and writes the node's registry, the settings the library
reads, and checks each value it writes against the values the library
knows.")

# The copyright file and changelog of each package, in its own doc
# directory. Only the packages install them (EXCLUDE_FROM_ALL: a plain
# `cmake --install` leaves them out).
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${ZQ_DEBIAN_CHANGELOG_GZ} DESTINATION ${doc}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# cpack packages what the build made instead of building every test on the
# way: build zq_packaged first (scripts/check-packages-lintian.sh does).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
get_property(zq_man_targets GLOBAL PROPERTY ZQ_MAN_TARGETS)
add_custom_target(zq_packaged)
add_dependencies(zq_packaged zqhost zqglusterfs zqreg zqglfs ${zq_man_targets})
include(CPack)
