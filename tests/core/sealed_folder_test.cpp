/*
 * Removes trees that refuse changes, links and absent paths, and checks what is left behind. The
 * cases that rest on permission bits run in a death-test child that first gives up permission
 * overrides, because a privileged user would pass straight through those bits. Such a child
 * reports by exit code: 0 is success, and each other number names the step that went wrong.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/CocoaFileError.h"
#include "core/SealedFolder.h"
#include "core/SealedTreeTesting.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace SealedFolder = kelmar::core::SealedFolder;
namespace SealedTree = kelmar::testing::SealedTree;
using kelmar::testing::TempDir;

TEST(SealedFolder, RemovesReadOnlyTreeWithoutTouchingLinkTargets) {
  TempDir temp;
  const fs::path outside = temp / "outside";
  // The temporary stream closes at the end of this statement, so the text is written before the
  // file becomes read-only.
  std::ofstream(outside) << "keep";
  ::chmod(outside.c_str(), 0444);
  SealedTree::make(temp / "sealed", outside);

  // In a child without permission overrides, so the read-only folders really block a
  // plain removal.
  EXPECT_EXIT(
      {
        if (!SealedTree::withoutPermissionOverrides()) std::_Exit(2);
        std::error_code ec;
        fs::remove_all(temp / "sealed" / "sub", ec);
        if (!ec) std::_Exit(3);  // the tree is not really sealed
        SealedFolder::removeSealed(temp / "sealed");
        std::_Exit(fs::exists(temp / "sealed") ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(SealedTree::modeOf(outside), 0444u);  // the link's target kept its mode
}

TEST(SealedFolder, NothingThereReturnsAtOnce) {
  TempDir temp;
  EXPECT_NO_THROW(SealedFolder::removeSealed(temp / "missing"));
  // The target is not created: the link itself exists, but following it finds nothing.
  fs::create_symlink(temp / "gone", temp / "dangling");
  EXPECT_NO_THROW(SealedFolder::removeSealed(temp / "dangling"));
}

TEST(SealedFolder, LinkToAFolderIsRemovedAsALink) {
  TempDir temp;
  fs::create_directories(temp / "target" / "inner");
  fs::create_directory_symlink(temp / "target", temp / "link");
  SealedFolder::removeSealed(temp / "link");
  // symlink_status looks at the link itself. A plain exists() follows it, and would also be false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
  EXPECT_TRUE(fs::exists(temp / "target" / "inner"));
}

TEST(SealedFolder, UnlistableFolderFailsWithNoPermission) {
  TempDir temp;
  // The inner folder matters: an empty locked folder could be removed by its parent without being
  // listed.
  fs::create_directories(temp / "tree" / "locked" / "inside");
  ::chmod((temp / "tree" / "locked").c_str(), 0000);
  EXPECT_EXIT(
      {
        if (!SealedTree::withoutPermissionOverrides()) std::_Exit(2);
        try {
          SealedFolder::removeSealed(temp / "tree");
        } catch (const kelmar::core::FileWriteNoPermissionError& error) {
          // Exit code 4 means the right exception with wrong details, 5 another exception and 3
          // none.
          std::_Exit(error.code() == 513 && error.domain() == "NSCocoaErrorDomain" && error.underlying() ? 0 : 4);
        } catch (...) {
          std::_Exit(5);
        }
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod((temp / "tree" / "locked").c_str(), 0700);
}
