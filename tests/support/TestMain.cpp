// The main() of every test executable; see TestSupport.h for what it sets up.
// It is compiled with the build tree's locations, which differ in every clone, so the
// compiler cache never serves it to another clone: it includes no header, which makes
// that compile take a fraction of a second rather than several seconds (the one below
// holds only preprocessor lines).
#include "base/AddressSanitizer.h"

#ifndef KELMAR_TEST_SOURCE_DIR
#error "built by tests/support/CMakeLists.txt, which sets the KELMAR_TEST_*_DIR locations"
#endif

namespace kelmar::testing::detail {
// Declared in support/TestMainHooks.h.
int runTestMainIn(int argc, char** argv, const char* sourceDir, const char* binaryDir, const char* bundleDir);
}  // namespace kelmar::testing::detail

int main(int argc, char** argv) {
  return kelmar::testing::detail::runTestMainIn(argc, argv, KELMAR_TEST_SOURCE_DIR, KELMAR_TEST_BINARY_DIR,
                                                KELMAR_TEST_BUNDLE_DIR);
}

#if KELMAR_ADDRESS_SANITIZER
// An instrumented test program reports the same whoever starts it (scripts/test, plain
// ctest, a developer running one case): its sanitizer settings and the leak
// suppressions are built in rather than read from the caller's environment, which
// still overrides them. Every report fails the test; the suppressions list the leaks
// of the libraries underneath, each with its reason.
extern "C" const char* __asan_default_options() { return KELMAR_ASAN_DEFAULT_OPTIONS; }
extern "C" const char* __lsan_default_options() {
  return KELMAR_LSAN_DEFAULT_OPTIONS_BEFORE_FILE KELMAR_TEST_SOURCE_DIR "/tests/support/lsan.supp";
}
extern "C" const char* __ubsan_default_options() { return KELMAR_UBSAN_DEFAULT_OPTIONS; }
#endif
