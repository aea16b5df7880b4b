// The outside-file reader with links refused: a name that a host trusts and that was
// replaced by a link is never read through, and the caller can tell that case apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/OutsideFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::OutsideFile;
using kelmar::readOutsideFile;
using kelmar::readOutsideFileHead;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Links = kelmar::OutsideFile::Links;

TEST(OutsideFileLinks, ALinkInTheLastPlaceIsRefusedAndAnsweredAsALink) {
  TempDir temp;
  writeFile(temp / "target.txt", "12345");
  fs::create_symlink(temp / "target.txt", temp / "link.txt");
  fs::create_symlink(temp / "missing.txt", temp / "dangling.txt");
  fs::create_directory(temp / "folder");
  fs::create_symlink(temp / "folder", temp / "folder-link");

  const struct {
    const char* name;
    const char* why;
  } links[] = {
      {"link.txt", "a link to a regular file"},
      {"dangling.txt", "a link to nothing"},
      {"folder-link", "a link to a folder"},
  };
  for (const auto& link : links) {
    errno = 0;
    EXPECT_FALSE(OutsideFile::open(temp / link.name, std::nullopt, Links::refuse)) << link.why;
    EXPECT_TRUE(OutsideFile::isRefusedLink(errno)) << link.why << ": errno " << errno;
  }
  EXPECT_EQ(readOutsideFile(temp / "link.txt", 5, Links::refuse), std::nullopt);
  EXPECT_EQ(readOutsideFileHead(temp / "link.txt", 5, Links::refuse), std::nullopt);
  // Followed by default, as any reader of a game's files would.
  EXPECT_EQ(readOutsideFile(temp / "link.txt", 5), "12345");
  EXPECT_EQ(readOutsideFileHead(temp / "link.txt", 2), "12");
}

TEST(OutsideFileLinks, OnlyTheLastComponentIsChecked) {
  TempDir temp;
  writeFile(temp / "real/file.txt", "abc");
  fs::create_symlink(temp / "real", temp / "linked");
  // A linked folder above the file is resolved; the file itself is no link.
  EXPECT_EQ(readOutsideFile(temp / "linked/file.txt", 3, Links::refuse), "abc");

  // Links that loop among the folders lead to no file, which is not a link to refuse.
  fs::create_symlink(temp / "loop-b", temp / "loop-a");
  fs::create_symlink(temp / "loop-a", temp / "loop-b");
  errno = 0;
  EXPECT_FALSE(OutsideFile::open(temp / "loop-a/file.txt", std::nullopt, Links::refuse));
  EXPECT_FALSE(OutsideFile::isRefusedLink(errno)) << "errno " << errno;
}

TEST(OutsideFileLinks, TheOtherAnswersStayAsTheyAreWithLinksRefused) {
  TempDir temp;
  writeFile(temp / "small.txt", "12345");
  fs::create_directory(temp / "folder.dll");
  ASSERT_EQ(::mkfifo((temp / "pipe.dll").c_str(), 0600), 0);

  const struct {
    fs::path path;
    std::optional<std::uint64_t> limit;
    int error;
    const char* why;
  } refused[] = {
      {temp / "folder.dll", std::nullopt, EISDIR, "a folder"},
      {temp / "pipe.dll", std::nullopt, EINVAL, "a pipe with no writer, opened without waiting"},
      {temp / "small.txt", 4, EFBIG, "a file over the limit"},
      {temp / "missing.txt", std::nullopt, ENOENT, "nothing"},
  };
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_FALSE(OutsideFile::open(c.path, c.limit, Links::refuse)) << c.why;
    EXPECT_EQ(errno, c.error) << c.why;
  }
  const auto file = OutsideFile::open(temp / "small.txt", 5, Links::refuse);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->head(16), "12345");
}

}  // namespace
