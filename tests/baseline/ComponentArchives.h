#pragma once
// Shared pieces of the component install tests: real tar archives of a release folder,
// lock entries that name them with their digests, stand-in DXVK releases of Debian's
// Wine builds, and a capture of the log lines written meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/WineMetalGLTree.h"
#include "base/Sha256.h"
#include "baseline/SteamBaselineRuntime.h"
#include "components/RuntimeComponentLock.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace kelmar::testing::ComponentArchives {

namespace fs = std::filesystem;
using components::RuntimeComponentID;
using components::RuntimeComponentLockEntry;
namespace Tree = WineMetalGLTree;

using LogCapture = kelmar::testing::LogLines;

// `flags` "cJf" for xz, "czf" for gzip; `wrapper` puts the release in one top-level folder.
// xz at its fastest preset: the trees hold Debian's real DLLs (over 20 MB), which xz's
// default preset took 13 processor-seconds an archive to pack (its fastest: one), more
// than a loaded machine gave a test in its time limit. gzip at its fastest level too
// (tar's default is gzip's -6, a third of such a test's processor time). The installer
// reads any preset or level: the format is the same.
inline fs::path archive(const fs::path& release, const fs::path& destination, const char* flags, bool wrapper) {
  fs::create_directories(destination.parent_path());
  const std::string what = wrapper ? "'" + release.parent_path().string() + "' '" + release.filename().string() + "'"
                                   : "'" + release.string() + "' .";
  const std::string create =
      std::string(flags) == "czf" ? "tar --use-compress-program='gzip -1' -cf" : "XZ_OPT=-0 tar -" + std::string(flags);
  const std::string command = create + " '" + destination.string() + "' -C " + what;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return destination;
}

inline RuntimeComponentLockEntry entry(RuntimeComponentID id, const std::string& version, const fs::path& archive,
                                std::optional<std::string> digest = std::nullopt) {
  RuntimeComponentLockEntry e;
  e.componentID = id;
  e.version = version;
  e.artifactKey = id.rawValue() + "/" + version + "/" + archive.filename().string();
  e.localPath = archive;
  e.downloadURL = "https://components.invalid/" + e.artifactKey;
  e.checksumSHA256 = digest ? *digest : Sha256::hexOfFile(archive);
  return e;
}

inline void dxvkRelease(const fs::path& folder) {
  for (const char* name : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}) {
    Tree::copyReal(Tree::kDebianX64 / name, folder / "x64" / name);
    Tree::copyReal(Tree::kDebianX86 / name, folder / "x32" / name);
  }
}

// A runtime folder in a fresh temporary home, with no component archive named by the
// environment, and the install date the tests pass.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"KELMAR_DXMT_COMPONENT_ARCHIVE", "KELMAR_DXVK_COMPONENT_ARCHIVE",
                            "KELMAR_WINEMETALGL_COMPONENT_ARCHIVE", "KELMAR_WINEMONO_COMPONENT_ARCHIVE"}) {
      ::unsetenv(key);
    }
  }
  fs::path components(const std::string& id) const { return runtimeRoot / "components" / id; }
  // The names in a folder, sorted; empty when it cannot be read.
  std::vector<std::string> visible(const fs::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp;
  fs::path runtimeRoot = temp / "steam-baseline";
  baseline::SteamBaselineRuntime runtime{runtimeRoot, runtimeRoot / "wine/bin/wine",
                                         runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                                         runtimeRoot / "external/GStreamer.framework"};
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
};

}  // namespace kelmar::testing::ComponentArchives
