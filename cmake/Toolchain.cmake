# Compiler settings shared by every target.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Log lines carry __FILE__; strip the checkout's location so that paths start
# at "src", "include", "platform", ... wherever the tree was cloned.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

# GCC marks the static data of inline functions and templates as unique symbols
# (STB_GNU_UNIQUE), and an object that defines one is never unmapped: the
# module would stay in memory after the host unloads it, and whatever of its
# code still ran then (a name lookup given up at its deadline) would go on
# unseen. Without them, dlclose unmaps the module as a host expects.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# OpenSSL is used through its 3.0 interfaces only: deprecated calls do not compile.
add_compile_definitions(OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)

# Warnings for our own code; generated code opts out with pades_quiet_target().
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_shadow -Wshadow=local)
else()
  set(_shadow -Wshadow-uncaptured-local)
endif()
set(PADES_WARNINGS -Wall -Wextra ${_shadow} -Wnon-virtual-dtor
    -Werror=deprecated-declarations -Werror=return-type)

function(pades_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PADES_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Werror=deprecated-declarations>)
endfunction()

function(pades_quiet_target target)
  target_compile_options(${target} PRIVATE -w)
endfunction()

if(PADES_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang: configure with CC=clang CXX=clang++")
  endif()
  # Everything is instrumented for coverage; only the fuzz programs link
  # libFuzzer's main (tests/fuzz).
  set(PADES_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PADES_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
