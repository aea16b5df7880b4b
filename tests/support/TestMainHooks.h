#pragma once
// Between the test main (compiled once, with the build tree's locations) and the
// support library. Not for tests.
#include <filesystem>

namespace kelmar::testing::detail {

struct TestTree {
  std::filesystem::path sourceDir;
  std::filesystem::path binaryDir;
  std::filesystem::path bundleDir;
};

// Runs the GoogleTest main with the process set up as TestSupport.h describes.
int runTestMain(int argc, char** argv, const TestTree& tree);
// The same for the test main, which passes the tree's locations as plain strings.
int runTestMainIn(int argc, char** argv, const char* sourceDir, const char* binaryDir, const char* bundleDir);

// Stops the wineserver (and with it every Wine process) of each Wine prefix found
// below `root`, so that nothing keeps writing into a folder about to be removed.
void stopWineServersUnder(const std::filesystem::path& root) noexcept;

}  // namespace kelmar::testing::detail
