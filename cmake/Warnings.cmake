# Compiler flags for our own C++ code. The SQLite amalgamation is C and takes none of these.
set(TOVIK_CXX_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor)
if(TOVIK_WERROR)
  list(APPEND TOVIK_CXX_WARNINGS -Werror)
endif()

if(TOVIK_SANITIZE AND TOVIK_FUZZ)
  message(FATAL_ERROR "TOVIK_SANITIZE and TOVIK_FUZZ are separate builds")
endif()

if(TOVIK_SANITIZE)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize-recover=all>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-omit-frame-pointer>)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TOVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVIK_FUZZ needs clang (configure with CXX=clang++-19 CC=clang-19)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link,address,undefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize-recover=all>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-omit-frame-pointer>)
  add_link_options(-fsanitize=address,undefined)
endif()

# tovik_cxx_target(<target>): the warning set for one of our targets.
function(tovik_cxx_target target)
  target_compile_options(${target} PRIVATE ${TOVIK_CXX_WARNINGS})
endfunction()
