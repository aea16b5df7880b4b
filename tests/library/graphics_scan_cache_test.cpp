// A rescan of a game answers from what the scan before kept while its folders and files
// are as they were, reads nothing then, and sees every change at the next scan.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "SyntheticPE.h"
#include "library/GraphicsScanCache.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"

namespace graphics_scan_cache_test {
namespace {

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Analyzer = SteamGameGraphicsAnalyzer;
namespace Cache = GraphicsScanCache;
using kelmar::graphics::plans::GraphicsAPIKind;
using kelmar::graphics::plans::GraphicsBackendAnalysis;
using kelmar::library::fixture::SyntheticPE;
using kelmar::testing::TempDir;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

std::vector<std::uint8_t> importing(const std::string& library, bool pe32Plus = true) {
  SyntheticPE pe;
  pe.pe32Plus = pe32Plus;
  pe.machine = pe32Plus ? 0x8664 : 0x14C;
  fixture::addImports(pe, {{library, {"CreateDevice"}}, {"KERNEL32.dll", {"ExitProcess"}}});
  return pe.build();
}

// The read calls this process has made (read, pread, readv and the like).
long long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  ADD_FAILURE() << "no syscr in /proc/self/io";
  return 0;
}

// The read calls `work` makes, less those of reading the count itself.
long long readsDuring(const std::function<void()>& work) {
  long long start = readCalls();
  const long long own = readCalls() - start;
  start = readCalls();
  work();
  return readCalls() - start - own;
}

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

class ScanCache : public ::testing::Test {
 public:
  void SetUp() override {
    Cache::forget();
    Cache::setSettledAge(0);
  }
  void TearDown() override {
    Cache::setSettledAge(3'000'000'000);
    Cache::forget();
  }

  void put(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void put(const std::string& relative, const std::string& text) {
    put(relative, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  // An Unreal-like game: a launcher, the shipping executable and a library, a plugin
  // with an image and an icon the walk looks into, content it passes by.
  void makeGame() {
    put("Game.exe", importing("d3d11.dll"));
    put("Game/Binaries/Win64/Game-Win64-Shipping.exe", importing("d3d11.dll"));
    put("Game/Binaries/Win64/lib0.dll", importing("xinput1_3.dll"));
    put("Game/Plugins/Media/Binaries/Win64/Media.dll", importing("opengl32.dll"));
    put("Game/Plugins/Media/Resources/Icon128.png", "\x89PNG....");
    put("Game/Content/Paks/Game.pak", "PAK.....");
  }

  GraphicsBackendAnalysis scan() { return Analyzer::analysis(Analyzer::candidateFiles(root), root, kNow); }
  GraphicsBackendAnalysis freshScan() {
    Cache::forget();
    return scan();
  }

  // Returns once a change made now gets a later change time than `path` has: some
  // file systems keep a coarse clock, and a change within the tick of the last one
  // would leave the times as they were.
  void pastChangeOf(const fs::path& path) {
    const struct stat before = statusOf(path);
    const fs::path probe = temp / "probe";
    for (;;) {
      std::ofstream(probe, std::ios::trunc) << 'x';
      const struct stat now = statusOf(probe);
      if (now.st_ctim.tv_sec > before.st_ctim.tv_sec ||
          (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec > before.st_ctim.tv_nsec))
        return;
    }
  }

  TempDir temp;
  fs::path root = temp / "Game";
};

TEST_F(ScanCache, AnUnchangedGameIsAnsweredWithoutAReadAndAsAFirstScanAnswersIt) {
  makeGame();
  put("Game/Binaries/Win64/12on7/d3d12.dll", importing("d3d12.dll"));
  const auto first = scan();
  EXPECT_GT(Cache::keptFolders(), 0U);
  EXPECT_GT(Cache::keptFiles(), 0U);
  GraphicsBackendAnalysis again;
  EXPECT_EQ(readsDuring([&] { again = scan(); }), 0) << "the rescan read files";
  EXPECT_EQ(again, first);
  EXPECT_EQ(again, freshScan());
  EXPECT_EQ(first.api, GraphicsAPIKind::d3d10Or11);
  EXPECT_NE(std::find(first.evidence.begin(), first.evidence.end(),
                      "Game/Binaries/Win64/Game-Win64-Shipping.exe ships D3D12on7 (12on7/d3d12.dll)"),
            first.evidence.end());
}

TEST_F(ScanCache, JustWrittenFilesAndFoldersAreNotKept) {
  Cache::setSettledAge(3'000'000'000);
  makeGame();
  const auto first = scan();
  EXPECT_EQ(Cache::keptFolders(), 0U);
  EXPECT_EQ(Cache::keptFiles(), 0U);
  GraphicsBackendAnalysis again;
  EXPECT_GT(readsDuring([&] { again = scan(); }), 0);
  EXPECT_EQ(again, first);
}

// Each change, made after a scan kept everything, shows in the next scan exactly as a
// first scan of the changed game shows it.
TEST_F(ScanCache, EveryChangeShowsAtTheNextScan) {
  const struct {
    const char* what;
    const char* watched;  // the entry whose times the change moves
    std::function<void(ScanCache&)> change;
  } cases[] = {
      {"an executable rewritten in place at the same size", "Game.exe",
       [](ScanCache& t) { t.put("Game.exe", importing("d3d12.dll")); }},
      {"a library added to a folder scanned before", "Game/Binaries/Win64",
       [](ScanCache& t) { t.put("Game/Binaries/Win64/vk.dll", importing("vulkan-1.dll")); }},
      {"a library removed", "Game/Binaries/Win64",
       [](ScanCache& t) { fs::remove(t.root / "Game/Binaries/Win64/lib0.dll"); }},
      {"a folder of Direct3D 12 on 7 added beside the executable", "Game/Binaries/Win64",
       [](ScanCache& t) { t.put("Game/Binaries/Win64/12ON7/D3D12.dll", importing("d3d12.dll")); }},
      {"an icon turned into an image", "Game/Plugins/Media/Resources/Icon128.png",
       [](ScanCache& t) { t.put("Game/Plugins/Media/Resources/Icon128.png", importing("d3d9.dll")); }},
      {"an executable replaced by another file renamed over it", "Game.exe",
       [](ScanCache& t) {
         t.put("other.bin", importing("d3d9.dll"));
         fs::rename(t.root / "other.bin", t.root / "Game.exe");
       }},
      {"an executable replaced by a link, which the walk never collects", "Game.exe",
       [](ScanCache& t) {
         fs::remove(t.root / "Game.exe");
         fs::create_symlink(t.root / "Game/Binaries/Win64/lib0.dll", t.root / "Game.exe");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    Cache::forget();
    makeGame();
    const auto before = scan();
    ASSERT_EQ(scan(), before);
    pastChangeOf(root / c.watched);
    c.change(*this);
    const auto after = scan();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, freshScan());
  }
}

// The walk reads the heads of many files named as no executable together, yet takes
// its entries one by one in its order: it collects what a walk reading one head at a
// time collects, and once it holds all it keeps it reads no head past that point.
TEST_F(ScanCache, TheWalkReadsHeadsAheadButCollectsAndStopsAsOneByOne) {
  std::vector<std::string> expected;
  for (int i = 100; i < 140; ++i) {
    const std::string folder = "Game/Binaries/Win64/";
    const std::string number = std::to_string(i);
    put(folder + "image" + number, "MZ..");
    put(folder + "data" + number, "ZZ..");
    expected.push_back(folder + "image" + number);
    if (i % 2 == 0) {
      put(folder + "lib" + number + ".dll", "x");
      expected.push_back(folder + "lib" + number + ".dll");
    }
  }
  std::sort(expected.begin(), expected.end());
  const auto collected = [&] {
    std::vector<std::string> out;
    for (const auto& file : Analyzer::candidateFiles(root)) out.push_back(Analyzer::relativePath(root, file));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(collected(), expected);
  EXPECT_EQ(Cache::keptFiles(), 80U) << "each head is read once";
  EXPECT_EQ(readsDuring([&] { EXPECT_EQ(collected(), expected); }), 0);

  fs::remove_all(root);
  Cache::forget();
  for (int i = 0; i < 300; ++i) put("Game/Binaries/image" + std::to_string(i), "MZ..");
  EXPECT_EQ(Analyzer::candidateFiles(root).size(), 80U);
  EXPECT_EQ(Cache::keptFiles(), 240U) << "heads were read past the last file the walk keeps";
}

// What a scan asks only now and then (the byte search when no file has import evidence,
// whether Unity's player names Direct3D 11) is kept too and read again after a change.
TEST_F(ScanCache, LaterQuestionsAreKeptAndAskedAgainAfterAChange) {
  put("Game.exe", "MZ..uses vulkan-1.dll for drawing");
  const auto first = scan();
  ASSERT_EQ(first.api, GraphicsAPIKind::vulkan);
  ASSERT_EQ(first.fallbackScannedFileCount, 1);
  GraphicsBackendAnalysis again;
  EXPECT_EQ(readsDuring([&] { again = scan(); }), 0);
  EXPECT_EQ(again, first);
  pastChangeOf(root / "Game.exe");
  put("Game.exe", "MZ..uses opengl32.dll for drawing");
  EXPECT_EQ(scan().api, GraphicsAPIKind::openGL);

  fs::remove_all(root);
  Cache::forget();
  // A 32-bit Unity player that imports OpenGL and loads Direct3D 11 by name.
  auto player = importing("opengl32.dll", false);
  const std::string name = "d3d11.dll";
  player.insert(player.end(), name.begin(), name.end());
  put("Game.exe", player);
  put("Game_Data/Managed/UnityEngine.dll", "x");
  const auto unity = scan();
  ASSERT_NE(std::find(unity.evidence.begin(), unity.evidence.end(), "Game.exe dynamic load references d3d11.dll"),
            unity.evidence.end());
  EXPECT_EQ(readsDuring([&] { again = scan(); }), 0);
  EXPECT_EQ(again, unity);
  pastChangeOf(root / "Game_Data/Managed");
  fs::remove(root / "Game_Data/Managed/UnityEngine.dll");
  const auto plain = scan();
  EXPECT_EQ(std::find(plain.evidence.begin(), plain.evidence.end(), "Game.exe dynamic load references d3d11.dll"),
            plain.evidence.end());
  EXPECT_EQ(plain, freshScan());
}

}  // namespace
}  // namespace graphics_scan_cache_test
