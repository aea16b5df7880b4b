// The main() of every test executable; see TestSupport.h for what it sets up.
#include "support/TestMainHooks.h"

#ifndef KELMAR_TEST_SOURCE_DIR
#error "test executables are defined with kelmar_test(), which sets KELMAR_TEST_SOURCE_DIR"
#endif

int main(int argc, char** argv) {
  return kelmar::testing::detail::runTestMain(
      argc, argv, {KELMAR_TEST_SOURCE_DIR, KELMAR_TEST_BINARY_DIR, KELMAR_TEST_BUNDLE_DIR});
}
