// Graphics API detection over install folders built from small hand-made PE images:
// the candidate walk and its priorities, the evidence lines, and the API rules.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>

#include "SyntheticPE.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Analyzer = SteamGameGraphicsAnalyzer;
using kelmar::graphics::plans::GraphicsAPIKind;
using kelmar::library::fixture::SyntheticPE;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Imports = std::vector<std::pair<std::string, std::vector<std::string>>>;

namespace {

// A fixed time handed to the analysis, so that scannedAt can be compared exactly.
const auto kDetectionNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// An image with normal and delay-load imports (delay descriptors in RVA form).
std::vector<std::uint8_t> image(const Imports& normal, const Imports& delayed = {}, bool pe32Plus = true) {
  SyntheticPE pe;
  pe.pe32Plus = pe32Plus;
  // 0x8664 is the PE machine value for x86-64 and 0x14C the one for 32-bit x86. It is set along
  // with pe32Plus so that the machine and the header format agree.
  pe.machine = pe32Plus ? 0x8664 : 0x14C;
  if (!normal.empty()) fixture::addImports(pe, normal);
  if (!delayed.empty()) {
    // A delay descriptor takes 32 bytes, and a zeroed one ends the table, so one library needs 64
    // bytes. The table is reserved first and filled in below, once the addresses of the names are
    // known.
    const std::uint32_t table = pe.putZeros(32 * (delayed.size() + 1));
    for (std::size_t i = 0; i < delayed.size(); ++i) {
      std::vector<std::uint32_t> hints;
      for (const auto& function : delayed[i].second) {
        // The address is taken before the entry is written. An entry is a two-byte hint, zero
        // here, followed by the function's name.
        hints.push_back(pe.rva());
        pe.body.push_back(0);
        pe.body.push_back(0);
        pe.putString(function);
      }
      const std::uint32_t names = pe.rva();
      // Each slot holds the address of a hint and name, 8 bytes wide in PE32+ and 4 in PE32, and a
      // zero slot ends the list. The wrong width would make a reader join two slots or split one.
      for (auto hint : hints) pe32Plus ? pe.put64(hint) : pe.put32(hint);
      pe32Plus ? pe.put64(0) : pe.put32(0);
      // The slots are 8 bytes for both formats, which is more than PE32 needs. They stay zero
      // because nothing here loads the image.
      const std::uint32_t iat = pe.putZeros(8 * (hints.size() + 1));
      const std::uint32_t name = pe.putString(delayed[i].first);
      const std::uint32_t d = table + static_cast<std::uint32_t>(32 * i);
      // Attribute 1 marks the fields as RVAs instead of absolute addresses. The name is at offset
      // 4, the address table at 12 and the name table at 16; the module handle at 8 stays zero.
      pe.set32(d, 1);
      pe.set32(d + 4, name);
      pe.set32(d + 12, iat);
      pe.set32(d + 16, names);
    }
    // Data directory 13 is the delay import table. Its size includes the closing zero descriptor.
    pe.directories[13] = {table, static_cast<std::uint32_t>(32 * (delayed.size() + 1))};
  }
  return pe.build();
}

// The install folder is a subfolder of the temporary one, so tests can also place things outside
// it. It does not exist until a test creates it or puts a file there. The byte form of put is
// public because the case table in Direct3D10Only calls it through a Detection reference, which
// protected access would forbid.
class Detection : public ::testing::Test {
 public:
  void put(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories((root / relative).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before any analysis. Opening it truncates an existing file, and tests rely on that to
    // replace an image under the same name.
    std::ofstream(root / relative, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void put(const std::string& relative, const std::string& text) { writeFile(root / relative, text); }

 protected:
  // Runs both stages as one: the walk picks and orders the files, and the analysis reads them and
  // names them relative to root.
  kelmar::graphics::plans::GraphicsBackendAnalysis analyse() {
    return Analyzer::analysis(Analyzer::candidateFiles(root), root, kDetectionNow);
  }
  std::vector<std::string> relatives(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(Analyzer::relativePath(root, f));
    return out;
  }
  TempDir temp;
  fs::path root = temp / "Game";
};

TEST_F(Detection, EmptyInstallFolder) {
  fs::create_directories(root);
  // An existing but empty folder still gives one evidence line, the placeholder text, which
  // carries no path and so leads to no API.
  const auto result = analyse();
  EXPECT_EQ(result.api, GraphicsAPIKind::unknown);
  EXPECT_EQ(result.evidence, std::vector<std::string>{"No graphics DLL imports detected"});
  EXPECT_EQ(result.scannedFileCount, 0);
  EXPECT_EQ(result.peParsedFileCount, 0);
  EXPECT_EQ(result.fallbackScannedFileCount, 0);
  EXPECT_EQ(result.isD3D10Only, false);
  EXPECT_FALSE(result.webView2Host);
  EXPECT_TRUE(Analyzer::candidateFiles(temp / "missing").empty());
}

TEST_F(Detection, CandidatePriorities) {
  const struct {
    const char* path;
    int priority;
  } cases[] = {
      {"Game.exe", 0},          {"bin/Game.exe", 10},       {"Launcher.exe", 18},
      {"x/GameSetup.exe", 28},  {"CrashReporter.exe", 90},  {"crs-handler.exe", 90},
      {"BugReport.exe", 90},    {"crashpad_handler.exe", 90}, {"UnityPlayer.dll", 12},
      {"GameAssembly.dll", 12}, {"UE4Game.dll", 14},        {"a/Engine/Binaries/x.dll", 16},
      {"g/Binaries/Win64/x.dll", 16}, {"a/Plugins/p.dll", 22}, {"Plugins/p.dll", 80},
      {"engine.dll", 40},       {"sub/engine.dll", 80},
  };
  // Lower numbers are analysed first. Being in a subfolder moves an executable back: Game.exe has
  // 0 and bin/Game.exe 10. The Plugins folder counts only below another folder: a/Plugins/p.dll
  // gets 22, while Plugins/p.dll gets the 80 of an ordinary nested DLL.
  for (const auto& c : cases) EXPECT_EQ(Analyzer::candidatePriority(std::string_view(c.path)), c.priority) << c.path;
}

TEST_F(Detection, WalkCollectsExecutablesBestFirstAndSkipsHiddenEntries) {
  put("Tools/CrashReporter.exe", "x");
  put("Game.exe", "x");
  put("engine.dll", "x");
  put("Launcher.exe", "x");
  put("notes.txt", "x");
  put(".hidden/Secret.exe", "x");
  // A file without an extension is taken when it lies in Binaries/Win64 and begins with "MZ". The
  // next two files each miss one of these conditions.
  put("Mod/Binaries/Win64/vendorimage", "MZ...");
  put("Other/vendorimage", "MZ...");
  put("Mod/Binaries/Win64/notanimage", "ZZ...");
  fs::create_directories(root / "Dir.exe");  // a folder is no file
  // The order follows the priorities: 0 for Game.exe, 16 for the Binaries folder, 18 for the
  // launcher, 40 for a top-level DLL and 90 for the crash reporter.
  EXPECT_EQ(relatives(Analyzer::candidateFiles(root)),
            (std::vector<std::string>{"Game.exe", "Mod/Binaries/Win64/vendorimage", "Launcher.exe", "engine.dll",
                                      "Tools/CrashReporter.exe"}));
}

// The walk follows no link: a linked folder is not entered and a linked executable is
// not collected, at the top and further down, while a component behind a link is still
// shown to the inspector (as the link it is).
TEST_F(Detection, WalkFollowsNoLinks) {
  put("Game.exe", "x");
  put("real/Inner.exe", "x");
  put("real/EasyAntiCheat.sys", "x");
  // If this link were followed, Inner.exe and the component beside it would turn up a second time
  // under linked/.
  fs::create_directory_symlink(root / "real", root / "linked");
  fs::create_symlink(root / "Game.exe", root / "Alias.exe");
  fs::create_symlink(root / "real/Inner.exe", root / "real/Alias.dll");
  fs::create_symlink(root / "real/EasyAntiCheat.sys", root / "real/EasyAntiCheat_x64.dll");
  std::vector<std::pair<std::string, bool>> inspected;
  // The first function filters by file name, and the second receives the entries that pass.
  // Attributes can be absent, so the pair records true just for a known regular file.
  const Analyzer::EntryInspector inspector{
      [](std::string_view name) { return name.starts_with("EasyAntiCheat"); },
      [&](const fs::path& entry, const std::optional<Analyzer::EntryAttributes>& attributes) {
        inspected.emplace_back(Analyzer::relativePath(root, entry), attributes && attributes->isRegularFile == true);
      }};
  EXPECT_EQ(relatives(Analyzer::candidateFiles(root, inspector, {})),
            (std::vector<std::string>{"Game.exe", "real/Inner.exe"}));
  // The order in which a directory lists its entries is unspecified, so the pairs are sorted
  // before they are compared.
  std::sort(inspected.begin(), inspected.end());
  EXPECT_EQ(inspected, (std::vector<std::pair<std::string, bool>>{{"real/EasyAntiCheat.sys", true},
                                                                   {"real/EasyAntiCheat_x64.dll", false}}));
}

TEST_F(Detection, WalkStopsAt240AndAnalysesTheBest80UnlessEveryEntryIsInspected) {
  // 300 libraries in one subfolder exceed the walk's bound of 240 by themselves, so the walk can
  // end before it reaches deep/zz.
  for (int i = 0; i < 300; ++i) put("deep/lib" + std::to_string(i) + ".dll", "x");
  put("Main.exe", "x");
  put("deep/zz/EasyAntiCheat.sys", "x");
  const auto files = Analyzer::candidateFiles(root);
  ASSERT_EQ(files.size(), 80u);
  EXPECT_EQ(Analyzer::relativePath(root, files.front()), "Main.exe");  // the top-level pass came first

  std::vector<std::string> inspected;
  int errors = 0;
  // The file holds the single byte "x", hence the size of 1. The check also shows that a regular
  // file arrives with its attributes filled in.
  const Analyzer::EntryInspector inspector{
      [](std::string_view name) { return name.starts_with("EasyAntiCheat"); },
      [&](const fs::path& entry, const std::optional<Analyzer::EntryAttributes>& attributes) {
        inspected.push_back(Analyzer::relativePath(root, entry));
        EXPECT_TRUE(attributes && attributes->isRegularFile == true && attributes->fileSize == 1);
      }};
  // With an inspector the walk goes on to the end of the tree, so the component in deep/zz is
  // reported, yet the candidates are still cut to 80.
  EXPECT_EQ(Analyzer::candidateFiles(root, inspector, [&] { ++errors; }).size(), 80u);
  EXPECT_EQ(inspected, std::vector<std::string>{"deep/zz/EasyAntiCheat.sys"});
  EXPECT_EQ(errors, 0);
  // A folder that cannot be listed calls the error function once. Without that call the empty
  // result would look like an empty folder.
  Analyzer::candidateFiles(temp / "missing", inspector, [&] { ++errors; });
  EXPECT_EQ(errors, 1);
}

TEST_F(Detection, ImportEvidenceLinesAndDecisions) {
  // The import is spelt D3D11.dll here and the evidence shows d3d11.dll: library names are folded
  // to lower case. KERNEL32.dll is no graphics library and leaves no line.
  put("Game.exe", image({{"KERNEL32.dll", {"ExitProcess"}}, {"D3D11.dll", {"D3D11CreateDevice"}}},
                        {{"d3d11.dll", {"D3D11CreateDevice"}}}));
  put("a/Plugins/overlay.dll", image({{"opengl32.dll", {"glGetString"}}}));
  const auto result = analyse();
  // The plugin's OpenGL import does not count, because the executable's own Direct3D evidence is
  // weighed first.
  EXPECT_EQ(result.api, GraphicsAPIKind::d3d10Or11);
  EXPECT_EQ(result.evidence, (std::vector<std::string>{"Game.exe PE delay import references d3d11.dll",
                                                       "Game.exe PE import references d3d11.dll",
                                                       "a/Plugins/overlay.dll PE import references opengl32.dll"}));
  EXPECT_EQ(result.executableNames, std::vector<std::string>{"Game.exe"});
  EXPECT_EQ(result.executableRelativePaths, std::vector<std::string>{"Game.exe"});
  EXPECT_EQ(result.peParsedFileCount, 2);
  EXPECT_EQ(result.fallbackScannedFileCount, 0);
  EXPECT_EQ(result.scannedAt, kDetectionNow);
}

TEST(DetectionRules, APIDecisionOverEvidenceLines) {
  const struct {
    const char* name;
    std::vector<std::string> evidence;
    GraphicsAPIKind expected;
  } cases[] = {
      {"nothing", {}, GraphicsAPIKind::unknown},
      {"main exe before plugin",
       {"Game.exe PE import references d3d11.dll", "x/Plugins/gl.dll PE import references opengl32.dll"},
       GraphicsAPIKind::d3d10Or11},
      {"64-bit Unity player with OpenGL only stops the search",
       {"UnityPlayer.dll PE import references opengl32.dll", "x/Plugins/p.dll PE import references d3d11.dll"},
       GraphicsAPIKind::unknown},
      {"OpenGL of a Direct3D delay-loader is dropped",
       {"engine.dll PE delay import references d3d11.dll", "engine.dll PE import references opengl32.dll"},
       GraphicsAPIKind::d3d10Or11},
      {"not for the Unity player",
       {"UnityPlayer.dll PE delay import references d3d11.dll", "UnityPlayer.dll PE import references opengl32.dll"},
       GraphicsAPIKind::unknown},
      {"normal imports first within a group",
       {"Game.exe PE delay import references d3d12.dll", "Game.exe PE import references d3d9.dll"},
       GraphicsAPIKind::d3d9},
      {"D3D12on7 is D3D12 evidence",
       {"Game.exe PE import references d3d11.dll", "Game.exe ships D3D12on7 (12on7/d3d12.dll)"},
       GraphicsAPIKind::d3d12},
      {"device-function line", {"Game.exe PE import references d3d10.dll [D3D10CreateDevice]"}, GraphicsAPIKind::d3d10Or11},
      {"Vulkan over OpenGL", {"Game.exe PE import references opengl32.dll", "Game.exe PE import references vulkan-1.dll"},
       GraphicsAPIKind::vulkan},
      {"line without a path", {"No graphics DLL imports detected"}, GraphicsAPIKind::unknown},
      {"fallback lines", {"Game.exe binary fallback references d3d8.dll"}, GraphicsAPIKind::d3d9},
  };
  // The decision uses the text of the lines alone, with no file behind them. A line's path, taken
  // from its start, gives its priority group, so the executable is judged before a plugin, and
  // within a group normal imports come before delayed ones. The wording of the lines is therefore
  // part of the contract between collecting evidence and judging it.
  for (const auto& c : cases) EXPECT_EQ(Analyzer::apiKind(c.evidence), c.expected) << c.name;
  // The path ends at the wording of the evidence and not at the first blank, so names with blanks
  // survive whole.
  EXPECT_EQ(Analyzer::evidencePath("a b.exe PE delay import references d3d11.dll"), "a b.exe");
  EXPECT_FALSE(Analyzer::evidencePath("No graphics DLL imports detected"));
}

TEST_F(Detection, UnityPlayerRules) {
  put("Game.exe", image({{"KERNEL32.dll", {"ExitProcess"}}}));
  // A 64-bit player never gets a dynamic-load line, even naming d3d11.dll.
  auto player64 = image({{"OPENGL32.dll", {"glGetString"}}});
  // The text goes behind the finished image, where no import table refers to it, so it can be
  // found by a byte search but not as an import. The string has a name because both iterators must
  // come from the same object.
  const std::string name = "d3d11.dll";
  player64.insert(player64.end(), name.begin(), name.end());
  put("UnityPlayer.dll", player64);
  put("x/Plugins/p.dll", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
  auto result = analyse();
  // The player's OpenGL import ends the search without an answer, although a plugin imports
  // d3d11.dll.
  EXPECT_EQ(result.api, GraphicsAPIKind::unknown);
  EXPECT_EQ(std::count_if(result.evidence.begin(), result.evidence.end(),
                          [](const auto& l) { return l.find("dynamic load") != std::string::npos; }),
            0);

  // The same imports in a 32-bit image. The appended name is in upper case to show that the byte
  // search folds case, and the file replaces the 64-bit player.
  auto player32 = image({{"OPENGL32.dll", {"glGetString"}}}, {}, false);
  const std::string upper = "D3D11.DLL";
  player32.insert(player32.end(), upper.begin(), upper.end());
  put("UnityPlayer.dll", player32);
  result = analyse();
  EXPECT_NE(std::find(result.evidence.begin(), result.evidence.end(), "UnityPlayer.dll dynamic load references d3d11.dll"),
            result.evidence.end());
  // The dynamic-load line now outweighs the player's OpenGL import.
  EXPECT_EQ(result.api, GraphicsAPIKind::d3d10Or11);
}

TEST_F(Detection, D3D12on7AndInstallerBundles) {
  put("Game.exe", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
  // An image without imports adds no evidence of its own, so the result rests on the folder and
  // file name.
  put("12on7/d3d12.dll", image({}));
  // A WiX Burn bundle: counted, not analysed, not an executable.
  SyntheticPE burn;
  // A PE section name has eight bytes, and ".wixburn" fills them exactly, with no terminating
  // zero.
  burn.sectionName = {'.', 'w', 'i', 'x', 'b', 'u', 'r', 'n'};
  std::vector<std::uint8_t> header(64, 0);
  const std::uint32_t magic = 0x00F14300;
  // The section's data begins with the four-byte magic, followed by the version, 2. The remaining
  // bytes of the 64 stay zero.
  std::memcpy(header.data(), &magic, 4);
  header[4] = 2;
  burn.put(header.data(), header.size());
  put("vcredist_setup.exe", burn.build());
  const auto files = Analyzer::candidateFiles(root);
  const auto result = Analyzer::analysis(files, root, kDetectionNow);
  EXPECT_EQ(result.api, GraphicsAPIKind::d3d12);
  EXPECT_NE(std::find(result.evidence.begin(), result.evidence.end(), "Game.exe ships D3D12on7 (12on7/d3d12.dll)"),
            result.evidence.end());
  // The bundle stays in the count of scanned files, although it is left out of the executables
  // below.
  EXPECT_EQ(result.scannedFileCount, static_cast<std::int64_t>(files.size()));
  // Checked first, because if the bundle were not recognised, the next comparison would fail for a
  // less obvious reason.
  ASSERT_TRUE(PEImportAnalyzer::isBurnInstaller(root / "vcredist_setup.exe"));
  EXPECT_EQ(result.executableNames, std::vector<std::string>{"Game.exe"});
}

TEST_F(Detection, D3D12on7FolderAndDLLAreFoundWhateverTheirLetterCase) {
  // Windows opens 12on7\d3d12.dll however the game spelt it on disk.
  for (const std::string shipped : {"12on7/D3D12.dll", "12ON7/d3d12.dll", "12On7/D3d12.DLL"}) {
    // Starting afresh matters on a file system that ignores case: the old folder would otherwise
    // keep its first spelling and the case would test nothing new.
    fs::remove_all(root);
    put("Game.exe", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
    put(shipped, image({}));
    const auto result = analyse();
    EXPECT_EQ(result.api, GraphicsAPIKind::d3d12) << shipped;
    // The line has one fixed spelling whatever is on disk, so a search for the text finds it in
    // all three cases.
    EXPECT_NE(std::find(result.evidence.begin(), result.evidence.end(), "Game.exe ships D3D12on7 (12on7/d3d12.dll)"),
              result.evidence.end())
        << shipped;
  }
  fs::remove_all(root);
  put("Game.exe", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
  put("12on7/d3d12.dll.txt", "not the library");
  EXPECT_EQ(analyse().api, GraphicsAPIKind::d3d10Or11) << "only that file counts";
}

TEST_F(Detection, Direct3D10Only) {
  const struct {
    const char* name;
    std::function<void(Detection&)> build;
    bool expected;
  } cases[] = {
      {"device import in the executable",
       [](Detection& d) { d.put("Game.exe", image({{"d3d10.dll", {"D3D10CreateDevice"}}})); }, true},
      {"delayed device import",
       [](Detection& d) { d.put("Game.exe", image({}, {{"d3d10.dll", {"D3D10CreateDevice"}}})); }, false},
      {"another graphics library",
       [](Detection& d) {
         // The executable alone would qualify, as in the first case. The Direct3D 11 import in the
         // second file rules that out.
         d.put("Game.exe", image({{"d3d10.dll", {"D3D10CreateDevice"}}}));
         d.put("UnityPlayer.dll", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
       },
       false},
      {"device library beside the executable",
       [](Detection& d) {
         // The executable has no graphics import itself. It imports UnityPlayer.dll, which lies
         // beside it and imports the device function, and that counts as well.
         d.put("Game.exe", image({{"UnityPlayer.dll", {"UnityMain"}}}));
         d.put("UnityPlayer.dll", image({{"d3d10_1.dll", {"D3D10CreateDeviceAndSwapChain1"}}}));
       },
       true},
      {"device library in a subfolder",
       [](Detection& d) {
         // The same pair, but the library is in bin and not beside the executable, so it does not
         // count as the one the executable loads.
         d.put("Game.exe", image({{"UnityPlayer.dll", {"UnityMain"}}}));
         d.put("bin/UnityPlayer.dll", image({{"d3d10_1.dll", {"D3D10CreateDeviceAndSwapChain1"}}}));
       },
       false},
      {"no rendering module library",
       [](Detection& d) {
         // Laid out like the accepted case, but engine.dll is not a name that counts as a
         // rendering module.
         d.put("Game.exe", image({{"engine.dll", {"Run"}}}));
         d.put("engine.dll", image({{"d3d10.dll", {"D3D10CreateDevice"}}}));
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    c.build(*this);
    const auto result = analyse();
    EXPECT_EQ(result.isD3D10Only, c.expected) << c.name;
    // The API is the same in all the cases. It covers Direct3D 10 and 11 together, so the flag is
    // what tells them apart.
    EXPECT_EQ(result.api, GraphicsAPIKind::d3d10Or11) << c.name;
  }
  fs::remove_all(root);
  put("Game.exe", image({{"d3d10.dll", {"D3D10CreateDevice", "Other"}}}));
  // The device function gets a line of its own with its name in brackets. The import called
  // "Other" is not mentioned.
  EXPECT_EQ(analyse().evidence, (std::vector<std::string>{"Game.exe PE import references d3d10.dll",
                                                          "Game.exe PE import references d3d10.dll [D3D10CreateDevice]"}));
  // With 80 candidates the test does not run.
  for (int i = 0; i < 80; ++i) put("more/x" + std::to_string(i) + ".dll", "x");
  // Game.exe and the 80 libraries fill the 80 places, so the flag is false although the executable
  // alone would set it.
  EXPECT_EQ(analyse().isD3D10Only, false);
}

TEST_F(Detection, ByteFallbackFoldsCaseAndRestartsWithoutBacktracking) {
  // The length, 13, is two bytes, the nine of the name and two more. It is passed explicitly, so
  // the literal's closing zero is not searched.
  EXPECT_TRUE(Analyzer::dataContainsASCII("d3d11.dll", std::span(reinterpret_cast<const std::uint8_t*>("xxD3D11.DLLxx"), 13)));
  // After "d3d" the search wants "1" and meets "3", so it starts over from that byte and does not
  // go back to the "d" before it. The name that begins at the third byte is thus missed.
  EXPECT_FALSE(Analyzer::dataContainsASCII("d3d11.dll", std::span(reinterpret_cast<const std::uint8_t*>("d3d3d11.dll"), 11)));
  // The second "d" breaks the first match but is tried again as a first letter, so this name is
  // found.
  EXPECT_TRUE(Analyzer::dataContainsASCII("d3d11.dll", std::span(reinterpret_cast<const std::uint8_t*>("dd3d11.dll"), 10)));
  put("Game.exe", "not a PE image, but it names VULKAN-1.DLL and d3d3d11.dll");
  put("empty.dll", "");
  const auto result = analyse();
  // The text also names d3d3d11.dll, which the restart rule misses, so Vulkan is the one line
  // left.
  EXPECT_EQ(result.evidence, std::vector<std::string>{"Game.exe binary fallback references vulkan-1.dll"});
  EXPECT_EQ(result.api, GraphicsAPIKind::vulkan);
  EXPECT_EQ(result.peParsedFileCount, 0);
  // The empty file is not counted as scanned, so the count is 1 and not 2.
  EXPECT_EQ(result.fallbackScannedFileCount, 1);
  EXPECT_EQ(result.isD3D10Only, false);
}

TEST_F(Detection, D3D9ImporterNamingD3D11) {
  auto bytes = image({{"d3d9.dll", {"Direct3DCreate9"}}});
  // The loop over a one-element list gives the string a name, so that begin and end come from the
  // same object.
  for (const std::string text : {"D3D11.dll"}) bytes.insert(bytes.end(), text.begin(), text.end());
  put("Game.exe", bytes);
  auto result = analyse();
  ASSERT_EQ(result.api, GraphicsAPIKind::d3d9);
  // D3D11.dll alone is not enough. DXGI.dll has to be named as well, which the next step adds.
  EXPECT_FALSE(Analyzer::d3d9ImporterNamesD3D11(result, root));
  for (const std::string text : {"DXGI.dll"}) bytes.insert(bytes.end(), text.begin(), text.end());
  // The file changes while the earlier result is reused, so the check has to read the executable
  // again and not rely on the stored evidence.
  put("Game.exe", bytes);
  EXPECT_TRUE(Analyzer::d3d9ImporterNamesD3D11(result, root));
  // The file still names both libraries. The changed API alone turns the answer to false, so the
  // check is limited to Direct3D 9 results.
  result.api = GraphicsAPIKind::d3d10Or11;
  EXPECT_FALSE(Analyzer::d3d9ImporterNamesD3D11(result, root));
}

TEST_F(Detection, WebView2LoaderBesideAnExecutable) {
  put("Game.exe", image({{"d3d11.dll", {"D3D11CreateDevice"}}}));
  put("WebView2Loader.dll", image({}));
  const auto result = analyse();
  ASSERT_TRUE(result.webView2Host);
  // The evidence comes out of the ordinary analysis, with no separate call, and the host is named
  // relative to the install folder.
  EXPECT_EQ(result.webView2Host->marker, kelmar::webview2::WebView2HostEvidence::Marker::loader);
  EXPECT_EQ(result.webView2Host->hostExecutable, "Game.exe");
  EXPECT_TRUE(result.webView2Host->hostIsX64);
}

// Host ranking over the given files: one install folder per case, the files in the
// order given, the libraries placed beside them.
TEST_F(Detection, WebView2HostRankingAndMarkers) {
  using Marker = kelmar::webview2::WebView2HostEvidence::Marker;
  const struct {
    const char* name;
    // The order matters where no library is found: the first executable given becomes the host, so
    // Launcher.exe wins over Game.exe.
    std::vector<std::string> given;       // relative paths, in the order given
    std::vector<std::string> libraries;   // relative paths of WebView2 libraries
    std::optional<Marker> marker;
    std::optional<std::string> host;      // absent: no evidence at all
  } cases[] = {
      {"extension manager beside the first", {"bin/Game.EXE", "Tool.exe"}, {"bin/WV2ExtManager.dll"},
       Marker::extensionManager, "bin/Game.EXE"},
      {"extension manager outranks a shallower loader", {"Game.exe", "a/b/Helper.exe"},
       {"WebView2Loader.dll", "a/b/WV2ExtManager.dll"}, Marker::extensionManager, "a/b/Helper.exe"},
      {"extension manager wins over a loader in the same folder", {"Game.exe"},
       {"WebView2Loader.dll", "WV2ExtManager.dll"}, Marker::extensionManager, "Game.exe"},
      {"same marker: the shorter folder wins", {"deep/er/One.exe", "x/Two.exe"},
       {"deep/er/WebView2Loader.dll", "x/WebView2Loader.dll"}, Marker::loader, "x/Two.exe"},
      {"same marker and length: the smaller path wins", {"b/One.exe", "a/Two.exe"},
       {"b/WebView2Loader.dll", "a/WebView2Loader.dll"}, Marker::loader, "a/Two.exe"},
      {"no library: the first executable, no marker", {"Launcher.exe", "Game.exe"}, {}, std::nullopt,
       "Launcher.exe"},
      {"only .exe files host", {"tools/run.sh", "data.bin", "Game.exe"}, {"tools/WV2ExtManager.dll"}, std::nullopt,
       "Game.exe"},
      {"only libraries given", {"engine.dll"}, {"WV2ExtManager.dll"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Files left from one case would count as libraries beside the next case's hosts.
    fs::remove_all(root);
    std::vector<fs::path> given;
    for (const auto& relative : c.given) {
      put(relative, image({}));
      given.push_back(root / relative);
    }
    // The libraries are put on disk but not added to the given files, so detection has to look for
    // them beside each host itself.
    for (const auto& relative : c.libraries) put(relative, image({}));
    const auto evidence = Analyzer::detectWebView2Host(given, root);
    // The presence of evidence is compared first. In the last case both sides are empty and there
    // is nothing to read, hence the continue below.
    ASSERT_EQ(evidence.has_value(), c.host.has_value()) << c.name;
    if (!evidence) continue;
    // The marker is compared before the folder: with a loader beside Game.exe and an extension
    // manager in a/b, the deeper Helper.exe is the host. Folder length and then the path itself
    // decide between equal markers, so x beats deep/er and a beats b.
    EXPECT_EQ(evidence->marker, c.marker) << c.name;
    EXPECT_EQ(evidence->hostExecutable, *c.host) << c.name;
    EXPECT_TRUE(evidence->hostIsX64) << c.name;
  }
}

TEST_F(Detection, WebView2PackageModesAndHostMachine) {
  // Short valid JSON that the size cases pad with blanks. Blanks after the object are allowed, so
  // the length is all that differs between 1,048,576 bytes, which are read, and 1,048,577, which
  // are not.
  const std::string body = R"({"settings":{"distribution-mode":"EverGreen","hosting-mode":"Windowed"}})";
  const struct {
    const char* name;
    std::optional<std::string> packageJSON;
    std::optional<std::string> distribution;
    std::optional<std::string> hosting;
  } cases[] = {
      {"modes lower-cased", body, "evergreen", "windowed"},
      {"a number is no mode", R"({"settings":{"distribution-mode":"fixed","hosting-mode":2}})", "fixed", std::nullopt},
      {"exactly 1 MiB is read", body + std::string(1'048'576 - body.size(), ' '), "evergreen", "windowed"},
      {"one byte more is not", body + std::string(1'048'577 - body.size(), ' '), std::nullopt, std::nullopt},
      {"settings not an object", R"({"settings":"evergreen"})", std::nullopt, std::nullopt},
      {"malformed", "{", std::nullopt, std::nullopt},
      {"no file", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    put("bin/Host.exe", image({}));
    put("bin/WV2ExtManager.dll", image({}));
    if (c.packageJSON) put("bin/package.json", *c.packageJSON);
    const auto evidence = Analyzer::detectWebView2Host({root / "bin/Host.exe"}, root);
    // An unreadable or oversized package file costs just the modes. The host itself is still
    // reported.
    ASSERT_TRUE(evidence) << c.name;
    // The modes are judged one by one: in the second case the number leaves the hosting mode empty
    // while "fixed" is kept.
    EXPECT_EQ(evidence->distributionMode, c.distribution) << c.name;
    EXPECT_EQ(evidence->hostingMode, c.hosting) << c.name;
  }
  // A 32-bit host, and one that is no PE image, are not x86-64; a host outside the
  // install folder is named by its file name.
  put("bin/Host.exe", image({}, {}, false));
  EXPECT_FALSE(Analyzer::detectWebView2Host({root / "bin/Host.exe"}, root)->hostIsX64);
  put("bin/Host.exe", "not an image");
  EXPECT_FALSE(Analyzer::detectWebView2Host({root / "bin/Host.exe"}, root)->hostIsX64);
  // The path climbs out of root, so the file lands in the temporary folder beside it. There is no
  // path below root to report, which is why the bare file name is expected.
  put("../Outside/Other.exe", image({}));
  EXPECT_EQ(Analyzer::detectWebView2Host({temp / "Outside/Other.exe"}, root)->hostExecutable, "Other.exe");
}

}  // namespace
