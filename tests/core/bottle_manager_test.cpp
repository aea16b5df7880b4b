/*
 * Checks bottle identifiers, creation, lookup and renaming against real folders under
 * AppPaths::bottlesDir(). Expected failures go through caught(), which turns a thrown BottleError
 * into a value, so a comparison covers both the kind of error and the identifier it carries.
 * Lookups are checked in two forms: exists() answers false where requireExistingURL() throws.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/AppPaths.h"
#include "core/BottleManager.h"

namespace fs = std::filesystem;
using kelmar::core::BottleError;
namespace BottleManager = kelmar::core::BottleManager;
namespace AppPaths = kelmar::core::AppPaths;

namespace {

// Without a throw, ADD_FAILURE marks the test as failed but lets it run on, and the placeholder
// error gives the caller something to compare. Exceptions of other types pass through.
BottleError caught(const std::function<void()>& body) {
  try {
    body();
  } catch (const BottleError& error) {
    return error;
  }
  ADD_FAILURE() << "no BottleError thrown";
  return BottleError::notFound("<none>");
}

}  // namespace

TEST(BottleManager, IdentifierRuleRejectsPathLikeAndHiddenNamesOnly) {
  for (const std::string id : {"", ".", "..", ".hidden", "a/b", "a\\b", "/", "trailing/"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(caught([&] { BottleManager::validateId(id); }), BottleError::invalidId(id));
    // exists() answers false for a malformed identifier, while the other three calls throw
    // invalidId.
    EXPECT_FALSE(BottleManager::exists(id));
    EXPECT_EQ(caught([&] { BottleManager::create(id); }), BottleError::invalidId(id));
    EXPECT_EQ(caught([&] { BottleManager::requireExistingURL(id); }), BottleError::invalidId(id));
  }
  // Dots inside or at the end, spaces and non-ASCII letters are allowed. The 300-character name is
  // longer than common file systems accept for one entry, so the rule is tested without creating a
  // folder.
  for (const std::string& id : std::vector<std::string>{"my bottle", "steam-2", "a.b", "bottle.", "Über", std::string(300, 'x')}) {
    SCOPED_TRACE(id);
    EXPECT_NO_THROW(BottleManager::validateId(id));
  }
}

TEST(BottleManager, DescriptionsNameTheIdentifier) {
  EXPECT_EQ(BottleError::invalidId("").description(), "Invalid bottle id: <empty>");
  EXPECT_EQ(BottleError::invalidId("a/b").description(), "Invalid bottle id: \"a/b\"");
  EXPECT_EQ(BottleError::alreadyExists("steam").description(), "Bottle already exists: \"steam\"");
  EXPECT_EQ(BottleError::notFound("steam").description(), "Bottle not found: \"steam\"");
  EXPECT_NE(BottleError::notFound("a"), BottleError::notFound("b"));
  EXPECT_NE(BottleError::notFound("a"), BottleError::alreadyExists("a"));
}

TEST(BottleManager, CreateMakesOnlyDriveC) {
  const fs::path bottle = BottleManager::create("steam");
  EXPECT_EQ(bottle, AppPaths::bottlesDir() / "steam");
  std::vector<fs::path> entries;
  // The exact comparison needs a bottles folder with nothing else in it. With one entry per level
  // the order is fixed, because the iterator visits a folder before its contents.
  for (const auto& entry : fs::recursive_directory_iterator(AppPaths::bottlesDir())) entries.push_back(entry.path());
  EXPECT_EQ(entries, (std::vector<fs::path>{bottle, bottle / "drive_c"}));
  EXPECT_TRUE(BottleManager::exists("steam"));
  EXPECT_EQ(BottleManager::requireExistingURL("steam"), bottle);
  EXPECT_EQ(caught([] { BottleManager::create("steam"); }), BottleError::alreadyExists("steam"));
}

TEST(BottleManager, PlainFileIsNotABottleButBlocksCreation) {
  fs::create_directories(AppPaths::bottlesDir());
  std::ofstream(AppPaths::bottlesDir() / "file") << "x";
  // Creation is blocked by whatever occupies the path, but lookup wants a directory, so the same
  // file gives alreadyExists here and notFound below.
  EXPECT_EQ(caught([] { BottleManager::create("file"); }), BottleError::alreadyExists("file"));
  EXPECT_EQ(caught([] { BottleManager::requireExistingURL("file"); }), BottleError::notFound("file"));
  EXPECT_FALSE(BottleManager::exists("file"));
  EXPECT_EQ(caught([] { BottleManager::requireExistingURL("missing"); }), BottleError::notFound("missing"));
}

TEST(BottleManager, LinkToADirectoryCountsAsABottle) {
  const fs::path target = AppPaths::root() / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(AppPaths::bottlesDir());
  fs::create_directory_symlink(target, AppPaths::bottlesDir() / "linked");
  EXPECT_TRUE(BottleManager::exists("linked"));
  // The returned path is that of the link, not of its target.
  EXPECT_EQ(BottleManager::requireExistingURL("linked"), AppPaths::bottlesDir() / "linked");
  // A dangling link is no bottle.
  fs::create_directory_symlink(AppPaths::root() / "gone", AppPaths::bottlesDir() / "dangling");
  EXPECT_FALSE(BottleManager::exists("dangling"));
}

TEST(BottleManager, RenameOnlyIntoAFreeIdentifier) {
  const fs::path old = BottleManager::create("old");
  // The marker tells the two bottles apart after the rename attempts.
  std::ofstream(old / "drive_c" / "marker") << "old";
  BottleManager::create("taken");

  BottleManager::renameIfDestinationMissing("old", "taken");  // both exist: nothing happens
  EXPECT_TRUE(fs::exists(old / "drive_c" / "marker"));
  EXPECT_FALSE(fs::exists(AppPaths::bottlesDir() / "taken" / "drive_c" / "marker"));

  BottleManager::renameIfDestinationMissing("missing", "fresh");  // no source: nothing happens
  EXPECT_FALSE(BottleManager::exists("fresh"));

  BottleManager::renameIfDestinationMissing("old", "new");
  EXPECT_FALSE(BottleManager::exists("old"));
  EXPECT_TRUE(fs::exists(AppPaths::bottlesDir() / "new" / "drive_c" / "marker"));

  // Both identifiers are invalid and the error names "..", so the source is checked first.
  EXPECT_EQ(caught([] { BottleManager::renameIfDestinationMissing("..", "a/b"); }), BottleError::invalidId(".."));
  EXPECT_EQ(caught([] { BottleManager::renameIfDestinationMissing("new", "a/b"); }), BottleError::invalidId("a/b"));
}
