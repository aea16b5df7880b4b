#pragma once
// Between the test main (compiled once, with the build tree's locations) and the
// support library. Not for tests.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// The hooks the program's kits registered (support/TestProcessHooks.h), and the run of
// their `beforeRemoving` for a folder about to be removed.
struct ProcessHooks;
std::vector<ProcessHooks>& processHooks();
void beforeRemoving(const std::filesystem::path& folder) noexcept;

// The QML disk cache folder of this build of the running program below `root`
// (<root>/<program>-<identity of the program file>), made if missing; the folders of the
// same program's earlier builds are removed when it is made.
std::filesystem::path programQmlCache(const std::filesystem::path& root);

// Whether the test main gave this process a mount namespace of its own (so it may mount
// without touching the machine's tree), and a process table of its own (a PID
// namespace with its own /proc, so it sees only the processes it started). Both are
// false with KELMAR_TEST_NO_NAMESPACES=1 or where the kernel refuses them.
bool ownMountNamespace();
bool ownProcessTable();
// Every process this one can list in /proc, as (pid, command line with its arguments
// joined by spaces), in the order /proc gives them.
std::vector<std::pair<std::string, std::string>> listedProcesses();

// The mount points at or below `root`, deepest first (from /proc/self/mountinfo).
std::vector<std::filesystem::path> mountsUnder(const std::filesystem::path& root);
// Detaches every mount at or below `root`, deepest first, and removes the upper layers
// of the prefix copies mounted there. Nothing else is stopped.
void detachMountsUnder(const std::filesystem::path& root) noexcept;
// A fresh folder for the layers of one prefix copy, outside every folder a test or the
// code under test lists; removed with the mount or at the end of the process.
std::filesystem::path newLayersFolder(const std::filesystem::path& mountPoint);
// Whether `folder` is the one that holds those layers.
bool isLayersRoot(const std::filesystem::path& folder);

}  // namespace kelmar::testing::detail
