// The main() of every test executable; see TestSupport.h for what it sets up.
#include "support/TestMainHooks.h"

#ifndef KELMAR_TEST_SOURCE_DIR
#error "built by tests/support/CMakeLists.txt, which sets the KELMAR_TEST_*_DIR locations"
#endif

int main(int argc, char** argv) {
  return kelmar::testing::detail::runTestMain(
      argc, argv, {KELMAR_TEST_SOURCE_DIR, KELMAR_TEST_BINARY_DIR, KELMAR_TEST_BUNDLE_DIR});
}
