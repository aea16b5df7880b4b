// "Open game folder" on real files: a folder that became a file (or a link to one)
// after the page's check is not opened, and the refusal is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Workspace.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/detail/GameFolderOpening.h"

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;
namespace F = ui::GameFolderOpening;

// The workspace's real folder check, with the opener recorded instead of started.
class RecordingWorkspace final : public platform::Workspace {
 public:
  std::vector<fs::path> opened;
  bool openURL(const std::string&) override { return false; }
  void openApplication(const fs::path&, const OpenConfiguration&, OpenCompletion) override {}
  bool openFolder(const fs::path& path) override {
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
    opened.push_back(path);
    return true;
  }
};

TEST(GameFolderButton, AFolderSwappedForAFileAfterTheCheckIsNotOpened) {
  TempDir temp;
  const fs::path folder = temp / "common" / "Game";
  fs::create_directories(folder);
  ASSERT_EQ(F::resolveGameFolder(folder), folder);
  fs::remove_all(folder);
  std::ofstream(folder) << "#!/bin/sh\n";
  LogLines log;
  // The host's own workspace: its check refuses before any opener runs.
  EXPECT_FALSE(F::openGameFolder(folder, platform::Workspace::shared()));
  EXPECT_TRUE(log.contains("Open game folder: Finder refused Game"));
}

TEST(GameFolderButton, OpensOnlyAFolderItself) {
  TempDir temp;
  const fs::path folder = temp / "Game";
  const fs::path elsewhere = temp / "Elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  const fs::path link = temp / "Linked";
  fs::create_directory_symlink(elsewhere, link);
  RecordingWorkspace workspace;
  LogLines log;
  EXPECT_TRUE(F::openGameFolder(folder, workspace));
  EXPECT_FALSE(F::openGameFolder(link, workspace));
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{folder});
  EXPECT_TRUE(log.contains("Finder refused Linked"));
  EXPECT_FALSE(F::resolveGameFolder(temp / "missing"));
  EXPECT_FALSE(F::resolveGameFolder(std::nullopt));
}

}  // namespace
}  // namespace kelmar::testing
