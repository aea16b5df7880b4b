# Instrumented builds. Each applies to every native target defined after this file is
# included; the mingw builds under windows/ are separate projects and stay as they are.
#
# KELMAR_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer, for running the
#   test tiers, with g++ (scripts/test) or clang. Any report aborts the test, so it
#   fails.
# KELMAR_FUZZ: clang with libFuzzer's coverage hooks plus ASan and UBSan, for the
#   targets in fuzz/.
option(KELMAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KELMAR_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

# The dynamic-type check (vptr) is left out: it makes every object that merely calls an
# inline member of a polymorphic type refer to that type's typeinfo, which lives in the
# library that defines the type. Libraries that sit below such a type on purpose (Wine
# Mono and the component installers take the runtime record, whose library links them)
# would then no longer link.
set(_kelmar_sanitizers -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)

# g++ gives every undefined-behaviour check a static record of its source location and
# types, and AddressSanitizer then guards each record as a global of its own: about
# 340,000 of them in a test program, registered at every start, which cost a quarter of
# a second per test process. With KELMAR_UBSAN_TRAP (the default) a failed check is a
# trap instruction instead: every check still runs and still ends the test at once
# (no check recovers here anyway), and AddressSanitizer prints the trap's stack with
# file and line (ASAN_OPTIONS=handle_sigill=1, which scripts/test sets). Turn it off to
# read the checks' own messages while chasing one.
# clang's checks trap the same way.
option(KELMAR_UBSAN_TRAP "Undefined-behaviour checks trap instead of calling their runtime" ON)
if(KELMAR_UBSAN_TRAP)
  set(_kelmar_ubsan_trap -fsanitize-undefined-trap-on-error)
endif()

# Line tables only: reports keep their file:line stacks, and these builds compile much
# faster than ones with full debug information. The fuzz targets are optimised (-O1),
# for the number of inputs they try in their fixed time.
set(_kelmar_instrumented_build_flags -O1 -g1)
# The test build is compiled at g++'s -Og: most of an instrumented compile is
# optimisation and code generation, and -Og skips the passes that cost most of it (a
# test program's unit took 45 % less CPU than at -O1, a library's 43 %) while every
# sanitizer check stays in. The tests themselves spend their time starting processes
# and waiting on Wine, not in code that -O1 would speed up.
# clang's -Og is its -O1, which costs more than twice its -O0 (a library's unit 64 s
# against 23 s, where g++ took 40 s at -Og): clang builds it all at -O0.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_kelmar_sanitized_build_flags -Og -g1)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_kelmar_sanitized_build_flags -O0 -g1)
else()
  set(_kelmar_sanitized_build_flags ${_kelmar_instrumented_build_flags})
endif()
# The test programs' own files (and the precompiled header they read) go further, to
# -O0: most of their compile is generating the code of the test bodies, which run for a
# few milliseconds each, so optimising it buys nothing (a test program's unit took 13 %
# less CPU). The libraries under test keep -Og; every sanitizer check stays in.
set(KELMAR_TEST_PROGRAM_OPTIONS "")
if(KELMAR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KELMAR_TEST_PROGRAM_OPTIONS -O0)
endif()

# clang's undefined-behaviour set holds one check g++'s lacks, the type of a function
# called through a pointer (function), which puts a type record beside every function:
# the test programs' data grew sixfold (2.2 MB a unit), relocated at every start, and a
# unit took 7 % longer. The test build leaves it out, as it checked nothing of the kind
# with g++; the fuzz build keeps clang's whole set.
set(_kelmar_test_sanitizer_extras "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_kelmar_test_sanitizer_extras -fno-sanitize=function)
endif()

if(KELMAR_SANITIZE)
  add_compile_options(${_kelmar_sanitizers} ${_kelmar_test_sanitizer_extras} ${_kelmar_ubsan_trap}
    ${_kelmar_sanitized_build_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

if(KELMAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELMAR_FUZZ needs clang (for example -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_compile_options(${_kelmar_sanitizers} ${_kelmar_instrumented_build_flags} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
endif()
