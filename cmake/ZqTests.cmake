# Every tests/<area>/*_test.cpp is a unit test executable (label "unit");
# every tests/<area>/*_itest.cpp is an integration test that runs on node 1
# of the local GlusterFS pool (label "integration", fixture zq_pool); every
# tests/<area>/*_stest.cpp is an integration test that needs root and real
# services but not the pool (labels "integration" and "no_pool": the host's
# own services, the same whatever GlusterFS release the pool runs); every
# tests/<area>/*_ftest.cpp injects faults into the local pool (daemons
# stopped or frozen, bricks killed, disks full) and runs after the
# integration tests (label "faults", fixture zq_pool); every
# tests/<area>/*_soak.cpp is a long run on node 1 of the pool (label "soak",
# fixture zq_pool), which CI runs on its own. Test files of one area
# may share helpers in tests/<area>/support/*.cpp.
set(ZQ_TEST_AREAS host host/posix foundation volume admin gfapi heal firewall faults)

# How a test runs on a pool node; the pool harness sets ZQ_POOL_ON.
set(ZQ_POOL_ON "" CACHE STRING "Command prefix that runs a command on pool node 1")

# Pool tests bring the pool to its base with the pool tool, which writes the
# nodes' registry with this build's zqreg.
function(zq_pool_test_uses_zqreg name)
  target_compile_definitions(${name} PRIVATE ZQ_POOL_ZQREG="$<TARGET_FILE:zqreg>")
endfunction()

function(zq_add_integration_test name)
  zq_pool_test_uses_zqreg(${name})
  add_test(NAME ${name} COMMAND ${ZQ_POOL_ON} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS integration FIXTURES_REQUIRED zq_pool TIMEOUT 600 RUN_SERIAL TRUE)
endfunction()

function(zq_add_fault_test name)
  zq_pool_test_uses_zqreg(${name})
  add_test(NAME ${name} COMMAND ${ZQ_POOL_ON} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS faults FIXTURES_REQUIRED zq_pool TIMEOUT 900 RUN_SERIAL TRUE)
endfunction()

function(zq_add_soak_test name)
  zq_pool_test_uses_zqreg(${name})
  add_test(NAME ${name} COMMAND ${ZQ_POOL_ON} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS soak FIXTURES_REQUIRED zq_pool TIMEOUT 1200 RUN_SERIAL TRUE)
endfunction()

function(zq_add_system_test name)
  add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "integration;no_pool" TIMEOUT 600 RUN_SERIAL TRUE)
endfunction()

function(zq_test_executable name src support)
  add_executable(${name} ${src} ${support})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE zqglusterfs_internal zqhost_testing GTest::gtest GTest::gtest_main GTest::gmock
                                        Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

function(zq_area_support area out)
  file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/support/*.cpp)
  set(${out} ${support} PARENT_SCOPE)
endfunction()

foreach(area ${ZQ_TEST_AREAS})
  zq_area_support(${area} support)
  file(GLOB unit_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_test.cpp)
  foreach(src ${unit_tests})
    get_filename_component(name ${src} NAME_WE)
    zq_test_executable(${name} ${src} "${support}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
    # Admin tests send requests through the node's fixed command files
    # (/tmp/zqavahi_command): run in parallel, two tests' requests would
    # write the same file, and each test's fakes have a lock directory of
    # their own, so no lock keeps them apart.
    if(area STREQUAL "admin")
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zq_node_command_files)
    endif()
  endforeach()
  file(GLOB integration_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_itest.cpp)
  foreach(src ${integration_tests})
    get_filename_component(name ${src} NAME_WE)
    zq_test_executable(${name} ${src} "${support}")
    zq_add_integration_test(${name})
  endforeach()
  file(GLOB fault_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_ftest.cpp)
  foreach(src ${fault_tests})
    get_filename_component(name ${src} NAME_WE)
    zq_test_executable(${name} ${src} "${support}")
    zq_add_fault_test(${name})
  endforeach()
  file(GLOB soak_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_soak.cpp)
  foreach(src ${soak_tests})
    get_filename_component(name ${src} NAME_WE)
    zq_test_executable(${name} ${src} "${support}")
    zq_add_soak_test(${name})
  endforeach()
  file(GLOB system_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_stest.cpp)
  foreach(src ${system_tests})
    get_filename_component(name ${src} NAME_WE)
    zq_test_executable(${name} ${src} "${support}")
    zq_add_system_test(${name})
  endforeach()
endforeach()

# The upgrade day: a driver on the host takes the pool's nodes from the host's
# GlusterFS to 11.1 (all offline, then one node alone) and runs the library's
# checks (upgrade_checks, one step at a time) on node 1 between the stages.
# Label "faults": it stops and switches nodes of its own pool; it runs where
# the pool starts on the host's release.
zq_test_executable(upgrade_checks ${PROJECT_SOURCE_DIR}/tests/upgrade/upgrade_checks.cpp "")
add_test(NAME upgrade_day COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/upgrade/upgrade_day_test.py
                                  $<TARGET_FILE:upgrade_checks>)
set_tests_properties(upgrade_day PROPERTIES LABELS faults FIXTURES_REQUIRED zq_pool TIMEOUT 1500 RUN_SERIAL TRUE
                     ENVIRONMENT "ZQPOOL_DIR=${ZQ_POOL_DIR};ZQPOOL_ZQREG=${ZQ_POOL_ZQREG}")

# The resolver's rules of what is this node are tried on made-up machines.
target_sources(name_resolver_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zqhost/posix/this_node.cpp)
target_include_directories(name_resolver_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zqhost/posix)

# The archive tests write their archives with libarchive.
target_link_libraries(zqpx_archive_test PRIVATE PkgConfig::LIBARCHIVE)
target_link_libraries(zqpx_archive_subtree_test PRIVATE PkgConfig::LIBARCHIVE)
target_link_libraries(glfs_admin_replace_test PRIVATE PkgConfig::LIBARCHIVE)

# ---- gfapi: fake libgfapi for the gfapi unit tests ---------------------------
# The fake exports libgfapi's names over an in-memory file system and a small
# control interface (tests/gfapi/fake_libgfapi/fake_libgfapi.h). The unit
# tests link it for the control calls and point sLibGfApi at the same file,
# so the library's dlopen gets the very same object. A second build leaves
# glfs_zerofill out, for the missing-symbol cases.
add_library(fake_gfapi SHARED ${PROJECT_SOURCE_DIR}/tests/gfapi/fake_libgfapi/fake_libgfapi.c)
target_link_libraries(fake_gfapi PRIVATE Threads::Threads)
add_library(fake_gfapi_nozerofill SHARED ${PROJECT_SOURCE_DIR}/tests/gfapi/fake_libgfapi/fake_libgfapi.c)
target_compile_definitions(fake_gfapi_nozerofill PRIVATE FAKE_GFAPI_OMIT_ZEROFILL)
target_link_libraries(fake_gfapi_nozerofill PRIVATE Threads::Threads)
# A third exports versioned names whose defaults are not the GFAPI_6.0 forms
# the table is typed as.
add_library(fake_gfapi_versioned SHARED ${PROJECT_SOURCE_DIR}/tests/gfapi/fake_libgfapi/fake_libgfapi.c)
target_compile_definitions(fake_gfapi_versioned PRIVATE FAKE_GFAPI_VERSIONED)
target_link_options(fake_gfapi_versioned PRIVATE
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/tests/gfapi/fake_libgfapi/fake_libgfapi_versioned.map)
target_link_libraries(fake_gfapi_versioned PRIVATE Threads::Threads)
file(GLOB ZQ_GFAPI_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/gfapi/*_test.cpp)
# Heal-thread sizing opens a connection of its own, so its test uses the fake too.
list(APPEND ZQ_GFAPI_UNIT_TESTS ${PROJECT_SOURCE_DIR}/tests/volume/glfs_volume_heal_test.cpp)
foreach(src ${ZQ_GFAPI_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE fake_gfapi)
  target_compile_definitions(${name} PRIVATE FAKE_GFAPI_PATH="$<TARGET_FILE:fake_gfapi>"
                                             FAKE_GFAPI_NOZEROFILL_PATH="$<TARGET_FILE:fake_gfapi_nozerofill>"
                                             FAKE_GFAPI_VERSIONED_PATH="$<TARGET_FILE:fake_gfapi_versioned>")
  add_dependencies(${name} fake_gfapi_nozerofill fake_gfapi_versioned)
endforeach()

# ---- exports: the shipped libraries carry no test hook ----------------------
# Tests reach the host through the seam (zqhost_testing), never through
# exported setters; this fails as soon as one is exported again. A library
# whose symbols cannot be listed fails too.
add_test(NAME shipped_libraries_export_no_test_hooks
         COMMAND sh -c "for lib in \"$@\"; do syms=$(${CMAKE_NM} -D --defined-only \"$lib\") && [ -n \"$syms\" ] || exit 2; if printf '%s\\n' \"$syms\" | grep -i for_testing; then exit 1; fi; done"
                 sh $<TARGET_FILE:zqglusterfs> $<TARGET_FILE:zqhost>)
set_tests_properties(shipped_libraries_export_no_test_hooks PROPERTIES LABELS unit TIMEOUT 60)

# The registry fault test holds the registry from a child process of its own.
target_link_libraries(registry_ftest PRIVATE PkgConfig::SQLITE3)

# ---- layers: an include that points up does not compile ----------------------
# Each case compiles one file that includes one public header with a layer's
# include paths (the probe is built only by its test). An upward include
# must fail for want of the header; an include the layer may make must
# compile, so a refusal cannot come from a broken probe.
set(ZQ_LAYER_PROBES
    # layer     header            compiles
    gfapi       glfs_heal_api.h   NO
    gfapi       glfs_volume.h     NO
    volume      glfs_heal_api.h   NO
    volume      glfs_admin.h      NO
    foundation  glfs_fs.h         NO
    firewall    glfs_volume.h     NO
    heal        glfs_admin.h      NO
    heal        glfs_volume.h     YES
    heal        glfs_fs.h         YES
    volume      glfs_fs.h         YES)
set(ZQ_PROBE_DIR ${PROJECT_BINARY_DIR}/layer_probes)
while(ZQ_LAYER_PROBES)
  list(POP_FRONT ZQ_LAYER_PROBES layer header compiles)
  string(REGEX REPLACE "\\.h$" "" stem ${header})
  set(probe layer_probe_${layer}_${stem})
  file(WRITE ${ZQ_PROBE_DIR}/${probe}.cpp "#include \"${header}\"\n")
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${ZQ_PROBE_DIR}/${probe}.cpp)
  target_link_libraries(${probe} PRIVATE glfs_${layer})
  add_test(NAME ${probe} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${probe})
  # One build of the tree at a time: two could make the same layer's objects.
  set_tests_properties(${probe} PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_LOCK zq_build_tree)
  if(NOT compiles)
    string(REPLACE "." "\\." pattern "${header}: No such file")
    set_tests_properties(${probe} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
  endif()
endwhile()

# The reference pages' figures are checked against the code's tables.
target_compile_definitions(glfs_reference_pages_test PRIVATE ZQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
