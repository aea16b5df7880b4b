# Sourced by scripts/test and scripts/run, which share one build: the instrumented
# build (AddressSanitizer and UndefinedBehaviorSanitizer) of the application, the
# Windows programs, the stand-ins, the tests and the benchmarks, in
# $KELMAR_BUILD_DIR (default build-asan/ in the repository). scripts/test runs every
# tier there; scripts/run builds only the application and the stand-ins in it and
# starts that application, so after a scripts/test it builds nothing again.
#   instrumented_build <root>     sets $build and the array $cmake_args, exports the
#                                 build's own settings
#
# Compiled by g++ 12, the product's compiler, with the precompiled header (its readers
# are keyed on the header's digest, so a clone in another folder meets the compiler
# cache: cmake/kelmar-pch-compile). The tree also builds instrumented with clang-14
# (KELMAR_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
# -DKELMAR_PCH=OFF", in a folder of its own), whose code generation at -O0 costs about
# half of g++'s (a cold build: 2,820 processor-seconds against 3,852). It is not CI's
# build: its LeakSanitizer now and then reports a Qt thread's own data (the 152-byte
# record a QThread allocates) as leaked when the thread ends while the process does,
# which g++'s never did; a report fails the run.
# Each target's sources compile as one unit (64 at a time, more than any target has
# today), which generates the headers' inline code once per target.
instrumented_build() {
  local root=$1
  build=${KELMAR_BUILD_DIR:-$root/build-asan}
  # Warnings are errors (g++ 12's, the tree builds without one), so a new one cannot hide
  # among old ones; a build with another compiler may need -DKELMAR_WERROR=OFF in
  # KELMAR_CMAKE_ARGS, which comes after these.
  cmake_args=(-DKELMAR_BUILD_TESTS=ON -DKELMAR_BUILD_WINDOWS=ON -DKELMAR_BUILD_BENCH=ON -DKELMAR_DEVELOPMENT_BUILD=ON
    -DKELMAR_SANITIZE=ON -DKELMAR_UNITY_BATCH="${KELMAR_UNITY_BATCH:-64}" -DKELMAR_WERROR=ON)
  # Every batch compiles whole: one that file-local names of the same name would split
  # pays a failed compile and a parse of the headers per part, so it fails the build
  # instead, naming the two files (cmake/kelmar-batch-compile). The fuzz build inherits it.
  export KELMAR_BATCH_STRICT=1
  # The instrumented programs carry their sanitizer settings and leak suppressions
  # themselves (tests/support/TestMain.cpp, src/app/SanitizerDefaults.cpp), so plain
  # ctest gives the same verdict; the symbolizer only makes the reports' stacks readable.
  if [ -x /usr/bin/llvm-symbolizer-14 ]; then export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14; fi
}
