// The text rules of engine logs: declarations of Unity and Unreal, install roots named by
// path lines, the DXVK banner, Unicode line breaks and lenient, bounded reading.
#include <gtest/gtest.h>

#include "library/EngineGraphicsDeclarations.h"
#include "library/LogText.h"
#include "library/SteamGameBackendObserver.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Declarations = EngineGraphicsDeclarations;
namespace Observer = SteamGameBackendObserver;
using API = ObservedGraphicsAPI;
using Kind = EngineGraphicsDeclaration::Kind;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Empty lines are dropped, so the three breaks at the end add nothing, and "\r\n" counts as one
// break. The letters after the byte escapes are g, h and i because a hex escape swallows any hex
// digit that follows: an "a" there would change the byte.
TEST(EngineLogText, LinesBreakAtEveryUnicodeLineEnd) {
  const std::string text = "a\r\nb\rc\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\r\n";
  const auto lines = LogText::lines(text);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
}

// The banner has to begin its line, after optional blanks and an optional "info:", in any letter
// case. It needs a blank after the colon and a version with a dot. "1.10.3-async" passes because
// the hyphen ends the number, while "2.7x" runs on into a letter.
TEST(EngineLogText, DXVKBanner) {
  const struct {
    const char* line;
    ObservedGraphicsBackend expected;
  } cases[] = {
      {"info:  DXVK: 2.7.1", ObservedGraphicsBackend::dxvk},
      {"   DXVK: 1.10.3-async", ObservedGraphicsBackend::dxvk},
      {"\tinfo: DXVK: v2.3", ObservedGraphicsBackend::dxvk},
      {"dxvk: V2.0", ObservedGraphicsBackend::dxvk},
      {"DXVK:2.7.1", ObservedGraphicsBackend::unknown},
      {"Using DXVK 2.7", ObservedGraphicsBackend::unknown},
      {"DXVK: 2", ObservedGraphicsBackend::unknown},
      {"DXVK: 2.7x", ObservedGraphicsBackend::unknown},
  };
  for (const auto& c : cases) {
    // Other lines stand before and after the banner, so it is found by line and not by its place
    // in the text.
    EXPECT_EQ(Observer::backendFingerprint(std::string("noise\r\n") + c.line + "\r\nmore"), c.expected) << c.line;
  }
  // A banner after a Unicode line separator is still a line of its own.
  EXPECT_EQ(Observer::backendFingerprint("x\xE2\x80\xA8info: DXVK: 2.1"), ObservedGraphicsBackend::dxvk);
}

// "Forcing GfxDevice" gives a requested API and "Version:" a reported one, in the order of the
// text and with repeats kept: OpenGLCore and OpenGLES yield two equal entries. The engine version
// line and the bare "Direct3D:" yield none, and the colon after "dx11" is a word boundary.
TEST(EngineLogText, UnityDeclarations) {
  const auto declarations = Declarations::unity(
      "Initialize engine version: 2021.3\r\n"
      "Forcing GfxDevice: Direct3D 12\r\n"
      "Direct3D:\r\n"
      "    Version:  Direct3D 11.0 [level 11.1]\r\n"
      "    Version: Vulkan 1.3\n"
      "Version: OpenGLCore 4.5\n"
      "Version: OpenGLES 3\n"
      "Version: Metal\n"
      "Version: Direct3D11x\n"  // not a word boundary
      "forcing gfxdevice: dx11:\n");
  EXPECT_EQ(declarations, (std::vector<EngineGraphicsDeclaration>{{API::direct3D12, Kind::requestedAPI},
                                                                  {API::direct3D11, Kind::reportedAPI},
                                                                  {API::vulkan, Kind::reportedAPI},
                                                                  {API::openGL, Kind::reportedAPI},
                                                                  {API::openGL, Kind::reportedAPI},
                                                                  {API::metal, Kind::reportedAPI},
                                                                  {API::direct3D11, Kind::requestedAPI}}));
}

TEST(EngineLogText, UnrealDeclarationsAndTheD3D11Override) {
  // The default RHI line says what was asked for, while a line logged by the D3D12 RHI itself
  // counts as a report, so this text yields both kinds.
  const std::string probing =
      "[2024.01.01-10.00.00:000][  0]LogRHI: Using Default RHI: D3D12\n"
      "[2024.01.01-10.00.00:000][  0]LogD3D12RHI: Aftermath initialized\n";
  EXPECT_EQ(Declarations::unreal(probing), (std::vector<EngineGraphicsDeclaration>{
                                               {API::direct3D12, Kind::requestedAPI}, {API::direct3D12, Kind::reportedAPI}}));
  EXPECT_EQ(Declarations::preferred(Declarations::unreal(probing)),
            (EngineGraphicsDeclaration{API::direct3D12, Kind::reportedAPI}));
  // Once the D3D11 RHI logs a line, the D3D12 report from the probing is gone from the result and
  // D3D11 takes its place. The earlier request for D3D12 stays.
  const std::string fellBack = probing + "[2024.01.01-10.00.01:000][  0]LogD3D11RHI: Chosen D3D11 Adapter: 0\n"
                                         "LogRHI: Using Highest Feature Level of D3D11: SM5\n";
  EXPECT_EQ(Declarations::unreal(fellBack),
            (std::vector<EngineGraphicsDeclaration>{{API::direct3D12, Kind::requestedAPI},
                                                    {API::direct3D11, Kind::reportedAPI},
                                                    {API::direct3D11, Kind::requestedAPI}}));
  // The two requests disagree, but they are not consulted because there is a report.
  EXPECT_EQ(Declarations::preferred(Declarations::unreal(fellBack)),
            (EngineGraphicsDeclaration{API::direct3D11, Kind::reportedAPI}));
  // Neither the timestamp prefix nor a final line break is needed.
  EXPECT_EQ(Declarations::unreal("LogRHI: Using Forced RHI: Vulkan"),
            (std::vector<EngineGraphicsDeclaration>{{API::vulkan, Kind::requestedAPI}}));
}

TEST(EngineLogText, PreferredDeclaration) {
  using D = EngineGraphicsDeclaration;
  EXPECT_FALSE(Declarations::preferred({}));
  // Repeats of one API do not disagree, so they still give an answer.
  EXPECT_EQ(Declarations::preferred({{API::vulkan, Kind::requestedAPI}, {API::vulkan, Kind::requestedAPI}}),
            (D{API::vulkan, Kind::requestedAPI}));
  // Reported ones win over requested ones; disagreeing ones give nothing.
  EXPECT_EQ(Declarations::preferred({{API::direct3D12, Kind::requestedAPI}, {API::direct3D11, Kind::reportedAPI}}),
            (D{API::direct3D11, Kind::reportedAPI}));
  EXPECT_FALSE(Declarations::preferred({{API::direct3D12, Kind::reportedAPI}, {API::direct3D11, Kind::reportedAPI}}));
  EXPECT_FALSE(Declarations::preferred({{API::direct3D12, Kind::requestedAPI}, {API::openGL, Kind::requestedAPI}}));
}

TEST(EngineLogText, CanonicalPathsAndInstallRoots) {
  const struct {
    const char* path;
    std::optional<std::string> canonical;
    std::optional<std::string> root;
  } cases[] = {
      {R"(C:\Program Files (x86)\Steam\steamapps\common\Some Game\Game.exe)",
       "c:/program files (x86)/steam/steamapps/common/some game/game.exe",
       "c:/program files (x86)/steam/steamapps/common/some game/"},
      {"/home/u/bottles/steam/drive_c/Steam/steamapps/common/G/x", "c:/steam/steamapps/common/g/x",
       "c:/steam/steamapps/common/g/"},
      {"Z:/srv/steamapps/common/G/", "/srv/steamapps/common/g/", "/srv/steamapps/common/g/"},
      {"D:/Lib/steamapps/common/G", "d:/lib/steamapps/common/g", std::nullopt},  // no slash after the folder
      {"D:/Lib/steamapps/common/../G/", std::nullopt, std::nullopt},
      {"D:/Lib/./steamapps/common/G/", std::nullopt, std::nullopt},
      {"relative/steamapps/common/G/", std::nullopt, std::nullopt},
      {"c:/games/g/", "c:/games/g/", std::nullopt},
  };
  // The canonical form is lower case with forward slashes. A path through drive_c becomes c:, and
  // Z: is dropped because it stands for the host's root. Paths with "." or ".." parts and relative
  // ones are refused, not resolved. A root also needs steamapps/common, a folder and the slash
  // after it: "D:/Lib/steamapps/common/G" has a canonical form but no root.
  for (const auto& c : cases) {
    EXPECT_EQ(Declarations::canonicalPath(c.path), c.canonical) << c.path;
    EXPECT_EQ(Declarations::installationRoot(c.path), c.root) << c.path;
  }
}

TEST(EngineLogText, InstallRootsNamedByPathLines) {
  const std::string unity =
      "Mono path[0] = 'C:/Program Files (x86)/Steam/steamapps/common/Some Game/Some Game_Data/Managed'\r\n"
      "[Subsystems] Discovering subsystems at path C:/Program Files (x86)/Steam/steamapps/common/Some "
      "Game/Some Game_Data/UnitySubsystems\r\n"
      "  Mono path[0] = 'C:/elsewhere/steamapps/common/Other/'\r\n";  // indented: not a path line
  // Both path lines lead to the same root and the set merges them. That single root is what lets
  // the next check name a folder.
  EXPECT_EQ(Declarations::unityInstallationRoots(unity),
            (std::set<std::string>{"c:/program files (x86)/steam/steamapps/common/some game/"}));
  EXPECT_EQ(Observer::unityInstallDirName(unity), "some game");
  // A second root, for the folder Two, makes the log ambiguous, so no name is given. A log without
  // path lines gives none either.
  EXPECT_FALSE(Observer::unityInstallDirName(unity + "Loading player data from D:/L/steamapps/common/Two/data.unity3d\n"));
  EXPECT_FALSE(Observer::unityInstallDirName("Version: Direct3D 11.0\n"));

  const std::string unreal =
      "[2024.01.01-10.00.00:000][  0]LogInit: Base Directory: C:/Program Files (x86)/Steam/steamapps/common/"
      "Shooter/Shooter/Binaries/Win64/  \r\n"
      "LogInit: Base Directory: Z:/mnt/games/steamapps/common/Shooter/Shooter/Binaries/Win64/\n";
  // The root ends after the game's folder, so the blanks behind the first path do not reach it.
  // The Z: path comes back as a host path, and the two different roots are both kept.
  EXPECT_EQ(Declarations::unrealInstallationRoots(unreal),
            (std::set<std::string>{"c:/program files (x86)/steam/steamapps/common/shooter/",
                                   "/mnt/games/steamapps/common/shooter/"}));
}

TEST(EngineLogText, ReadLogIsLenientAndReadsOnlyTheHead) {
  TempDir temp;
  writeFile(temp / "bad.log", std::string("Version: Direct3D 11.0\r\nname \xFF\xFE end\r\n"));
  const auto text = Observer::readLog(temp / "bad.log");
  ASSERT_TRUE(text);
  // 0xFF and 0xFE can never occur in UTF-8. Each becomes one U+FFFD, written EF BF BD, and the
  // rest of the log stays readable.
  EXPECT_NE(text->find("name \xEF\xBF\xBD\xEF\xBF\xBD end"), std::string::npos);
  EXPECT_EQ(Declarations::unity(*text), (std::vector<EngineGraphicsDeclaration>{{API::direct3D11, Kind::reportedAPI}}));
  EXPECT_FALSE(Observer::readLog(temp / "missing.log"));

  // A log past the bound keeps its head up to the last whole line; the tail is never read.
  std::string big = "Forcing GfxDevice: Vulkan\n";
  // A filler line is 1001 bytes with its line break and holds no declaration. The loop runs at
  // least 4096 bytes past the limit, so the last declaration lies wholly beyond what may be read.
  const std::string filler(1000, 'x');
  while (big.size() < Observer::kLogReadLimit + 4096) big += filler + "\n";
  big += "Forcing GfxDevice: Direct3D 12\n";
  writeFile(temp / "Player.log", big);
  const auto head = Observer::readLog(temp / "Player.log");
  ASSERT_TRUE(head);
  // The cut rarely falls on a line end. Dropping the broken line keeps the head within the limit
  // and stops half a declaration from being parsed as a whole one.
  EXPECT_LE(head->size(), Observer::kLogReadLimit);
  EXPECT_TRUE(head->ends_with("\n"));
  // The first line alone is found. Had the tail been read, a request for Direct3D 12 would follow
  // it.
  EXPECT_EQ(Declarations::unity(*head), (std::vector<EngineGraphicsDeclaration>{{API::vulkan, Kind::requestedAPI}}));
}

}  // namespace
