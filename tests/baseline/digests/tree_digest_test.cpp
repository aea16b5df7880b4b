// File and tree digests over real folders: the byte stream, the entries each form
// admits, and the failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/Error.h"
#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace digests = kelmar::baseline::SteamBaselineRuntimeCurrentness;
using kelmar::Sha256;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Expected digests are computed independently of the code under test, by hashing a stream that
// holds each path, a zero byte, the contents and another zero byte. The tests compare three forms
// over the same trees. The lenient sha256Hex leaves out hidden entries, links and folders it
// cannot read; the strict form takes hidden entries and throws on links, pipes and unreadable
// folders; the overlay form takes hidden entries, skips links and leaves out the top-level
// manifest. A tree in which a form finds no file to admit gives this digest of empty input.
const std::string kEmptySHA256 = Sha256::hexOf("");

// The stream for (relative path, contents) pairs already in the expected order.
std::string streamDigest(const std::vector<std::pair<std::string, std::string>>& files) {
  // Nothing is sorted here, so the order the caller writes down is itself part of what the test
  // checks.
  std::string stream;
  for (const auto& [path, contents] : files) {
    stream += path;
    stream.push_back('\0');
    stream += contents;
    stream.push_back('\0');
  }
  return Sha256::hexOf(stream);
}

}  // namespace

// The stream is spelled out by hand instead of through streamDigest, so a mistake in that helper
// cannot hide here. The tree has no hidden entry, link or manifest, so all three forms must agree.
TEST(TreeDigest, DocumentedTreeHashesToItsByteStream) {
  TempDir dir;
  writeFile(dir / "b.txt", "hi");
  writeFile(dir / "a/c.bin", std::string("\x01\x02", 2));
  const std::string stream = std::string("a/c.bin") + '\0' + "\x01\x02" + '\0' + "b.txt" + '\0' + "hi" + '\0';
  const std::string expected = Sha256::hexOf(stream);
  EXPECT_EQ(digests::sha256Hex(dir.path()), expected);
  EXPECT_EQ(digests::strictDirectorySHA256Hex(dir.path()), expected);
  EXPECT_EQ(digests::appleGraphicsOverlaySHA256(dir.path()), expected);
}

// Whole paths are compared, not folder by folder: "-", ".", "/" and "0" are 0x2D to 0x30, so a/b
// falls between a.b and a0. The byte 0xC3 must count as 195; as a signed char it would be negative
// and sort before "A".
TEST(TreeDigest, EntriesSortByUnsignedBytesOfTheirPaths) {
  TempDir dir;
  // Created in an order unlike the sorted one, with a name whose UTF-8 is above ASCII.
  const std::vector<std::pair<std::string, std::string>> sorted = {
      {"A", "upper"}, {"a", "prefix"}, {"a-b", "1"}, {"a.b", "2"}, {"a/b", "3"}, {"a0", "4"}, {"z", "5"},
      {"\xC3\xA9", "e-acute"}};
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (it->first == "a") continue;  // "a" is a folder here ("a/b")
    writeFile(dir / it->first, it->second);
  }
  auto expected = sorted;
  // The "a" row was never written to disk, since a folder has that name, so it must leave the
  // expected list too.
  std::erase_if(expected, [](const auto& e) { return e.first == "a"; });
  EXPECT_EQ(digests::sha256Hex(dir.path()), streamDigest(expected));

  // A file that is a prefix of another path comes first.
  TempDir prefix;
  writeFile(prefix / "ab", "x");
  writeFile(prefix / "a", "y");
  EXPECT_EQ(digests::sha256Hex(prefix.path()), streamDigest({{"a", "y"}, {"ab", "x"}}));
}

// Folders add nothing to the stream, so empty folders cannot be told from no folders.
TEST(TreeDigest, TreesWithoutVisibleFilesHashLikeEmptyInput) {
  TempDir empty, onlyFolders, onlyHidden;
  fs::create_directories(onlyFolders / "x/y/z");
  writeFile(onlyHidden / ".hidden", "secret");
  // The file's own name is not hidden; the lenient form leaves it out because of the folder it
  // lies in.
  writeFile(onlyHidden / ".folder/file", "inside a hidden folder");
  EXPECT_EQ(digests::sha256Hex(empty.path()), kEmptySHA256);
  EXPECT_EQ(digests::sha256Hex(onlyFolders.path()), kEmptySHA256);
  EXPECT_EQ(digests::strictDirectorySHA256Hex(onlyFolders.path()), kEmptySHA256);
  EXPECT_EQ(digests::sha256Hex(onlyHidden.path()), kEmptySHA256);
  // The strict and overlay forms see hidden entries.
  EXPECT_EQ(digests::strictDirectorySHA256Hex(onlyHidden.path()),
            streamDigest({{".folder/file", "inside a hidden folder"}, {".hidden", "secret"}}));
  EXPECT_EQ(digests::appleGraphicsOverlaySHA256(onlyHidden.path()),
            digests::strictDirectorySHA256Hex(onlyHidden.path()));
}

TEST(TreeDigest, ZeroLengthFileContributesItsPathAndTwoZeroBytes) {
  TempDir dir;
  writeFile(dir / "empty", "");
  // The length 7 is needed: without it the string would end at the first zero byte and hold only
  // "empty".
  EXPECT_EQ(digests::sha256Hex(dir.path()), Sha256::hexOf(std::string("empty\0\0", 7)));
}

// The two trees differ in order of creation, permissions and times, and none of these may reach
// the digest. The renames keep the contents and change only a path, which must change it.
TEST(TreeDigest, OnlyPathsAndContentsCount) {
  TempDir one, two;
  writeFile(one / "x/1", "first");
  writeFile(one / "2", "second");
  writeFile(two / "2", "second");
  writeFile(two / "x/1", "first");
  fs::permissions(two / "2", fs::perms::owner_read);
  struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, (two / "x/1").c_str(), times, 0);
  const std::string digest = digests::sha256Hex(one.path());
  EXPECT_EQ(digests::sha256Hex(two.path()), digest);

  fs::rename(two / "2", two / "3");
  EXPECT_NE(digests::sha256Hex(two.path()), digest);
  fs::rename(two / "3", two / "x/2");
  EXPECT_NE(digests::sha256Hex(two.path()), digest);
}

// The lenient and overlay digests must equal the one taken before the links were added. The folder
// link points at the tree's own parent, so following it would lead back into the tree again and
// again.
TEST(TreeDigest, LinksAreSkippedByTheLenientFormAndFailTheStrictOne) {
  TempDir dir;
  writeFile(dir / "tree/file", "data");
  writeFile(dir / "outside", "elsewhere");
  const std::string plain = digests::sha256Hex(dir / "tree");

  fs::create_symlink(dir / "outside", dir / "tree/link-to-file");
  fs::create_directory_symlink(dir.path(), dir / "tree/link-to-folder");
  EXPECT_EQ(digests::sha256Hex(dir / "tree"), plain);
  EXPECT_EQ(digests::appleGraphicsOverlaySHA256(dir / "tree"), plain);
  EXPECT_THROW(digests::strictDirectorySHA256Hex(dir / "tree"), std::exception);
}

TEST(TreeDigest, StrictFormFailsOnAnyNonRegularItem) {
  TempDir dir;
  writeFile(dir / "file", "data");
  // This call fails because the folder does not exist and leaves nothing behind, so the second
  // call can create the pipe.
  ASSERT_EQ(::mkfifo((dir / "deep/pipe").c_str(), 0600), -1);  // no folder yet
  fs::create_directories(dir / "deep");
  ASSERT_EQ(::mkfifo((dir / "deep/pipe").c_str(), 0600), 0);
  EXPECT_EQ(digests::sha256Hex(dir.path()), streamDigest({{"file", "data"}}));
  EXPECT_THROW(digests::strictDirectorySHA256Hex(dir.path()), std::exception);
}

TEST(TreeDigest, UnreadableFolderIsPassedOverLeniently) {
  // The superuser can list the locked folder despite its mode, so the expected results would not
  // hold.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  writeFile(dir / "kept", "k");
  writeFile(dir / "locked/inside", "i");
  fs::permissions(dir / "locked", fs::perms::none);
  EXPECT_EQ(digests::sha256Hex(dir.path()), streamDigest({{"kept", "k"}}));
  EXPECT_THROW(digests::strictDirectorySHA256Hex(dir.path()), std::exception);
  // The folder's contents cannot be removed until its permissions are back.
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

// The top-level manifest can be written or changed after the overlay is hashed without altering
// the digest. A manifest.json deeper in the tree is ordinary content and counts.
TEST(TreeDigest, OverlayDigestLeavesOutOnlyTheTopLevelManifest) {
  TempDir dir;
  writeFile(dir / "manifest.json", "{\"written\":\"after the digest\"}");
  writeFile(dir / "lib/manifest.json", "nested");
  writeFile(dir / ".hidden", "h");
  EXPECT_EQ(digests::appleGraphicsOverlaySHA256(dir.path()),
            streamDigest({{".hidden", "h"}, {"lib/manifest.json", "nested"}}));
  EXPECT_NE(digests::sha256Hex(dir.path()), digests::appleGraphicsOverlaySHA256(dir.path()));
}

// A link is followed when it is the location asked for, unlike a link met inside a tree, which is
// skipped.
TEST(FileDigest, DispatchFollowsALinkAtTheLocationItself) {
  TempDir dir;
  const std::string bytes(3 << 20, 'k');  // several read chunks
  writeFile(dir / "file", bytes);
  writeFile(dir / "tree/a", "a");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_directory_symlink(dir / "tree", dir / "tree-link");
  fs::create_symlink(dir / "missing", dir / "dangling");

  EXPECT_EQ(digests::sha256Hex(dir / "file"), Sha256::hexOf(bytes));
  EXPECT_EQ(digests::sha256Hex(dir / "file-link"), Sha256::hexOf(bytes));
  EXPECT_EQ(digests::sha256Hex(dir / "tree-link"), streamDigest({{"a", "a"}}));
  // A dangling link is reported like a missing path, with ENOENT, and not as an empty tree.
  for (const char* name : {"missing", "dangling"}) {
    try {
      digests::sha256Hex(dir / name);
      ADD_FAILURE() << name << " gave a digest";
    } catch (const kelmar::Error& error) {
      EXPECT_EQ(error.code(), ENOENT) << name;
    }
  }
  EXPECT_THROW(digests::strictDirectorySHA256Hex(dir / "missing"), std::exception);
}
