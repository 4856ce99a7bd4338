# Test, fuzz and benchmark helpers shared by every library.
#
#   tovik_add_tests(<library target> [LIBS extra...])
#       one GoogleTest program <library target>_tests holding every tests/<name>_test.cpp; each file is
#       its own CTest test <name>_test (the program run with --tovik_test_file=<name>_test);
#       files named *_peers_test.cpp get the label "peers" and need the CTest fixture "peers": the
#       test "peers_start" runs tests/peers/start before them and "peers_stop" runs tests/peers/stop
#       after them, and they run one at a time. The servers' ports, users and CA file are in
#       TOVIK_PEERS_FILE (also passed to every test as a compile definition).
#   tovik_add_fuzzers(<library target>)
#       one libFuzzer executable per fuzz/<name>_fuzz.cpp (TOVIK_FUZZ builds only), run by CTest with
#       label "fuzz" for TOVIK_FUZZ_SECONDS over its seeds in fuzz/corpus/<name>/. The target "fuzzers"
#       builds every fuzz target and only what they link. A fuzz build is also the sanitizer build:
#       the tests are built from the same objects.
# BUILD_TESTING=OFF leaves the tests out (the optimised build of the program, libraries and benchmarks).
include(CTest)
if(TOVIK_FUZZ)
  add_custom_target(fuzzers)
endif()

# The shared folder beside the checkout; a checkout elsewhere (a git worktree) passes its place.
set(TOVIK_SHARED_DIR ${CMAKE_SOURCE_DIR}/../shared CACHE PATH "The shared folder of test corpora")
set(TOVIK_PEERS_FILE ${CMAKE_BINARY_DIR}/peers/peers.env)
set(TOVIK_PEERS_PORT_OFFSET 0 CACHE STRING "Added to every port of the test servers (parallel build trees)")

if(BUILD_TESTING)
  add_test(NAME peers_start COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/start ${TOVIK_PEERS_FILE})
  set_tests_properties(peers_start PROPERTIES FIXTURES_SETUP peers LABELS peers TIMEOUT 120
    ENVIRONMENT "TOVIK_PEERS_PORT_OFFSET=${TOVIK_PEERS_PORT_OFFSET}")
  add_test(NAME peers_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/stop ${TOVIK_PEERS_FILE})
  set_tests_properties(peers_stop PROPERTIES FIXTURES_CLEANUP peers LABELS peers TIMEOUT 60)
endif()

function(tovik_add_tests lib)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(program ${lib}_tests)
  add_executable(${program} ${tests} ${CMAKE_SOURCE_DIR}/tests/support/one_file_main.cpp)
  tovik_cxx_target(${program})
  target_link_libraries(${program} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${program} PRIVATE
    TOVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVIK_SHARED_DIR="${TOVIK_SHARED_DIR}"
    TOVIK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data" TOVIK_PEERS_FILE="${TOVIK_PEERS_FILE}")
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME ${name} COMMAND ${program} --tovik_test_file=${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(name MATCHES "_peers_test$")
      set_tests_properties(${name} PROPERTIES LABELS peers FIXTURES_REQUIRED peers RESOURCE_LOCK peers)
    endif()
  endforeach()
endfunction()

function(tovik_add_fuzzers lib)
  if(NOT TOVIK_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  # The fuzzed library's own code gives the fuzzers their coverage.
  target_compile_options(${lib} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>)
  foreach(src ${fuzzers})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" corpus ${name})
    add_executable(${name} ${src})
    tovik_cxx_target(${name})
    target_link_libraries(${name} PRIVATE ${lib})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus})
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${corpus})
    file(MAKE_DIRECTORY ${scratch} ${seeds})
    add_test(NAME ${name}
      COMMAND ${name} -max_total_time=${TOVIK_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
              -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${scratch} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endforeach()
endfunction()
