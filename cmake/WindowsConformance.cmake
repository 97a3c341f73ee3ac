# The conformance suite for the Windows cross build, run under Wine or on
# Windows. GoogleTest comes from the sources Debian's googletest package
# ships, built here with the cross compiler.
set(QUORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${QUORVANE_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QUORVANE_GTEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${QUORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_executable(platform_conformance_tests
  ${QUORVANE_SOURCE_ROOT}/tests/platform/platform_conformance_test.cpp
  ${QUORVANE_SOURCE_ROOT}/tests/platform/windows_conformance_target.cpp
  ${QUORVANE_SOURCE_ROOT}/tests/platform/windows_abandon_test.cpp)
target_include_directories(platform_conformance_tests PRIVATE ${QUORVANE_SOURCE_ROOT}/tests)
target_link_libraries(platform_conformance_tests PRIVATE quorvane_platform gtest)
