// The driver-version wrapper tree on the suite's stand-in runtime with the wrapper
// stand-ins: its content map, preparation (built once, then left alone), comparison,
// readiness and the per-wrapper checks against a bottle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "WiringFixtures.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Wrapper = DXGIDriverVersionRuntimeInstaller;
namespace Fixtures = kelmar::testing::WiringFixtures;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

class WrapperTree : public ::testing::Test {
 protected:
  // Members initialise in this order: defaults, wine and bottle take their paths from temp, and
  // tree takes its path from wine. Moving temp or wine down would make the others read an unbuilt
  // member.
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults{temp / "defaults.json"};
  fs::path wine = Fixtures::wrapperRuntime(temp.path());
  fs::path tree = Wrapper::derivedDirectory(wine);
  fs::path proxy = Fixtures::builtD3D11Proxy();
  fs::path bottle = temp / "bottle";

  // An empty argument stands for the built proxy, so this helper cannot ask for a map without one;
  // a test that wants that calls expectedContents() itself.
  Wrapper::ContentMap expected(std::optional<fs::path> d3d11 = std::nullopt) {
    auto map = Wrapper::expectedContents(wine, defaults, d3d11 ? d3d11 : std::optional(proxy));
    EXPECT_TRUE(map);
    // EXPECT_TRUE does not stop the test, so a missing map becomes an empty one here instead of an
    // empty optional being dereferenced.
    return map.value_or(Wrapper::ContentMap{});
  }
  // Keeps the map's own iteration order, so a list compared with it has to be in byte order:
  // "d3d12.dll" comes before "d3d12core.dll" because '.' sorts before 'c'.
  static std::vector<std::string> keys(const Wrapper::ContentMap& map) {
    std::vector<std::string> result;
    for (const auto& [key, entry] : map) result.push_back(key);
    return result;
  }
  // Puts the three placeholders where the bottle's Windows side looks for system DLLs, for example
  // rxdg as drive_c/windows/system32/rxdg.dll.
  void installProviders() {
    for (const char* provider : {"rxdg", "rx12", "rx11"}) {
      Fixtures::copyInto(Wrapper::placeholderURL(wine, provider),
                         bottle / "drive_c/windows/system32" / (std::string(provider) + ".dll"));
    }
  }
};

TEST_F(WrapperTree, ExpectedContentsOfAllThreeModules) {
  const auto map = expected();
  EXPECT_EQ(keys(map), (std::vector<std::string>{
                           "i386-windows/dxgi.dll",     "prefix/rx11.dll",           "prefix/rx12.dll",
                           "prefix/rxdg.dll",           "x86_64-unix/rx11.so",       "x86_64-unix/rx12.so",
                           "x86_64-unix/rxdg.so",       "x86_64-windows/d3d11.dll",  "x86_64-windows/d3d12.dll",
                           "x86_64-windows/d3d12core.dll", "x86_64-windows/dxgi.dll", "x86_64-windows/nvapi64.dll",
                           "x86_64-windows/rx11.dll",   "x86_64-windows/rx12.dll",   "x86_64-windows/rxdg.dll"}));
  // D3DMetal's own Unix sides of wrapped modules (dxgi.so, ...) and its hidden files
  // are not mirrored.
  EXPECT_EQ(std::get<Wrapper::LinkEntry>(map.at("x86_64-unix/rxdg.so")).target, "../../../external/libd3dshared.dylib");
  // Link targets are relative to the directory of the link: two steps up from i386-windows reach
  // lib/kelmar-backends, and the three steps of rxdg.so reach lib. The links therefore hold
  // wherever the Wine root lies.
  EXPECT_EQ(std::get<Wrapper::LinkEntry>(map.at("i386-windows/dxgi.dll")).target, "../../d3dmetal/i386-windows/dxgi.dll");
  const std::string& placeholder = std::get<Wrapper::FileEntry>(map.at("prefix/rxdg.dll")).bytes;
  // Wine keeps its signature text right after the 64-byte DOS header, and this one is 20
  // characters long. The copy meant for the bottle must carry the placeholder text, not the
  // builtin one.
  EXPECT_EQ(placeholder.substr(64, 20), "Wine placeholder DLL");
  // std::get throws if the entry is a link, so this also proves that dxgi.dll is held as bytes of
  // its own and not mirrored from D3DMetal.
  EXPECT_NE(std::get<Wrapper::FileEntry>(map.at("x86_64-windows/dxgi.dll")).bytes.find(Wrapper::marker), std::string::npos);
}

TEST_F(WrapperTree, WithoutTheD3D11ProxyItsD3DMetalFilesAreMirrored) {
  // Calls expectedContents() directly because expected(std::nullopt) would put the built proxy
  // back in.
  const auto map = Wrapper::expectedContents(wine, defaults, std::nullopt);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->count("prefix/rx11.dll"));
  EXPECT_FALSE(map->count("x86_64-windows/rx11.dll"));
  EXPECT_EQ(std::get<Wrapper::LinkEntry>(map->at("x86_64-windows/d3d11.dll")).target,
            "../../d3dmetal/x86_64-windows/d3d11.dll");
  // The Unix side is mirrored together with its DLL. With the proxy, the full map above has
  // rx11.so and no d3d11.so.
  EXPECT_EQ(std::get<Wrapper::LinkEntry>(map->at("x86_64-unix/d3d11.so")).target, "../../d3dmetal/x86_64-unix/d3d11.so");
}

TEST_F(WrapperTree, UnwrappableD3D12LeavesTheCoreAsALink) {
  fs::remove(wine / "lib/wine/x86_64-windows/kelmard3d12.dll");
  // Gives the mirror a D3DMetal core to link to, so the test can tell a link from a derived core
  // file.
  writeFile(wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/d3d12core.dll", "D3DMetal core\n");
  const auto map = expected();
  EXPECT_FALSE(map.count("prefix/rx12.dll"));
  EXPECT_TRUE(std::holds_alternative<Wrapper::LinkEntry>(map.at("x86_64-windows/d3d12core.dll")));
  EXPECT_TRUE(std::holds_alternative<Wrapper::LinkEntry>(map.at("x86_64-windows/d3d12.dll")));
}

TEST_F(WrapperTree, PrepareBuildsOnceAndTheTreeIsReady) {
  EXPECT_FALSE(Wrapper::readyDirectory(wine, defaults));
  writeFile(wine / "lib/kelmar-backends/d3dmetal-dxgi.staging-left-over/x", "interrupted\n");
  // What an interrupted rename-aside replacement of the tree left, and a neighbour's.
  const fs::path setAside = wine / "lib/kelmar-backends/.d3dmetal-dxgi.replaced-1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  // The name differs from the one above only in lacking "-dxgi". Cleanup has to match the tree's
  // whole name, or it would delete what a neighbouring directory set aside.
  const fs::path neighbours = wine / "lib/kelmar-backends/.d3dmetal.replaced-1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  writeFile(setAside / "x86_64-windows/dxgi.dll", "old tree\n");
  writeFile(neighbours / "x", "not this tree's\n");
  const auto built = Wrapper::prepare(wine, defaults, proxy);
  ASSERT_TRUE(built);
  // The returned path is built on the resolved Wine root, which can differ in spelling from the
  // fixture's path when the temporary directory is reached through a link.
  EXPECT_EQ(*built, Wrapper::derivedDirectory(fs::weakly_canonical(wine)));
  EXPECT_FALSE(fs::exists(wine / "lib/kelmar-backends/d3dmetal-dxgi.staging-left-over"));
  EXPECT_FALSE(fs::exists(setAside));
  EXPECT_TRUE(fs::exists(neighbours));
  fs::remove_all(neighbours);
  // With false as the last argument, files beyond the map count as a mismatch; with true they are
  // tolerated.
  EXPECT_TRUE(Wrapper::matches(expected(), tree, false));
  EXPECT_EQ(Wrapper::readyDirectory(wine, defaults), tree);

  struct stat before {};
  // lstat looks at the entry itself. A tree built afresh beside this one and swapped in would give
  // dxgi.dll another inode, because the old file still holds its own while the new one is written.
  ASSERT_EQ(::lstat((tree / "x86_64-windows/dxgi.dll").c_str(), &before), 0);
  EXPECT_EQ(Wrapper::prepare(wine, defaults, proxy), built);
  struct stat after {};
  ASSERT_EQ(::lstat((tree / "x86_64-windows/dxgi.dll").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // nothing rewritten
  for (const auto& entry : fs::directory_iterator(wine / "lib/kelmar-backends"))
    EXPECT_EQ(entry.path().filename().string().find("staging"), std::string::npos) << entry.path();

  // The environment names the tree, with all five variables where everything is there.
  writeFile(wine / "lib/wine/x86_64-unix/ntdll.so",
            readFile(wine / "lib/wine/x86_64-unix/ntdll.so") + "kelmar-graphics-routes-metalfx-1 kelmar-graphics-routes-dxmt-metalfx-1");
  // These files complete the MetalFX directory and D3DMetal's side of it; their content is plain
  // text, so here it is their presence that counts.
  for (const char* file : {"d3dmetal/x86_64-windows/nvngx-on-metalfx.dll", "d3dmetal-metalfx/x86_64-windows/nvngx.dll",
                           "d3dmetal-metalfx/x86_64-windows/_nvngx.dll", "d3dmetal-metalfx/x86_64-unix/nvngx.so",
                           "d3dmetal-metalfx/x86_64-unix/_nvngx.so"})
    writeFile(wine / "lib/kelmar-backends" / file, "ngx\n");
  const fs::path dxmt = temp / "dxmt";
  Fixtures::copyInto(Fixtures::debianBuiltin("dxgi.dll"), dxmt / "x86_64-windows/nvngx.dll");
  writeFile(dxmt / "x86_64-windows/dxgi.dll", "dxgi kelmar-dxmt-nvext-ngx-path-1");
  const auto env = GraphicsBackendRouting::environment(wine, prefix::DXMTComponent{"bundled", dxmt}, defaults);
  // Comparing the whole map also shows that no further variable is set.
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"KELMAR_GFX_DIR_D3DMETAL", tree.string()},
                                                     {"KELMAR_GFX_DIR_DXMT", dxmt.string()},
                                                     {"KELMAR_GFX_DIR_METALFX", (wine / "lib/kelmar-backends/d3dmetal-metalfx").string()},
                                                     {"KELMAR_METALFX_NGX_PATH", "C:\\kelmar\\ngx"},
                                                     {"KELMAR_DXMT_NGX_PATH", "C:\\kelmar\\ngx-dxmt"}}));
}

TEST_F(WrapperTree, PrepareReplacesAStaleTreeAndRemovesAnUnwantedOne) {
  ASSERT_TRUE(Wrapper::prepare(wine, defaults, proxy));
  writeFile(tree / "x86_64-windows/extra.dll", "extra\n");
  EXPECT_FALSE(Wrapper::matches(expected(), tree, false));
  // The same tree passes once extra files are allowed, so extra.dll is the one difference that
  // prepare() has to repair.
  EXPECT_TRUE(Wrapper::matches(expected(), tree, true));
  ASSERT_TRUE(Wrapper::prepare(wine, defaults, proxy));
  EXPECT_FALSE(fs::exists(tree / "x86_64-windows/extra.dll"));
  EXPECT_TRUE(Wrapper::matches(expected(), tree, false));

  // A file entry replaced by a link to identical bytes does not match.
  const fs::path copy = temp / "rxdg-copy.dll";
  fs::copy_file(tree / "x86_64-windows/rxdg.dll", copy);
  fs::remove(tree / "x86_64-windows/rxdg.dll");
  fs::create_symlink(copy, tree / "x86_64-windows/rxdg.dll");
  // Reading through the link would give the same bytes. The tolerant mode forgives additional
  // files, not an entry of the wrong kind.
  EXPECT_FALSE(Wrapper::matches(expected(), tree, true));

  defaults.set(Wrapper::kEnabledDefaultsKey, false);
  EXPECT_FALSE(Wrapper::expectedContents(wine, defaults, proxy));
  EXPECT_FALSE(Wrapper::prepare(wine, defaults, proxy));
  // symlink_status does not follow links. A plain exists() is false for a dangling link, so the
  // check after the next prepare() would pass even with the link still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  fs::create_symlink(temp / "nowhere", tree);  // a dangling link goes too
  EXPECT_FALSE(Wrapper::prepare(wine, defaults, proxy));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(WrapperTree, D3DMetalFileLeadingOutsideTheRootIsAConflict) {
  fs::create_symlink(temp / "elsewhere.dll", wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/outside.dll");
  // The target exists by the time prepare() runs, so the conflict comes from where the link leads
  // and not from its being broken.
  writeFile(temp / "elsewhere.dll", "outside\n");
  try {
    Wrapper::prepare(wine, defaults, proxy);
    ADD_FAILURE() << "no error";
  } catch (const Wrapper::InstallError& error) {
    EXPECT_EQ(error.kase(), Wrapper::InstallError::Case::conflictingFile);
  }
  // The failed build must not leave a tree behind, not even a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(WrapperTree, ReadinessOfTheTreeAndOfEachWrapper) {
  ASSERT_TRUE(Wrapper::prepare(wine, defaults, proxy));
  EXPECT_FALSE(Wrapper::dxgiWrapperIsReady(wine, bottle, defaults));  // not in the bottle yet
  installProviders();
  EXPECT_TRUE(Wrapper::dxgiWrapperIsReady(wine, bottle, defaults));
  EXPECT_TRUE(Wrapper::d3d12GuardIsReady(wine, bottle, defaults));
  EXPECT_TRUE(Wrapper::d3d11WrapperIsReady(wine, bottle, defaults, proxy));
  // The tree and the bottle are unchanged; without a proxy to compare with, the D3D11 wrapper does
  // not count as ready.
  EXPECT_FALSE(Wrapper::d3d11WrapperIsReady(wine, bottle, defaults, std::nullopt));
  EXPECT_TRUE(Wrapper::d3d12WrapperInterceptsRootSignatures(wine));
  writeFile(tree / "unrelated.txt", "extra files are allowed\n");
  EXPECT_TRUE(Wrapper::dxgiWrapperIsReady(wine, bottle, defaults));

  // One byte off in the bottle's copy.
  const fs::path installed = bottle / "drive_c/windows/system32/rxdg.dll";
  std::string bytes = readFile(installed);
  // Flips one bit in the middle and keeps the length, so a check of size or header alone would
  // miss it. The rx12 copy is untouched, hence the D3D12 guard stays ready.
  bytes[bytes.size() / 2] ^= 0x01;
  writeFile(installed, bytes);
  EXPECT_FALSE(Wrapper::dxgiWrapperIsReady(wine, bottle, defaults));
  EXPECT_TRUE(Wrapper::d3d12GuardIsReady(wine, bottle, defaults));

  // Switched off: nothing is ready, whatever is on disk; root signatures do not care.
  defaults.set(Wrapper::kEnabledDefaultsKey, false);
  EXPECT_FALSE(Wrapper::readyDirectory(wine, defaults));
  EXPECT_FALSE(Wrapper::d3d12GuardIsReady(wine, bottle, defaults));
  EXPECT_FALSE(Wrapper::d3d11WrapperIsReady(wine, bottle, defaults, proxy));
  EXPECT_TRUE(Wrapper::d3d12WrapperInterceptsRootSignatures(wine));
  // Turning the default off hid the tree but deleted nothing; that takes a call to prepare().
  // Turning it on again is therefore enough.
  defaults.set(Wrapper::kEnabledDefaultsKey, true);
  EXPECT_TRUE(Wrapper::readyDirectory(wine, defaults));
}

// Readiness is looser than matches(): a tree may mix wrapped and mirrored modules, as long as what
// belongs to each wrapped one is intact. The flag in each row tells whether the altered tree still
// passes.
TEST_F(WrapperTree, ReadyTreeFlaws) {
  struct Flaw {
    const char* name;
    bool ready;
    // A plain function pointer, so the lambdas cannot capture the fixture and get its paths as
    // arguments.
    void (*apply)(const fs::path& tree, const fs::path& temp);
  };
  const Flaw flaws[] = {
      {"complete", true, [](const fs::path&, const fs::path&) {}},
      {"dxgi unwrapped, rx12 pair ready", true,
       [](const fs::path& tree, const fs::path&) {
         // The old entry is removed first because copy_file fails when its destination exists. The
         // same holds for the other replacements below.
         fs::remove(tree / "x86_64-windows/dxgi.dll");
         fs::copy_file(Fixtures::debianBuiltin("dxgi.dll"), tree / "x86_64-windows/dxgi.dll");
         fs::remove(tree / "prefix/rxdg.dll");
       }},
      {"d3d11 as D3DMetal's link, no rx11 files", true,
       [](const fs::path& tree, const fs::path&) {
         fs::remove(tree / "x86_64-windows/d3d11.dll");
         // This is the link the map holds when there is no proxy, so the three rx11 files can go
         // with it.
         fs::create_symlink("../../d3dmetal/x86_64-windows/d3d11.dll", tree / "x86_64-windows/d3d11.dll");
         for (const char* f : {"x86_64-windows/rx11.dll", "x86_64-unix/rx11.so", "prefix/rx11.dll"}) fs::remove(tree / f);
       }},
      {"rx12.so a copy of the shared library", false,
       [](const fs::path& tree, const fs::path&) {
         fs::remove(tree / "x86_64-unix/rx12.so");
         // The bytes equal those behind the link, but the entry is now a separate file, and that
         // alone makes the tree unready.
         fs::copy_file(tree / "../../external/libd3dshared.dylib", tree / "x86_64-unix/rx12.so");
       }},
      {"prefix/rxdg.dll still builtin-marked", false,
       [](const fs::path& tree, const fs::path&) {
         fs::remove(tree / "prefix/rxdg.dll");
         fs::copy_file(tree / "x86_64-windows/rxdg.dll", tree / "prefix/rxdg.dll");
       }},
      {"no d3d12.dll", false,
       [](const fs::path& tree, const fs::path&) {
         fs::remove(tree / "x86_64-windows/d3d12.dll");
       }},
  };
  for (const Flaw& flaw : flaws) {
    SCOPED_TRACE(flaw.name);
    // Each round starts from a whole tree: prepare() finds the one the previous flaw altered and
    // replaces it.
    ASSERT_TRUE(Wrapper::prepare(wine, defaults, proxy));
    flaw.apply(tree, temp.path());
    EXPECT_EQ(Wrapper::readyDirectory(wine, defaults).has_value(), flaw.ready);
  }
}

TEST(WrapperTreeBundle, TheD3D11WrapperIsTheBundlesKelmard3d11Resource) {
  kelmar::testing::TempDir temp;
  const fs::path bundle = temp / "Kelmar.app";
  fs::create_directories(bundle / "Contents/Resources");
  platform::Bundle::setMainForTesting(bundle);
  // The Resources directory exists but is empty, which gives no path instead of an error.
  EXPECT_FALSE(Wrapper::bundledD3D11Wrapper());
  Fixtures::copyInto(Fixtures::builtD3D11Proxy(), bundle / "Contents/Resources/kelmard3d11.dll");
  EXPECT_EQ(Wrapper::bundledD3D11Wrapper(), bundle / "Contents/Resources/kelmard3d11.dll");
  platform::Bundle::setMainForTesting(std::nullopt);
  // The build's own bundle carries the proxy.
  platform::Bundle::setMainForTesting(kelmar::testing::bundleDir());
  const auto built = Wrapper::bundledD3D11Wrapper();
  ASSERT_TRUE(built);
  // Compares contents because the bundle's copy and the built proxy may lie at different paths.
  EXPECT_EQ(readFile(*built), readFile(Fixtures::builtD3D11Proxy()));
  // The main bundle is a process-wide override, so it is cleared for the tests that follow.
  platform::Bundle::setMainForTesting(std::nullopt);
}

}  // namespace
}  // namespace kelmar::graphics::wiring
