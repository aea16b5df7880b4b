// The instrumented application's sanitizer settings (a KELMAR_SANITIZE build, which
// scripts/run shares with the tests): the same as the test programs', so a run of the
// window reports what a test would, and a leak that only the libraries underneath keep
// for the life of the process (tests/support/lsan.supp) does not fail its exit.
#include "base/AddressSanitizer.h"

#ifndef KELMAR_LSAN_SUPPRESSIONS
#error "built by src/app/CMakeLists.txt, which names the suppressions file"
#endif

#if KELMAR_ADDRESS_SANITIZER
extern "C" const char* __asan_default_options() { return KELMAR_ASAN_DEFAULT_OPTIONS; }
extern "C" const char* __lsan_default_options() {
  return KELMAR_LSAN_DEFAULT_OPTIONS_BEFORE_FILE KELMAR_LSAN_SUPPRESSIONS;
}
extern "C" const char* __ubsan_default_options() { return KELMAR_UBSAN_DEFAULT_OPTIONS; }
#endif
