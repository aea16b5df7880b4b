#pragma once
// What the kits of a test program add to its process, so that the test main itself
// stands on the lowest floor: a program links the kits of its floor and those below
// (cmake/KelmarTargets.cmake), each of which registers its hooks from a static object.
// Not for tests.
#include <filesystem>
#include <functional>

namespace kelmar::testing::detail {

struct ProcessHooks {
  // Runs once the process is set up (home, session), before the first test.
  std::function<void()> start;
  // Runs before a folder of the process (a TempDir, the process root) is removed.
  std::function<void(const std::filesystem::path&)> beforeRemoving;
};

// Registers a kit's hooks; they run in the order registered.
bool addProcessHooks(ProcessHooks hooks);

}  // namespace kelmar::testing::detail
