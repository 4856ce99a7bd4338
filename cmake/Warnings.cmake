# Compiler flags for our own C++ code. The SQLite amalgamation is C and takes none of these.
set(TOVIK_CXX_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor)
if(TOVIK_WERROR)
  list(APPEND TOVIK_CXX_WARNINGS -Werror)
endif()
# libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer, which clang reports at our
# call sites. g++ (the optimised build) still reports any use of a deprecated name in our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND TOVIK_CXX_WARNINGS -Wno-deprecated-declarations)
endif()

# g++ takes every file of a batch but the first for a header, and reports file-local types used in
# its coroutine frames as if a header used them.
if(TOVIK_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TOVIK_CXX_WARNINGS -Wno-subobject-linkage)
endif()

# The fuzz targets are built inside the sanitizer build: the same library objects serve the tests and
# the fuzzers, so the libraries a fuzz target links carry libFuzzer's coverage hooks there too (the
# sanitizer runtime answers them when no fuzzer is linked; see tovik_add_fuzzers). The tests' own code
# goes without them: the hooks are more than a quarter of a file's compile time.
if(TOVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVIK_FUZZ needs clang (configure with CXX=clang++-19 CC=clang-19)")
  endif()
endif()

if(TOVIK_SANITIZE OR TOVIK_FUZZ)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize-recover=all>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-omit-frame-pointer>)
  add_link_options(-fsanitize=address,undefined)
endif()

# tovik_cxx_target(<target>): the warning set for one of our targets, and its batches of sources.
function(tovik_cxx_target target)
  target_compile_options(${target} PRIVATE ${TOVIK_CXX_WARNINGS})
  if(TOVIK_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVIK_UNITY_BATCH_SIZE})
  endif()
endfunction()
