// The artwork cache over real files in a temporary folder: Steam's pictures as sources,
// the cache folder as the only state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/CompatibilityArtworkCache.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Cache = CompatibilityArtworkCache;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

class ArtworkCache : public ::testing::Test {
 protected:
  fs::path picture(const std::string& name, const std::string& bytes) {
    writeFile(temp / "steam" / name, bytes);
    return temp / "steam" / name;
  }
  SteamInstalledGame game(std::uint64_t id, SteamGameArtwork artwork) {
    SteamInstalledGame g;
    g.appID = id;
    g.artwork = std::move(artwork);
    return g;
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  TempDir temp;
  fs::path dir = temp / "compat/artwork";
};

TEST_F(ArtworkCache, MissingFolderReadsEmptyAndPrunesNothing) {
  EXPECT_TRUE(Cache::cachedArtwork(dir).empty());
  EXPECT_FALSE(Cache::prune({}, dir));
}

TEST_F(ArtworkCache, StoreCopiesListAndDetailOnceAndKeepsExtensions) {
  SteamGameArtwork art;
  art.iconURL = picture("440_icon.jpg", "icon");
  art.headerURL = picture("440_header", "header!");  // no extension -> "img"
  const auto g = game(440, art);
  EXPECT_TRUE(Cache::store({g}, dir));
  EXPECT_EQ(names(), (std::set<std::string>{"440-list.jpg", "440-detail.img"}));
  const auto cached = Cache::cachedArtwork(dir);
  ASSERT_EQ(cached.count(440), 1u);
  EXPECT_EQ(cached.at(440), (Cache::CachedArtwork{dir / "440-list.jpg", dir / "440-detail.img"}));
  // Same sizes: nothing to copy, even when the bytes differ.
  picture("440_icon.jpg", "ICON");
  EXPECT_FALSE(Cache::store({g}, dir));
  EXPECT_EQ(kelmar::testing::readFile(dir / "440-list.jpg"), "icon");
  // Another size is copied again.
  picture("440_icon.jpg", "bigger icon");
  EXPECT_TRUE(Cache::store({g}, dir));
  EXPECT_EQ(kelmar::testing::readFile(dir / "440-list.jpg"), "bigger icon");
}

TEST_F(ArtworkCache, ChangedExtensionReplacesTheCachedFile) {
  SteamGameArtwork art;
  art.iconURL = picture("icon.jpg", "jpg");
  ASSERT_TRUE(Cache::store({game(7, art)}, dir));
  art.iconURL = picture("icon.png", "png");
  EXPECT_TRUE(Cache::store({game(7, art)}, dir));
  EXPECT_TRUE(names().contains("7-list.png"));
  EXPECT_FALSE(names().contains("7-list.jpg"));
}

TEST_F(ArtworkCache, TwoCachedExtensionsLoseOnlyTheFirstListedPerCall) {
  fs::create_directories(dir);
  writeFile(dir / "9-list.png", "a");
  writeFile(dir / "9-list.gif", "b");
  SteamGameArtwork art;
  art.iconURL = picture("icon.png", "new png");
  const auto g = game(9, art);
  const bool first = Cache::store({g}, dir);
  if (first) {
    // The target was listed first: it was replaced, the other file stays.
    EXPECT_EQ(names(), (std::set<std::string>{"9-list.png", "9-list.gif"}));
  } else {
    // The other file went; the copy found the stale target in place and failed.
    EXPECT_EQ(names(), (std::set<std::string>{"9-list.png"}));
    EXPECT_EQ(kelmar::testing::readFile(dir / "9-list.png"), "a");
    EXPECT_TRUE(Cache::store({g}, dir));
  }
  EXPECT_EQ(kelmar::testing::readFile(dir / "9-list.png"), "new png");
}

TEST_F(ArtworkCache, StoreMissingCopiesOnlyAbsentKindsAndLooksUpOnlyIncompleteApps) {
  fs::create_directories(dir);
  writeFile(dir / "1-list.jpg", "old");
  writeFile(dir / "2-list.jpg", "x");
  writeFile(dir / "2-detail.jpg", "y");
  SteamGameArtwork art;
  art.iconURL = picture("new_icon.jpg", "changed icon");
  art.headerURL = picture("header.jpg", "header");
  std::vector<std::uint64_t> looked;
  const auto lookup = [&](std::uint64_t id) {
    looked.push_back(id);
    return art;
  };
  EXPECT_TRUE(Cache::storeMissing({1, 2}, lookup, dir));
  EXPECT_EQ(looked, std::vector<std::uint64_t>{1});
  EXPECT_EQ(kelmar::testing::readFile(dir / "1-list.jpg"), "old");
  EXPECT_EQ(kelmar::testing::readFile(dir / "1-detail.jpg"), "header");
  looked.clear();
  EXPECT_FALSE(Cache::storeMissing({1, 2}, lookup, dir));
  EXPECT_TRUE(looked.empty());
}

TEST_F(ArtworkCache, StoreMissingWithNothingMissingCreatesNoFolder) {
  EXPECT_FALSE(Cache::storeMissing({}, [](std::uint64_t) { return SteamGameArtwork{}; }, dir));
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ArtworkCache, NamesTheCacheIgnoresAndPruneRules) {
  fs::create_directories(dir);
  for (const char* name : {"440-list.jpg", "440-list-old.jpg", "441-detail.png", ".DS_Store", "notes.txt",
                           "-5-list.jpg", "abc-list.jpg", "12-LIST.jpg", "+13-list.jpg"})
    writeFile(dir / name, "x");
  const auto cached = Cache::cachedArtwork(dir);
  // "-5-list" skips its leading hyphen; "12-LIST" has the wrong case; "+13" reads as 13.
  std::set<std::uint64_t> ids;
  for (const auto& [id, art] : cached) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::uint64_t>{5, 13, 440, 441}));
  EXPECT_EQ(cached.at(440).list, dir / "440-list.jpg");
  EXPECT_FALSE(cached.at(440).detail);

  EXPECT_TRUE(Cache::prune({441}, dir));
  EXPECT_EQ(names(), (std::set<std::string>{"441-detail.png", ".DS_Store", "notes.txt", "-5-list.jpg", "abc-list.jpg"}));
  EXPECT_FALSE(Cache::prune({441}, dir));
}

}  // namespace

// Steam's bottle may hold anything at a picture's name: a pipe there must not stall the
// worker that copies artwork, and a file far beyond any picture is not read into memory.
// Both are skipped like a failed copy; the good picture beside them is still copied.
TEST_F(ArtworkCache, PipesAndOversizedSourcesAreSkippedWithoutBlocking) {
  fs::create_directories(temp / "steam");
  const fs::path pipe = temp / "steam" / "440_icon.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path huge = picture("440_header.jpg", "");
  fs::resize_file(huge, 32ULL * 1024 * 1024 + 1);
  SteamGameArtwork art;
  art.iconURL = pipe;
  art.headerURL = huge;
  SteamGameArtwork good;
  good.iconURL = picture("570_icon.png", "png");

  EXPECT_TRUE(Cache::store({game(440, art), game(570, good)}, dir));
  EXPECT_EQ(names(), (std::set<std::string>{"570-list.png"}));
  EXPECT_FALSE(Cache::store({game(440, art)}, dir));

  EXPECT_FALSE(Cache::storeMissing({440}, [&](std::uint64_t) { return art; }, dir));
  EXPECT_EQ(names(), (std::set<std::string>{"570-list.png"}));
  // The largest size read is still copied whole.
  fs::resize_file(huge, 32ULL * 1024 * 1024);
  EXPECT_TRUE(Cache::storeMissing({440}, [&](std::uint64_t) { return art; }, dir));
  EXPECT_EQ(fs::file_size(dir / "440-detail.jpg"), 32ULL * 1024 * 1024);
}
