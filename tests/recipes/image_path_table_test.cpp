// The image-path policy table: which images a recipe may name, the wanted table with its
// refusals and conflicts, its bytes and size limit, the support test and the record.
#include <gtest/gtest.h>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::recipes {
namespace {

namespace fs = std::filesystem;
namespace Installer = CompatibilityRecipeAppPolicyInstaller;
using Policy = CompatibilityRecipeAction::AppPolicy;

// A game folder on drive C: of a bottle whose drive_c is `temp`/drive_c.
struct ImagePathGame {
  kelmar::testing::TempDir temp;
  std::vector<Installer::Drive> drives;
  // The drive is set up in the constructor body because its path comes from `temp`, which is
  // declared first and so already exists here.
  ImagePathGame() { drives = {Installer::Drive{'C', temp / "drive_c", {}}}; }
  // The listed paths go into the plan unchanged, and each gets a small file on disk unless its
  // name contains "missing", which yields a plan entry with no file behind it. The install root
  // does not depend on the AppID, so plans for different games made from one instance point at the
  // same images.
  graphics::plans::GraphicsBackendPlan plan(std::uint64_t appID, std::vector<std::string> relative) {
    graphics::plans::GraphicsBackendPlan plan;
    plan.steamAppID = appID;
    plan.installRootPath = (temp / "drive_c/Games/G").string();
    plan.analysis.executableRelativePaths = std::move(relative);
    for (const auto& path : plan.analysis.executableRelativePaths)
      if (path.find("missing") == std::string::npos) kelmar::testing::writeFile(temp / "drive_c/Games/G" / path, "MZ");
    return plan;
  }
};

// A valid path is relative and slash-separated, with no empty, "." or ".." component, no backslash
// or drive colon, and no component ending in a space or a dot. The suffix is compared without
// regard to case and needs a name before it, so "A.EXE" passes and ".exe" does not. The length
// cases sit on the boundary: 256 + 4 = 260 characters pass and 261 fail.
TEST(ImagePathTable, ExecutablePathValidity) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"Bin/Game.exe", true},       {"a.exe", true},          {"A.EXE", true},        {"Game, Deluxe/x.exe", true},
      {"/Bin/Game.exe", false},     {"Bin//Game.exe", false}, {"Bin\\Game.exe", false}, {"C:Bin/Game.exe", false},
      {"./Game.exe", false},        {"../Game.exe", false},   {"Bin /Game.exe", false}, {"Bin./Game.exe", false},
      {".exe", false},              {"Bin/Game.dll", false},
      {std::string(256, 'a') + ".exe", true},  {std::string(257, 'a') + ".exe", false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(Installer::isValidExecutablePath(path, ".exe"), valid) << path;
  std::string parts;
  // Thirty-two folders plus the file make 33 components in only 64 + 5 = 69 characters, so this
  // path is refused for its depth and not for its length.
  for (int i = 0; i < 32; ++i) parts += "d/";
  EXPECT_FALSE(Installer::isValidExecutablePath(parts + "a.exe", ".exe"));
}

// An image needs three things at once: the plan must list it, it must be a regular file on disk,
// and it must resolve to a place inside the install root. Each refused name below breaks one or
// more of these or is not a valid path.
TEST(ImagePathTable, ImagePathNamesOnlyAnalysedFilesInsideTheRoot) {
  ImagePathGame game;
  const std::string composedName = "Bin/Caf\xc3\xa9.exe";      // é as one code point
  const std::string decomposedName = "bin/CAFE\xcc\x81.EXE";   // E and a combining accent
  // All four names are listed in the plan, so being unlisted cannot explain the refusal of the
  // missing, directory and link cases.
  auto plan = game.plan(7, {composedName, "Tools/missing.exe", "Dir.exe", "Link.exe"});
  // The fixture has already written a plain file under this name. It has to go first, because a
  // directory or a link cannot be created over an existing file.
  fs::remove(game.temp / "drive_c/Games/G/Dir.exe");
  fs::create_directory(game.temp / "drive_c/Games/G/Dir.exe");
  fs::remove(game.temp / "drive_c/Games/G/Link.exe");
  kelmar::testing::writeFile(game.temp / "outside.exe", "MZ");
  // The link's target exists and is an ordinary file, so the refusal comes from the target lying
  // outside the root and not from a dangling link.
  fs::create_symlink(game.temp / "outside.exe", game.temp / "drive_c/Games/G/Link.exe");

  // The request differs from the plan in case and in how the accented letter is composed, yet it
  // matches. The result carries the plan's spelling, "Bin\Café.exe", so differently written
  // requests for one image end up under one table key.
  EXPECT_EQ(Installer::imagePath(decomposedName, plan, game.drives), "C:\\Games\\G\\Bin\\Caf\xc3\xa9.exe");
  // "Other.exe" is not in the plan. The last name would lead back to the real, listed file, and is
  // still refused because it climbs through "..".
  for (const std::string refused : {"Tools/missing.exe", "Dir.exe", "Link.exe", "Other.exe", "../G/Bin/Caf\xc3\xa9.exe"})
    EXPECT_FALSE(Installer::imagePath(refused, plan, game.drives)) << refused;
  // Without an install root even the exactly spelled, existing image has no path.
  plan.installRootPath.reset();
  EXPECT_FALSE(Installer::imagePath(composedName, plan, game.drives));
}

// Recipes for four games go in together. The result has three parts: the table entries, the AppIDs
// in conflict, and one line of text for each request that was turned down.
TEST(ImagePathTable, WantedTableRefusalsAndConflicts) {
  ImagePathGame game;
  const auto plan10 = game.plan(10, {"Bin/Game.exe", "Bin/Tool.exe"});
  auto plan20 = plan10;
  // Games 10 and 20 share the install root and the file list, so a request from either for
  // Bin/Game.exe lands on the same image.
  plan20.steamAppID = 20;
  auto plan30 = plan10;
  plan30.steamAppID = 30;
  plan30.analysis.executableRelativePaths = {"Bin/Other.exe"};
  // The recipes are deliberately out of AppID order, and game 40 has no plan. Game 30 mixes an
  // action without a path, which makes it a game with legacy policies, with one that names a path.
  const auto wanted = Installer::desiredPathPolicies(
      {testing::recipeOfApp("20", {testing::appPolicyAction(Policy::standardDisplayMode, true, "Bin/Game.exe")}),
       testing::recipeOfApp("10", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true, "bin/game.exe"),
                              testing::appPolicyAction(Policy::rosettaCpuFidelity, true, "Bin/Tool.exe"),
                              testing::appPolicyAction(Policy::standardDisplayMode, true, "Bin/Tool.exe"),
                              testing::appPolicyAction(Policy::metalShaderCacheExpand, true, "Bin/Nope.exe")}),
       testing::recipeOfApp("40", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true, "Bin/Game.exe")}),
       testing::recipeOfApp("30", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true, std::nullopt),
                              testing::appPolicyAction(Policy::standardDisplayMode, true, "Bin/Game.exe")})},
      {plan10, plan20, plan30}, game.drives);
  // Game 20 asks for the display mode on Game.exe and game 10 for the CPU policy. They disagree,
  // so neither wins and the image stays in the table with no policies. Both of game 10's requests
  // for Tool.exe are merged into one entry.
  const Installer::PathTable expected{
      {"C:\\Games\\G\\Bin\\Game.exe", {}},
      {"C:\\Games\\G\\Bin\\Tool.exe", {Policy::rosettaCpuFidelity, Policy::standardDisplayMode}}};
  EXPECT_EQ(wanted.entries, expected);
  // A conflict marks both games, although game 10's request for Tool.exe still takes effect.
  EXPECT_EQ(wanted.conflicts, (std::set<std::uint64_t>{10, 20}));
  // Refusals of single actions follow the order of the recipes, 10, 40, 30, and the conflict line
  // comes after them. Inside that line the AppIDs are ascending, although game 20's recipe came
  // first. Game 30's pathless action is not itself a refusal; it causes the refusal of its
  // companion.
  EXPECT_EQ(wanted.refused, (std::vector<std::string>{
                                "r-10 metal_shader_cache_expand: not an executable inside the install root",
                                "r-40 rosetta_cpu_fidelity: no analysis yet",
                                "r-30 standard_display_mode: the game has legacy policies",
                                "C:\\Games\\G\\Bin\\Game.exe: AppIDs 10, 20 ask for different policies"}));

  // An image another game reads by name is refused; a disabled action alone gives an
  // image with no policies.
  const auto legacy = Installer::desiredPathPolicies(
      {testing::recipeOfApp("30", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true, std::nullopt)}),
       testing::recipeOfApp("10", {testing::appPolicyAction(Policy::standardDisplayMode, true, "Bin/Game.exe"),
                              testing::appPolicyAction(Policy::standardDisplayMode, false, "Bin/Tool.exe")})},
      {plan10, [&] {
         // Game 30 now lists the same image in another case. Its recipe has a pathless action, so
         // game.exe counts as read by name, and game 10's request for that image has to give way.
         auto p = plan10;
         p.steamAppID = 30;
         p.analysis.executableRelativePaths = {"bin/game.exe"};
         return p;
       }()},
      game.drives);
  // Tool.exe keeps its line even though its only action is disabled. An entry with no policies
  // differs from no entry at all.
  EXPECT_EQ(legacy.entries, (Installer::PathTable{{"C:\\Games\\G\\Bin\\Tool.exe", {}}}));
  EXPECT_EQ(legacy.refused,
            (std::vector<std::string>{"r-10 standard_display_mode: the image reads legacy policies"}));
  // In text form an image without policies is its path followed by a bare "=".
  EXPECT_EQ(Installer::pathTableEntries(legacy.entries), (std::vector<std::string>{"C:\\Games\\G\\Bin\\Tool.exe="}));
}

// A game folder whose name the table cannot carry (bytes that are not UTF-8, a line
// break) refuses that game's images alone: every other game's image still reaches the
// table, and the table and its record can be written.
TEST(ImagePathTable, AnImageTheTableCannotCarryIsRefusedAlone) {
  kelmar::testing::TempDir temp;
  const std::vector<Installer::Drive> drives{Installer::Drive{'C', temp / "drive_c", {}}};
  // Each game gets its own folder with a real Game.exe in it, so the folder's name is the only
  // thing that can cause a refusal.
  const auto planIn = [&](std::uint64_t appID, const std::string& folder) {
    graphics::plans::GraphicsBackendPlan plan;
    plan.steamAppID = appID;
    plan.installRootPath = (temp / "drive_c/Games" / folder).string();
    plan.analysis.executableRelativePaths = {"Game.exe"};
    kelmar::testing::writeFile(temp / "drive_c/Games" / folder / "Game.exe", "MZ");
    return plan;
  };
  // The byte E9 on its own is an accented letter in Latin-1 but an incomplete sequence in UTF-8.
  // The line feed and the carriage return are tested separately, as either one alone must be
  // refused.
  const std::vector<graphics::plans::GraphicsBackendPlan> plans{
      planIn(10, "Fine"), planIn(20, "Caf\xe9"), planIn(30, "Two\nLines"), planIn(40, "Carriage\rReturn")};
  std::vector<CompatibilityRecipe> recipes;
  for (const char* app : {"10", "20", "30", "40"})
    recipes.push_back(testing::recipeOfApp(app, {testing::appPolicyAction(Policy::standardDisplayMode, true, "Game.exe")}));

  const auto wanted = Installer::desiredPathPolicies(recipes, plans, drives);
  EXPECT_EQ(wanted.entries, (Installer::PathTable{{"C:\\Games\\Fine\\Game.exe", {Policy::standardDisplayMode}}}));
  const std::string refusal = " standard_display_mode: the image path is not well-formed UTF-8 or holds a line break";
  // Games 20, 30 and 40 are each refused under their own recipe with the same reason, and a
  // refusal of this kind is not counted as a conflict.
  EXPECT_EQ(wanted.refused, (std::vector<std::string>{"r-20" + refusal, "r-30" + refusal, "r-40" + refusal}));
  EXPECT_TRUE(wanted.conflicts.empty());

  const std::string bytes = Installer::pathTableData(wanted.entries);
  // FD FF is U+FFFD in little-endian UTF-16, the character a lenient conversion puts in place of
  // bad bytes. Finding it would mean that a damaged path had reached the table.
  EXPECT_EQ(bytes.find(std::string("\xfd\xff", 2)), std::string::npos) << "a U+FFFD in the table";
  EXPECT_NO_THROW(Installer::writePathRecord(Installer::PathRecord::of(wanted.entries, true), temp.path()));
  // Reading the record back and comparing it whole shows that nothing was lost or altered on the
  // way through the file.
  EXPECT_EQ(Installer::readPathRecord(temp.path()), Installer::PathRecord::of(wanted.entries, true));
}

TEST(ImagePathTable, BytesAndSizeLimit) {
  // An empty table has no bytes at all, not even the closing NUL.
  EXPECT_EQ(Installer::pathTableData({}), "");
  // The table is little-endian UTF-16 with one NUL-terminated string per image and a further NUL
  // at the end. Here 8 + 1 + 16 + 1 + 19 = 45 units make 90 bytes, and the two NULs add 4, giving
  // 94. The policy names come out in alphabetical order whatever order they were given in. A NUL
  // before a digit is written \000 so that the digit is not taken into the octal escape, and the
  // explicit length keeps the embedded NULs.
  EXPECT_EQ(Installer::pathTableData({{"C:\\a.exe", {Policy::standardDisplayMode, Policy::d3d12CompatFixes}}}),
            std::string("C\0:\0\\\0a\0.\0e\0x\0e\0=\0D\0003\0D\0001\0002\0C\0o\0m\0p\0a\0t\0F\0i\0x\0e\0s\0,\0"
                        "S\0t\0a\0n\0d\0a\0r\0d\0D\0i\0s\0p\0l\0a\0y\0M\0o\0d\0e\0\0\0\0\0",
                        2 * (8 + 1 + 16 + 1 + 19) + 4));

  // One image whose line fills the limit exactly: (units + 1) * 2 + 2 bytes.
  const auto tableOf = [](size_t units) {
    // The line is the image and "=" (no policies).
    return Installer::PathTable{{"C:\\" + std::string(units - 4, 'x'), {}}};
  };
  // Solving (units + 1) * 2 + 2 = limit for the units gives (limit - 4) / 2. The 4 subtracted
  // inside `tableOf` is something else: the three characters of "C:\" and the "=".
  const size_t exact = (Installer::kPathTableLimit - 4) / 2;
  EXPECT_EQ(Installer::pathTableData(tableOf(exact)).size(), Installer::kPathTableLimit);
  EXPECT_EQ(Installer::writtenPathTable(tableOf(exact), {}), tableOf(exact));
  // One more unit is two bytes over the limit. The whole table is then dropped rather than cut
  // short, so a partial set of images is never written.
  EXPECT_TRUE(Installer::writtenPathTable(tableOf(exact + 1), {}).empty());
  // Policies named in the second argument are taken out of each image's set, but the image itself
  // stays.
  EXPECT_EQ(Installer::writtenPathTable({{"C:\\a.exe", {Policy::d3d12CompatFixes}}}, {Policy::d3d12CompatFixes}),
            (Installer::PathTable{{"C:\\a.exe", {}}}));
}

TEST(ImagePathTable, RecordOwnershipAndFile) {
  kelmar::testing::TempDir temp;
  // With no file the result is a default record. That is distinct from the empty optional that the
  // damaged file at the end of this test gives.
  EXPECT_EQ(Installer::readPathRecord(temp.path()), Installer::PathRecord{});
  // The record keeps policy names as plain strings, so it can hold one that this build does not
  // know.
  const Installer::PathRecord claimed({{"C:\\a.exe", {"StandardDisplayMode", "NoSuchPolicy"}}}, true);
  EXPECT_TRUE(claimed.owned());
  // A claimed record has no effective table, because the claim alone does not show that the values
  // took hold. The applied table still lists what was asked for, without the unknown name.
  EXPECT_TRUE(claimed.effectiveTable().empty());
  EXPECT_EQ(claimed.appliedTable(), (Installer::PathTable{{"C:\\a.exe", {Policy::standardDisplayMode}}}));
  Installer::writePathRecord(claimed, temp.path());
  // The comparison is with the full record, so the unknown policy name has to survive being
  // written and read.
  EXPECT_EQ(Installer::readPathRecord(temp.path()), claimed);
  // Writing an empty record removes the file, and doing it again with no file present must not
  // throw.
  Installer::writePathRecord(Installer::PathRecord{}, temp.path());
  EXPECT_FALSE(fs::exists(Installer::pathRecordURL(temp.path())));
  EXPECT_NO_THROW(Installer::writePathRecord(Installer::PathRecord{}, temp.path()));
  // This is well-formed JSON, but a claim without a table is not a usable record.
  kelmar::testing::writeFile(Installer::pathRecordURL(temp.path()), "{\"claimed\":true}");
  EXPECT_FALSE(Installer::readPathRecord(temp.path()));
}

TEST(ImagePathTable, SupportNeedsEveryReaderMarked) {
  kelmar::testing::TempDir root;
  const std::vector<std::string> readers{
      "lib/wine/x86_64-unix/ntdll.so",           "lib/wine/x86_64-unix/win32u.so",
      "lib/wine/x86_64-windows/kernelbase.dll",  "lib/wine/i386-windows/kernelbase.dll",
      "lib/wine/x86_64-windows/winegstreamer.dll", "lib/wine/i386-windows/winegstreamer.dll",
      "lib/wine/x86_64-windows/kelmardxgi.dll"};
  EXPECT_FALSE(Installer::pathPoliciesSupported(std::nullopt, std::nullopt));
  // All readers but the last are written, with the marker in the middle of other bytes, so it has
  // to be found by searching the contents. One absent reader is enough to withhold support.
  for (size_t i = 0; i + 1 < readers.size(); ++i) kelmar::testing::writeFile(root / readers[i], "..kelmar-app-policy-paths-1..");
  EXPECT_FALSE(Installer::pathPoliciesSupported(root.path(), std::nullopt));
  kelmar::testing::writeFile(root / readers.back(), "kelmar-app-policy-paths-1");
  EXPECT_TRUE(Installer::pathPoliciesSupported(root.path(), std::nullopt));

  // A wrapper library in use must read the table too.
  const fs::path wrapper = root / "lib/kelmar-backends/d3dmetal-dxgi/x86_64-windows/d3d11.dll";
  kelmar::testing::writeFile(wrapper, "KELMAR_D3D11_VIDEO_INTERFACES_V1");
  // The wrapper was absent in the check above and did no harm. Once present, it needs the marker
  // like the others.
  EXPECT_FALSE(Installer::pathPoliciesSupported(root.path(), std::nullopt));
  kelmar::testing::writeFile(wrapper, "KELMAR_D3D11_VIDEO_INTERFACES_V1 kelmar-app-policy-paths-1");
  EXPECT_TRUE(Installer::pathPoliciesSupported(root.path(), std::nullopt));
  kelmar::testing::writeFile(root / "lib/wine/x86_64-windows/kelmard3d12.dll", "MZ");
  // The same holds for this library, which is not among the required readers: it is ignored while
  // absent and blocks support when present without the marker.
  EXPECT_FALSE(Installer::pathPoliciesSupported(root.path(), std::nullopt));
  // It is removed again so that the next refusal can only come from the proxy.
  fs::remove(root / "lib/wine/x86_64-windows/kelmard3d12.dll");
  kelmar::testing::writeFile(root / "proxy.dll", "MZ");
  EXPECT_FALSE(Installer::pathPoliciesSupported(root.path(), root / "proxy.dll"));
  // A proxy path with no file behind it does not count against support.
  EXPECT_TRUE(Installer::pathPoliciesSupported(root.path(), root / "absent.dll"));
}

}  // namespace
}  // namespace kelmar::recipes
