# tallowick_library(NAME SOURCES ... DEPS ...)
#   A static library of one subsystem; `src/` is its include root. Its objects
#   also carry the form that link-time optimisation reads (top-level
#   CMakeLists.txt).
function(tallowick_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TALLOWICK_LIBRARY_COMPILE_OPTIONS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# tallowick_test(NAME SOURCES ... DEPS ... [NEEDS targets...] [LABELS ...] [SERIAL filter] [TIMEOUT secs] [COST n])
#   A GoogleTest executable in build/tests, each test registered with CTest.
#   NEEDS names targets (tools, servers) the tests run and so must be built
#   first. Tests find the build folder in TALLOWICK_BUILD_DIR. The tests that
#   the gtest filter SERIAL selects ("Suite.*:Other.*") run alone (RUN_SERIAL).
#   Each test may take TIMEOUT seconds, 600 unless given. Tests that take
#   minutes give a COST (about their seconds on a quiet machine): CTest starts
#   the costliest first, so on a fresh build, which has no timings yet, the
#   longest test does not start last and hold up the end of the run.
function(tallowick_test name)
  if(NOT TALLOWICK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SERIAL;TIMEOUT;COST" "SOURCES;DEPS;NEEDS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_NEEDS)
    add_dependencies(${name} ${A_NEEDS})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} tallowick_testing GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # gtest_discover_tests flattens the properties into one list: every value
  # must be a single non-empty element.
  set(properties
    ENVIRONMENT "TALLOWICK_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "TALLOWICK_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
    TIMEOUT ${A_TIMEOUT})
  if(A_COST)
    list(APPEND properties COST ${A_COST})
  endif()
  if(A_LABELS)  # one label
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${A_SERIAL}" PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${A_SERIAL}"
                         PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
  endif()
endfunction()

# tallowick_headers_of(NAME DEPS...)
#   The headers of DEPS (include folders, compile options and definitions)
#   for NAME, without linking them: for libraries that NAME opens at their
#   first use (platform/shared_library.h).
function(tallowick_headers_of name)
  foreach(dep ${ARGN})
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()
