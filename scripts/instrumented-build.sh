# Sourced by scripts/test and scripts/run, which share one build: the instrumented
# build (AddressSanitizer and UndefinedBehaviorSanitizer) of the application, the
# Windows programs, the stand-ins, the tests and the benchmarks, in
# $KELMAR_BUILD_DIR (default build-asan/ in the repository). scripts/test runs every
# tier there; scripts/run builds only the application and the stand-ins in it and
# starts that application, so after a scripts/test it builds nothing again.
#   instrumented_build <root>     sets $build and the array $cmake_args, exports the
#                                 build's own settings
#
# Compiled by clang-14 (which the fuzz step needs anyway) at -O0: most of an
# instrumented compile is generating code, and clang's costs half of g++'s (a test
# program's unit 28 s against 57 s at g++'s -O0, a library's 23 s against 40 s at -Og),
# while every sanitizer check stays in. g++ 12 remains the product's compiler (the
# release build, scripts/bench): scripts/run --check has it parse every source of the
# application (scripts/compile-alone --compiler g++).
# Without precompiled headers: clang's carry the absolute paths and times of the
# headers they were made from, so a clone in another folder would never meet the
# compiler cache. Each target's sources compile as one unit instead (64 at a time,
# more than any target has today), which parses the shared headers once per target.
instrumented_build() {
  local root=$1
  build=${KELMAR_BUILD_DIR:-$root/build-asan}
  cmake_args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    -DKELMAR_BUILD_TESTS=ON -DKELMAR_BUILD_WINDOWS=ON -DKELMAR_BUILD_BENCH=ON -DKELMAR_DEVELOPMENT_BUILD=ON
    -DKELMAR_SANITIZE=ON -DKELMAR_PCH=OFF -DKELMAR_UNITY_BATCH="${KELMAR_UNITY_BATCH:-64}")
  # Every batch compiles whole: one that file-local names of the same name would split
  # pays a failed compile and a parse of the headers per part, so it fails the build
  # instead, naming the two files (cmake/kelmar-batch-compile). The fuzz build inherits it.
  export KELMAR_BATCH_STRICT=1
  # The instrumented programs carry their sanitizer settings and leak suppressions
  # themselves (tests/support/TestMain.cpp, src/app/SanitizerDefaults.cpp), so plain
  # ctest gives the same verdict; the symbolizer only makes the reports' stacks readable.
  if [ -x /usr/bin/llvm-symbolizer-14 ]; then export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14; fi
}
