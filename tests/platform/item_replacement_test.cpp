// Replacing a folder tree in one step: the exchange leaves no moment without the tree,
// the rename-aside fallback where the file system refuses an exchange, and failures
// that leave the original in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "base/Error.h"
#include "platform/ItemReplacement.h"
#include "support/TestSupport.h"

namespace kelmar::platform {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// The tests put a staged tree in the place of an existing one and check both the content and what
// is left in the parent folder. This helper fails the way a system call does, with -1 and errno
// set. Passed to replace as its exchange step, it forces the path taken when the exchange is
// refused.
int refusingExchange(int error) {
  errno = error;
  return -1;
}

TEST(ItemReplacement, ExchangePutsTheNewTreeInPlaceAndRemovesTheOld) {
  kelmar::testing::TempDir temp;
  writeFile(temp / "tree/old.txt", "old\n");
  writeFile(temp / "staging/new.txt", "new\n");
  ItemReplacement::replace(temp / "tree", temp / "staging");
  EXPECT_EQ(readFile(temp / "tree/new.txt"), "new\n");
  EXPECT_FALSE(fs::exists(temp / "tree/old.txt"));
  // symlink_status does not follow links, so even a dangling link left at the staging path would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "staging")));
  // Only "tree" may remain; a leftover set-aside copy would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(ItemReplacement, ReadersNeverFindTheTreeMissing) {
  kelmar::testing::TempDir temp;
  writeFile(temp / "tree/file", "0");
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, looks{0};
  // Looks without pause while the main thread replaces the tree, so a gap between two steps would
  // show up as a failed lstat.
  std::thread reader([&] {
    while (!done.load()) {
      struct stat info {};
      if (::lstat((temp / "tree").c_str(), &info) != 0) ++missing;
      ++looks;
    }
  });
  for (int round = 1; round <= 300; ++round) {
    // Each replacement uses up the staging folder, so every round builds it anew.
    writeFile(temp / "staging/file", std::to_string(round));
    ItemReplacement::replace(temp / "tree", temp / "staging");
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_EQ(readFile(temp / "tree/file"), "300");
}

TEST(ItemReplacement, FallsBackWhereTheFileSystemRefusesAnExchange) {
  // Each of these errors means that an exchange is not possible here, not that the trees are at
  // fault.
  for (int error : {EINVAL, EXDEV, ENOSYS}) {
    SCOPED_TRACE(error);
    kelmar::testing::TempDir temp;
    writeFile(temp / "tree/old.txt", "old\n");
    writeFile(temp / "staging/new.txt", "new\n");
    ItemReplacement::replace(temp / "tree", temp / "staging",
                             [error](const fs::path&, const fs::path&) { return refusingExchange(error); });
    EXPECT_EQ(readFile(temp / "tree/new.txt"), "new\n");
    EXPECT_FALSE(fs::exists(temp / "tree/old.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  }
}

TEST(ItemReplacement, SetAsideCopiesAreKnownByTheOriginalsName) {
  const fs::path original = "/runtime/lib/kelmar-backends/d3dmetal-dxgi";
  struct Case {
    std::string name;
    bool setAside;
  } cases[] = {
      {".d3dmetal-dxgi.replaced-1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
      {".d3dmetal-dxgi.replaced-", false},
      {"d3dmetal-dxgi.replaced-1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},
      {".d3dmetal.replaced-1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},  // a sibling's
      {".d3dmetal-dxgi-metalfx.replaced-1B4E28BA", false},
      {"d3dmetal-dxgi", false},
  };
  // The name must be a dot, the original's full name, ".replaced-" and a non-empty rest. Comparing
  // the full name keeps "d3dmetal" and "d3dmetal-dxgi-metalfx" apart from "d3dmetal-dxgi".
  for (const auto& c : cases) EXPECT_EQ(ItemReplacement::isSetAsideCopy(original, c.name), c.setAside) << c.name;
}

TEST(ItemReplacement, FailuresKeepTheOriginal) {
  kelmar::testing::TempDir temp;
  writeFile(temp / "tree/old.txt", "old\n");
  // No replacement: the exchange fails with ENOENT, which is no reason to fall back.
  EXPECT_THROW(ItemReplacement::replace(temp / "tree", temp / "absent"), PosixError);
  EXPECT_EQ(readFile(temp / "tree/old.txt"), "old\n");
  // The fallback's rename-in fails: the original is put back.
  EXPECT_THROW(ItemReplacement::replace(temp / "tree", temp / "absent",
                                        [](const fs::path&, const fs::path&) { return refusingExchange(EXDEV); }),
               PosixError);
  EXPECT_EQ(readFile(temp / "tree/old.txt"), "old\n");
  // After both failures only the original remains, with no set-aside copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelmar::platform
