// The main() of every test executable; see TestSupport.h for what it sets up.
// It is compiled with the build tree's locations, which differ in every clone, so the
// compiler cache never serves it to another clone: it includes no header, which makes
// that compile take a fraction of a second rather than several seconds.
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
