// The graphics route table: which folders get a route and why the others do not, the
// registry text that imports it and the two hex forms that prove an import; and the
// lexical normaliser and Windows directories the table is built on.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "graphics/wiring/GraphicsRouteJSON.h"
#include "support/TestSupport.h"
#include "library/BottleDrives.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Routing = GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
using Routing::Rejection;
using Routing::Route;

// A bottle whose C: is /b/drive_c and whose Z: is the host root, with D: holding one
// Steam library.
std::vector<BottleDrives::Drive> testDrives() {
  // The last member lists a drive's Steam library roots. D: has such a list, so a path on that
  // volume maps to D: inside the library and falls through to Z: elsewhere; C: and Z: have none
  // and take what lies under their roots.
  return {{'C', "/b/drive_c", {}}, {'D', "/Volumes/Games", {"/Volumes/Games/SteamLibrary"}}, {'Z', "/", {}}};
}

// A ".." with nothing left to remove is dropped, so "/a/b/../../.." goes to /a, then to /, and
// stays there. Empty and relative input is read as if it began at the root, not at the working
// directory.
TEST(GraphicsRouteTablePaths, LexicalPathIsAlwaysAbsolute) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {".", "/"},       {"/..", "/"},         {"/a/./b/../c/", "/a/c"},
      {"a/b", "/a/b"},    {"/../x", "/x"},  {"//a///b//", "/a/b"}, {"/a/b/../../..", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BottleDrives::lexicalPath(in), out) << '"' << in << '"';
}

// A path under /b/drive_c lies under both C: and Z:, and the C: form is expected, so Z: serves as
// the fallback. The name with "=" gives no result even though Z: would also cover it: a registry
// entry joins directory and backend with an equals sign. A backslash in a Unix name would read as
// a separator and is refused likewise. Accented names come out composed whichever way they were
// written.
TEST(GraphicsRouteTablePaths, WindowsDirectoriesThroughTheDrives) {
  const auto drives = testDrives();
  const std::string composed = "/b/drive_c/Caf\xC3\xA9";      // é as one code point
  const std::string decomposed = "/b/drive_c/Cafe\xCC\x81";   // e and a combining acute
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/b/drive_c/Program Files (x86)/Steam/steamapps/common/Game",
       "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game"},
      {"/b/drive_c", "C:\\"},
      {"/", "Z:\\"},
      {"/Volumes/Games/SteamLibrary/steamapps/common/X", "D:\\SteamLibrary\\steamapps\\common\\X"},
      {"/Volumes/Games/Other/X", "Z:\\Volumes\\Games\\Other\\X"},  // outside every library
      {"/b/drive_c/x/../Games/./G/", "C:\\Games\\G"},
      {"b/drive_c/G", "C:\\G"},  // relative input is taken from the root
      {"/B/drive_c/G", "Z:\\B\\drive_c\\G"},  // letter case counts against a root
      {"/b/drive_c/a=b/G", std::nullopt},
      {"/b/drive_c/back\\slash", std::nullopt},
      {decomposed, "C:\\Caf\xC3\xA9"},
      {composed, "C:\\Caf\xC3\xA9"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(BottleDrives::windowsDirectory(path, drives), expected) << path;
  EXPECT_EQ(BottleDrives::windowsDirectory("/x", {}), std::nullopt);
  // A root written decomposed still holds a path written composed.
  const std::vector<BottleDrives::Drive> nfd = {{'C', "/b/Cafe\xCC\x81", {}}};
  EXPECT_EQ(BottleDrives::windowsDirectory("/b/Caf\xC3\xA9/G", nfd), "C:\\G");
}

// A bottle's dosdevices folder as Wine leaves it, with the odd entries it may also hold.
TEST(GraphicsRouteTablePaths, DrivesFromDosdevicesAndSteamsLibraryFile) {
  testing::TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path devices = bottle / "dosdevices";
  const fs::path volume = temp / "Volumes/Games";
  fs::create_directories(devices);
  fs::create_directories(bottle / "drive_c/Program Files (x86)/Steam/steamapps");
  fs::create_directories(volume / "Lib/steamapps/common/X");
  // The link text is relative to the dosdevices folder, so the expected C: root is
  // dosdevices/../drive_c reduced to the bottle's drive_c.
  fs::create_symlink("../drive_c", devices / "c:");
  fs::create_symlink("/", devices / "z:");
  fs::create_symlink(volume, devices / "d:");
  fs::create_symlink(temp / "gone", devices / "g:");  // dangling: only the link text is read
  // Wine names a raw device with two colons and a serial port by its DOS name. Neither is one
  // letter and one colon, so neither may appear as a drive.
  fs::create_symlink("/dev/null", devices / "c::");
  fs::create_symlink("/dev/ttyS0", devices / "com1");
  testing::writeFile(devices / "e:", "not a link");
  // Four backslashes in the C++ literal are two in the file, which Steam's text format reads as
  // one. Entry 1 is thus D:\Lib and leads through the d: link to the folder Lib on the volume.
  testing::writeFile(bottle / "drive_c/Program Files (x86)/Steam/steamapps/libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n\t\"0\"\t{ \"path\"\t\"C:\\\\Program Files (x86)\\\\Steam\" }\n"
                     "\t\"1\"\t{ \"path\"\t\"D:\\\\Lib\" }\n\t\"2\"\t{ \"path\"\t\"d:/lib/\" }\n"
                     "\t\"3\"\t{ \"path\"\t\"G:\\\\Lib\" }\n\t\"4\"\t{ \"path\"\t\"D:\\\\..\\\\x\" }\n}\n");

  // This step reads just the links, so the library lists are still empty. The letters come out in
  // upper case and in order, which the indices used further down depend on.
  const auto mapped = BottleDrives::mappedDrives(bottle);
  const std::vector<BottleDrives::Drive> expected = {{'C', (bottle / "drive_c").string(), {}},
                                                {'D', volume.string(), {}},
                                                {'G', (temp / "gone").string(), {}},
                                                {'Z', "/", {}}};
  EXPECT_EQ(mapped, expected);

  const auto drives = BottleDrives::drives(bottle);
  ASSERT_EQ(drives.size(), 4u);
  // D:\Lib and d:/lib/ name one library (recorded once, in the first spelling); G:'s
  // folder does not exist and the ".." path is ignored.
  EXPECT_EQ(drives[1].libraryRoots, std::vector<fs::path>{volume / "Lib"});
  EXPECT_TRUE(drives[2].libraryRoots.empty());
  EXPECT_EQ(BottleDrives::windowsDirectory(volume / "Lib/steamapps/common/X", drives), "D:\\Lib\\steamapps\\common\\X");
  // The volume lies in a temporary folder, so the expected text is built here: the leading slash
  // is dropped, the Z: root put in front and the other slashes turned round.
  EXPECT_EQ(BottleDrives::windowsDirectory(volume / "Other", drives),
            "Z:" + std::string(1, '\\') + [&] {
              std::string w = (volume / "Other").string().substr(1);
              for (auto& ch : w) if (ch == '/') ch = '\\';
              return w;
            }());
  EXPECT_TRUE(BottleDrives::mappedDrives(temp / "no-bottle").empty());
}

// The relation holds in both directions: equal folders overlap, and so do a folder and one inside
// it, whichever comes first. C:\GamesX starts with the text C:\Games, but the next character is X
// and not a backslash, so the two are separate.
TEST(GraphicsRouteTableOverlaps, BackslashBoundaryAndLetterCase) {
  EXPECT_TRUE(Routing::overlaps("C:\\Games", "c:\\games"));
  EXPECT_TRUE(Routing::overlaps("C:\\Games", "C:\\Games\\Sub"));
  EXPECT_TRUE(Routing::overlaps("C:\\GAMES\\Sub", "C:\\games"));
  EXPECT_FALSE(Routing::overlaps("C:\\Games", "C:\\GamesX"));
  EXPECT_FALSE(Routing::overlaps("C:\\Games", "D:\\Games"));
}

// The inputs and the whole expected outcome of one table. Folders in dxmt get the backend "dxmt",
// those in metalFX "d3dmetal-metalfx" and those in dxmtMetalFX "dxmt-metalfx".
struct TableCase {
  const char* name;
  std::vector<fs::path> dxmt;
  // These folders get neither a route nor a rejection of their own; they just block candidates
  // that overlap them.
  std::vector<fs::path> other;
  std::vector<fs::path> metalFX;
  std::vector<fs::path> dxmtMetalFX;
  // When false, a dxmt folder is rejected but still counts as a claim: C:\Games gets
  // backendUnavailable, and C:\Games\Sub, whose own backend is available, is rejected for
  // overlapping it. C:\Other keeps its route.
  bool dxmtAvailable = true;
  std::vector<Route> routes;
  // The key is the Windows directory, or the Unix path where no Windows form exists.
  std::map<std::string, Rejection> rejections;
};

TEST(GraphicsRouteTableBuild, CasesOfRoutesAndRejections) {
  const fs::path c = "/b/drive_c";
  const TableCase cases[] = {
      {"no folders at all", {}, {}, {}, {}, true, {}, {}},
      {"one folder twice in one group", {c / "G", c / "G"}, {}, {}, {}, true, {{"C:\\G", "dxmt"}}, {}},
      {"one folder claimed by two backends", {c / "G"}, {}, {c / "G"}, {}, true, {},
       {{"C:\\G", Rejection::overlapping("C:\\G")}}},
      {"nested candidates reject each other", {c / "Games"}, {}, {c / "Games/Sub"}, {}, true, {},
       {{"C:\\Games", Rejection::overlapping("C:\\Games\\Sub")},
        {"C:\\Games\\Sub", Rejection::overlapping("C:\\Games")}}},
      {"a kept folder blocks an equal one", {c / "G"}, {c / "G"}, {}, {}, true, {},
       {{"C:\\G", Rejection::overlapping("C:\\G")}}},
      {"a kept folder blocks one inside it", {c / "G/Sub"}, {c / "G"}, {}, {}, true, {},
       {{"C:\\G\\Sub", Rejection::overlapping("C:\\G")}}},
      {"a kept folder inside blocks", {c / "G"}, {c / "G/Sub", "/unmapped/elsewhere"}, {}, {}, true, {},
       {{"C:\\G", Rejection::overlapping("C:\\G\\Sub")}}},
      {"the backslash boundary", {c / "Games"}, {}, {}, {c / "GamesX"}, true,
       {{"C:\\Games", "dxmt"}, {"C:\\GamesX", "dxmt-metalfx"}}, {}},
      {"an unavailable backend rejects and blocks", {c / "Games"}, {}, {c / "Games/Sub", c / "Other"}, {}, false,
       {{"C:\\Other", "d3dmetal-metalfx"}},
       {{"C:\\Games", Rejection::backendUnavailable()},
        {"C:\\Games\\Sub", Rejection::overlapping("C:\\Games")}}},
      {"an unmappable folder by its Unix path", {c / "a=b", "/b/drive_c/x"}, {}, {}, {}, true, {{"C:\\x", "dxmt"}},
       {{"/b/drive_c/a=b", Rejection::unmappablePath()}}},
      {"letter case makes one candidate, the first spelling stays", {c / "Game", "/b/drive_c/Game"}, {}, {},
       {}, true, {{"C:\\Game", "dxmt"}}, {}},
      {"routes come out by lower-cased directory", {c / "b", c / "A"}, {}, {c / "C"}, {}, true,
       {{"C:\\A", "dxmt"}, {"C:\\b", "dxmt"}, {"C:\\C", "d3dmetal-metalfx"}}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const std::vector<BottleDrives::Drive> drives = {{'C', "/b/drive_c", {}}};
    // The availability flags are positional: dxmt's comes after the drives, the other two directly
    // after their folder lists. The lists share one type, so a swapped pair would still compile.
    const auto table = Routing::table(t.dxmt, t.other, drives, t.dxmtAvailable, t.metalFX, true, t.dxmtMetalFX, true);
    EXPECT_EQ(table.routes, t.routes);
    EXPECT_EQ(table.rejections, t.rejections);
  }
  // Two spellings that differ in case: the claim of another backend still conflicts.
  const std::vector<BottleDrives::Drive> drives = {{'C', "/b/drive_c", {}}};
  // The two candidates fold to one directory, so there is a single rejection, under the spelling
  // seen first, and it names that same directory as the one it overlaps.
  const auto mixed = Routing::table({c / "Game"}, {}, drives, true, {c / "GAME"}, true, {}, true);
  EXPECT_TRUE(mixed.routes.empty());
  EXPECT_EQ(mixed.rejections, (std::map<std::string, Rejection>{{"C:\\Game", Rejection::overlapping("C:\\Game")}}));
}

TEST(GraphicsRouteTableBuild, RouteJSON) {
  const Route route{"C:\\G", "dxmt"};
  const nlohmann::json json = route;
  EXPECT_EQ(Json::write(json), R"({"backend":"dxmt","windowsDirectory":"C:\\G"})");
  EXPECT_EQ(json.get<Route>(), route);
  EXPECT_THROW(Json::parse(R"({"windowsDirectory":"C:\\G"})").get<Route>(), Json::DecodingError);
  EXPECT_THROW(Json::parse(R"({"windowsDirectory":1,"backend":"dxmt"})").get<Route>(), Json::DecodingError);
}

TEST(GraphicsRouteTableBuild, RejectionTexts) {
  EXPECT_EQ(Rejection::unmappablePath().text(), "unmappablePath");
  EXPECT_EQ(Rejection::backendUnavailable().text(), "backendUnavailable");
  // The directory is quoted with its backslashes escaped, so one backslash in the path shows as
  // two in the text.
  EXPECT_EQ(Rejection::overlapping("C:\\Games\\Sub").text(), "overlapping(with: \"C:\\\\Games\\\\Sub\")");
}

TEST(GraphicsRouteTableRegistry, TextAndHexForms) {
  const std::vector<Route> one = {{"C:\\G", "dxmt"}};
  // hex(7) is a list of strings. The entry is directory, equals sign and backend: nine UTF-16
  // units here, so eighteen bytes. One zero unit then ends the string and another ends the list,
  // which makes twenty-two.
  const std::string oneHex = "43,00,3a,00,5c,00,47,00,3d,00,64,00,78,00,6d,00,74,00,00,00,00,00";
  EXPECT_EQ(Routing::routesHex(one), oneHex);
  EXPECT_EQ(Routing::registryContent(one),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\n\"Routes\"=hex(7):" + oneHex + "\n\n");
  // No routes still gives the zero unit that ends the list, so an import writes a value and
  // replaces an older one.
  EXPECT_EQ(Routing::routesHex({}), "00,00");
  EXPECT_EQ(Routing::registryContent({}),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\n\"Routes\"=hex(7):00,00\n\n");
  // A non-ASCII directory is written as its UTF-16 units (é is e9 00).
  EXPECT_EQ(Routing::routesHex({{"C:\\\xC3\xA9", "dxmt"}}),
            "43,00,3a,00,5c,00,e9,00,3d,00,64,00,78,00,6d,00,74,00,00,00,00,00");
}

// The reader finds the value by name and type without regard to letter case and needs no key line
// before it. Wrapped parts are joined, blanks dropped and digits lower-cased, so the result can be
// compared as plain text. A missing value gives no result, which differs from the "00,00" of an
// empty table.
TEST(GraphicsRouteTableRegistry, ExportedHexCases) {
  const std::string hex = "43,00,3a,00,5c,00,47,00,3d,00,64,00,78,00,6d,00,74,00,00,00,00,00";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\n\"Routes\"=hex(7):" + hex + "\n", hex},
      // Wine's wrapping: trailing backslashes, two-space indentation, Windows line ends.
      {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\r\n"
       "\"Routes\"=hex(7):43,00,3a,00,5c,00,47,00,\\\r\n  3d,00,64,00,78,00,6d,00,74,00,\\\r\n  00,00,00,00\r\n\r\n",
       hex},
      // Tab indentation, and blanks around a wrapped part, read the same.
      {"\"Routes\"=hex(7):43,00,3a,00,5c,00,47,00,\\\n\t3d,00,64,00,78,00,6d,00,74,00,\\\n \t 00,00,00,00\t\n", hex},
      {"\"ROUTES\"=HEX(7):43,00,3A,00, 5c,00,47,00,3d,00,64,00,78,00,6D,00,74,00,00,00,00,00\n", hex},
      {"\"Routes\"=hex(7):00,00,\\", "00,00,\\"},  // a backslash on the last line stays
      {"\"Routes\"=\"C:\\\\G=dxmt\"\n", std::nullopt},  // another type
      {"[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\n\"Other\"=hex(7):00,00\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Routing::exportedRoutesHex(text), expected) << text;
  // What the registry text writes reads back as the hex form it was built from.
  const std::vector<Route> routes = {{"C:\\Program Files (x86)\\Steam\\steamapps\\common\\A", "dxmt"},
                                     {"D:\\SteamLibrary\\steamapps\\common\\B", "dxmt-metalfx"}};
  EXPECT_EQ(Routing::exportedRoutesHex(Routing::registryContent(routes)), Routing::routesHex(routes));
}

}  // namespace
}  // namespace kelmar::graphics::wiring
