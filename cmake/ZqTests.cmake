# Every tests/<area>/*_test.cpp is a unit test executable (label "unit");
# every tests/<area>/*_itest.cpp is an integration test that runs on node 1
# of the local GlusterFS pool (label "integration", fixture zq_pool); every
# tests/<area>/*_stest.cpp is an integration test that needs root and real
# services but not the pool (label "integration"). Test files of one area
# may share helpers in tests/<area>/support/*.cpp.
set(ZQ_TEST_AREAS host foundation volume admin gfapi firewall)

# How a test runs on a pool node; the pool harness sets ZQ_POOL_ON.
set(ZQ_POOL_ON "" CACHE STRING "Command prefix that runs a command on pool node 1")

function(zq_add_integration_test name)
  add_test(NAME ${name} COMMAND ${ZQ_POOL_ON} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS integration FIXTURES_REQUIRED zq_pool TIMEOUT 1200 RUN_SERIAL TRUE)
endfunction()

function(zq_add_system_test name)
  add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS integration TIMEOUT 600 RUN_SERIAL TRUE)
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
    add_executable(${name} ${src} ${support})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE zqglusterfs zqhost_testing GTest::gtest GTest::gtest_main GTest::gmock
                                          Threads::Threads ${CMAKE_DL_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
  endforeach()
  file(GLOB integration_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_itest.cpp)
  foreach(src ${integration_tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${support})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE zqglusterfs zqhost_testing GTest::gtest GTest::gtest_main GTest::gmock
                                          Threads::Threads ${CMAKE_DL_LIBS})
    zq_add_integration_test(${name})
  endforeach()
  file(GLOB system_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*_stest.cpp)
  foreach(src ${system_tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${support})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE zqglusterfs zqhost_testing GTest::gtest GTest::gtest_main GTest::gmock
                                          Threads::Threads ${CMAKE_DL_LIBS})
    zq_add_system_test(${name})
  endforeach()
endforeach()
