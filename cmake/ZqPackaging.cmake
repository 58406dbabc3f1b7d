# Debian packages through CPack (`cpack -G DEB` in the build, or
# scripts/packages.sh):
#   libzqglusterfs0      the shared libraries (SONAME libzqglusterfs.so.0,
#                        libzqhost.so.0); run-time dependencies from
#                        dpkg-shlibdeps, plus libgfapi0, which the library
#                        loads at run time and so no ELF dependency shows
#   libzqglusterfs-dev   headers, link names, pkg-config files, the CMake
#                        packages zqglusterfs and zqhost, examples and
#                        reference pages
#   zqglusterfs-tools    zqglfs and zqreg
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zqglusterfs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zqglusterfs developers <zqglusterfs@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GlusterFS storage-pool administration, data access and firewall library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages' own libraries, for dpkg-shlibdeps on the tools.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzqglusterfs${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libgfapi0")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "zqglusterfs shared libraries (libzqglusterfs, libzqhost)")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzqglusterfs-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "pkg-config")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "zqglusterfs development files (headers, pkg-config, CMake packages, examples)")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zqglusterfs-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "glusterfs-server")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "zqglusterfs operator tools: zqglfs (the pool as the library sees it), zqreg")

# cpack packages what the build made (scripts/packages.sh builds the
# packaged targets first) instead of building every test on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)
