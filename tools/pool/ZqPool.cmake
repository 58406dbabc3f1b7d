# The local GlusterFS pool (tools/pool) as a ctest fixture.
#
# Include this before cmake/ZqTests.cmake.  It defines:
#   - the fixture zq_pool: test zq_pool_up brings a fresh pool of ZQ_POOL_NODES nodes up,
#     test zq_pool_down tears it down (ctest runs it also when a test failed);
#   - ZQ_POOL_ON, the command prefix that runs a program on pool node 1
#     (pool on 1 --), used by zq_add_integration_test;
#   - the pool's own tests pool_smoke and pool_harness (label integration),
#     pool_zqreg (label unit: finding zqreg, writing a registry with it) and
#     pool_release (label unit: the GlusterFS release options, no network).
# ZQPOOL_GLUSTERFS (e.g. 11.1) in the environment of ctest makes zq_pool_up, and every
# other 'pool up', bring the nodes up on that GlusterFS release.
# The source and build trees are shared into every node at the same path, so a test
# binary runs on a node from wherever the tree was checked out or built.
# The pool writes the nodes' registry with this build's zqreg (--zqreg for pool up, and
# ZQPOOL_ZQREG for the pool's own tests, which run pool up again).

set(ZQ_POOL_TOOL ${PROJECT_SOURCE_DIR}/tools/pool/pool)
set(ZQ_POOL_DIR "/var/tmp/zqpool" CACHE PATH "State directory of the local GlusterFS pool")
set(ZQ_POOL_NODES 3 CACHE STRING "Number of nodes of the local GlusterFS pool")
set(ZQ_POOL_ON ${ZQ_POOL_TOOL} --dir ${ZQ_POOL_DIR} on 1 --)
set(ZQ_POOL_ZQREG $<TARGET_FILE:zqreg>)

add_test(NAME zq_pool_up
         COMMAND ${ZQ_POOL_TOOL} --dir ${ZQ_POOL_DIR} --zqreg ${ZQ_POOL_ZQREG}
                 up ${ZQ_POOL_NODES} --fresh
                 --share ${PROJECT_SOURCE_DIR} --share ${PROJECT_BINARY_DIR})
set_tests_properties(zq_pool_up PROPERTIES FIXTURES_SETUP zq_pool LABELS integration
                     TIMEOUT 300 RUN_SERIAL TRUE)
add_test(NAME zq_pool_down COMMAND ${ZQ_POOL_TOOL} --dir ${ZQ_POOL_DIR} down)
set_tests_properties(zq_pool_down PROPERTIES FIXTURES_CLEANUP zq_pool LABELS integration
                     TIMEOUT 300 RUN_SERIAL TRUE)

# The pool's own tests.
add_test(NAME pool_smoke COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pool/smoke_test.py)
add_test(NAME pool_harness COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pool/pool_test.py)
set_tests_properties(pool_smoke pool_harness PROPERTIES FIXTURES_REQUIRED zq_pool LABELS integration
                     ENVIRONMENT "ZQPOOL_DIR=${ZQ_POOL_DIR};ZQPOOL_ZQREG=${ZQ_POOL_ZQREG}"
                     TIMEOUT 900 RUN_SERIAL TRUE)

# How the pool finds zqreg and writes a registry with it (no pool needed).
add_test(NAME pool_zqreg COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pool/zqreg_test.py)
set_tests_properties(pool_zqreg PROPERTIES LABELS unit TIMEOUT 120
                     ENVIRONMENT ZQPOOL_ZQREG=${ZQ_POOL_ZQREG})

# The GlusterFS release options: source line, versions, --glusterfs values (no pool).
add_test(NAME pool_release COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pool/release_test.py)
set_tests_properties(pool_release PROPERTIES LABELS unit TIMEOUT 60)
