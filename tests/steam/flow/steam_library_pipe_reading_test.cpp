// The install watcher's read of the bottle's library list: a named pipe in the place of
// libraryfolders.vdf never stalls it and leaves the Steam folder's own library alone.
#include <gtest/gtest.h>

#include "steam/flow/SteamLibraryInstallWatcher.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::steam::SteamLibraryInstallWatcher;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;

TEST(SteamLibraryPipeReading, APipedLibraryListLeavesTheSteamFoldersOwnLibrary) {
  TempDir temp;
  const fs::path prefix = temp / "bottle";
  const fs::path steamapps = SteamLibraryInstallWatcher::steamRootURL(prefix) / "steamapps";
  fs::create_directories(steamapps);
  const fs::path list = steamapps / "libraryfolders.vdf";
  makePipe(list);
  auto watcher = SteamLibraryInstallWatcher::create(prefix, SteamLibraryInstallWatcher::kStandardDebounceInterval,
                                                    SteamLibraryInstallWatcher::kStandardRetryInterval, nullptr,
                                                    nullptr, [](std::vector<std::string>) {});
  std::vector<std::string> paths;
  expectReturnsWithoutAWriter(list, "the library list read", [&] { paths = watcher->steamAppsDirectoryPaths(); });
  EXPECT_EQ(paths, std::vector<std::string>{fs::absolute(steamapps).lexically_normal().string()});
}
