// The baseline runtime record as a Wine runtime: its environment over a stand-in
// runtime folder, the chosen WineMetalGL copy, and the baseline-flow wrapper.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/BaselineRuntimeKit.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "host/ExternalSteamRuntimeError.h"
#include "support/TestSupport.h"
#include "support/WineMetalGLTree.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::baseline::SteamBaselineWineRuntime;
using kelmar::components::RuntimeComponentID;
using kelmar::host::ExternalSteamRuntimeError;
using kelmar::testing::TempDir;
using Env = std::map<std::string, std::string>;

namespace {

// Builds a record straight from paths, without the locator and without checking that anything
// exists. The tests can therefore study the variables for a folder that is still empty or absent.
// Later tests add component copies below the same root and write a lock through the helpers here,
// then call wineEnvironmentOverrides() again on the same record. The last test takes its record
// from the locator instead, with a fully assembled runtime.
SteamBaselineRuntime recordAt(const fs::path& root) {
  return SteamBaselineRuntime(root, root / "bin/wine", root / "lib/external/D3DMetal.framework/D3DMetal",
                              root / "lib/GStreamer.framework");
}

// The copy goes into components/winemetalgl under the folder of its version, where the record
// looks for installed copies. The false leaves out the optional LICENSES folder.
void installWineMetalGL(const fs::path& root, const std::string& version) {
  kelmar::testing::WineMetalGLTree::make(root / "components/winemetalgl" / version, false);
}

// Writes a lock with an entry for each required component to the standard store, which is the one
// the record reads. Leaving out the WineMetalGL entry produces a readable lock that no longer
// offers it, which counts as withdrawn and not as unknown.
void writeLock(bool withWineMetalGL, const std::string& version = "") {
  kelmar::components::RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  lock.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'740'821'400));
  for (auto id : RuntimeComponentID::requiredCases()) {
    kelmar::components::RuntimeComponentLockEntry e;
    e.componentID = id;
    e.version = id == RuntimeComponentID::winemetalgl ? version : "1.0";
    e.artifactKey = "a.tar.xz";
    e.localPath = "/cache/a.tar.xz";
    e.downloadURL = "https://cdn.example.test/a.tar.xz";
    e.checksumSHA256 = std::string(64, 'a');
    lock.components.push_back(e);
  }
  if (withWineMetalGL) {
    // The entry is a copy of the first one with a new ID and version, so the other fields stay
    // filled in. This needs at least one required component, or front() has nothing to return.
    auto e = lock.components.front();
    e.componentID = RuntimeComponentID::winemetalgl;
    e.version = version;
    lock.components.push_back(e);
  }
  kelmar::components::RuntimeComponentStore::standard().writeLock(lock);
}

}  // namespace

TEST(BaselineRuntimeRecord, EnvironmentOfAPlainRuntime) {
  TempDir dir;
  const fs::path root = dir / "rt";
  const auto runtime = recordAt(root);
  const Env env = runtime.wineEnvironmentOverrides();
  // Nothing was created beforehand, so the folder exists only because the call made it.
  // GST_REGISTRY_1_0 names a file inside it.
  EXPECT_TRUE(fs::is_directory(root / "cache/gstreamer-1.0"));

  const std::string r = root.string();
  const Env expected{
      {"KELMAR_STEAM_RUNTIME", "Kelmar Steam Baseline"},
      {"KELMAR_STEAM_BASELINE_ROOT", r},
      {"KELMAR_STEAM_BASELINE_D3DMETAL", r + "/lib/external/D3DMetal.framework/D3DMetal"},
      {"KELMAR_STEAM_BASELINE_GSTREAMER", r + "/lib/GStreamer.framework"},
      {"CX_APPLEGPTK_LIBD3DSHARED_PATH", r + "/lib/external/libd3dshared.dylib"},
      {"DYLD_FRAMEWORK_PATH", r + "/lib/external:" + r + "/lib"},
      {"DYLD_FALLBACK_LIBRARY_PATH", r + "/lib/external:" + r + "/lib/GStreamer.framework/Versions/1.0/lib:" + r +
                                         "/lib/GStreamer.framework/Versions/1.0/lib/gstreamer-1.0:" + r +
                                         "/lib:/opt/X11/lib:/opt/homebrew/lib:/usr/local/lib:/usr/lib"},
      {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
      {"GST_PLUGIN_PATH_1_0", r + "/lib/GStreamer.framework/Versions/1.0/lib/gstreamer-1.0"},
      {"GST_PLUGIN_SCANNER_1_0", r + "/lib/GStreamer.framework/Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner"},
      {"GST_REGISTRY_1_0", r + "/cache/gstreamer-1.0/registry.bin"},
      {"GST_REGISTRY_REUSE_PLUGIN_SCANNER", "1"},
      {"WINEDLLOVERRIDES", "mshtml="},
      {"WINEESYNC", "1"},
      {"KELMAR_GL_BPTC_DECODE", "1"},
      {"KELMAR_ROSETTA_DEBUG_REGISTER_REPORT_V1", "1"},
      // Routing: the D3DMetal backend folder is always named.
      {"KELMAR_GFX_DIR_D3DMETAL", r + "/lib/kelmar-backends/d3dmetal"},
  };
  // Comparing the whole map also catches extra variables. With no WineMetalGL copy installed, for
  // example, WINEDLLPATH must be absent, not empty.
  EXPECT_EQ(env, expected);
  EXPECT_EQ(runtime.wineEnvironmentOverrides(), env) << "the second call finds the folder present";
}

TEST(BaselineRuntimeRecord, RegistryFolderThatCannotBeMadeFailsTheEnvironment) {
  TempDir dir;
  // A plain file takes the place of the parent folder, so cache/gstreamer-1.0 cannot be created
  // below it.
  kit::replaceFile(dir / "rt/cache", "a file in the way");
  EXPECT_THROW(recordAt(dir / "rt").wineEnvironmentOverrides(), fs::filesystem_error);
  // The failed call must leave the file alone and not delete it to make room.
  EXPECT_TRUE(fs::is_regular_file(dir / "rt/cache"));
}

TEST(BaselineRuntimeRecord, ConcurrentCallsAgree) {
  TempDir dir;
  const auto runtime = recordAt(dir / "rt");
  // The results are allocated before any thread starts, so their addresses stay fixed. Each thread
  // writes only its own element, and no lock is needed.
  std::vector<Env> results(8);
  std::vector<std::thread> threads;
  // The registry folder does not exist yet, so the eight calls may try to create it at the same
  // moment. None of them may fail because another was faster.
  for (auto& result : results) threads.emplace_back([&] { result = runtime.wineEnvironmentOverrides(); });
  // The results are read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, results.front());
}

TEST(BaselineRuntimeRecord, WineMetalGLFollowsTheLock) {
  TempDir dir;
  const fs::path root = dir / "rt";
  installWineMetalGL(root, "4.4.1-kelmar.1");
  // Versions are compared by number: 4.10.0 is above 4.4.1 because 10 is more than 4, while plain
  // text order would put it below.
  installWineMetalGL(root, "4.10.0");
  // This would be the highest version, but it has only one of the required files and must not be
  // chosen.
  kit::replaceFile(root / "components/winemetalgl/9.9/lib/wine/x86_64-unix/winemetalgl.so", "incomplete copy");
  const auto runtime = recordAt(root);
  const std::string logs = (kelmar::core::AppPaths::logsDir() / "winemetalgl").string() + "/";

  // No lock: the highest installed valid copy.
  Env env = runtime.wineEnvironmentOverrides();
  const std::string newest = (root / "components/winemetalgl/4.10.0/lib/wine").string();
  // Indexing the map gives an empty string for an absent key, so a missing variable fails the
  // comparison.
  EXPECT_EQ(env["WINEDLLPATH"], newest);
  EXPECT_EQ(env["KELMAR_GFX_DIR_MESAGL"], newest);
  EXPECT_EQ(env["WINEMETALGL_X87"], "0");
  EXPECT_EQ(env["WINEMETALGL_LOG_FILE"], logs);

  // The lock names the older copy. It must be used although 4.10.0 is installed as well.
  writeLock(true, "4.4.1-kelmar.1");
  EXPECT_EQ(runtime.wineEnvironmentOverrides()["WINEDLLPATH"],
            (root / "components/winemetalgl/4.4.1-kelmar.1/lib/wine").string());

  writeLock(true, "5.0");  // locked but not installed
  // There is no falling back to another installed copy when the locked version is absent.
  EXPECT_FALSE(runtime.wineEnvironmentOverrides().contains("WINEDLLPATH"));

  writeLock(false);  // withdrawn
  // Both copies are still on disk, yet the whole group of variables disappears, the log path
  // included.
  env = runtime.wineEnvironmentOverrides();
  EXPECT_FALSE(env.contains("WINEDLLPATH"));
  EXPECT_FALSE(env.contains("WINEMETALGL_LOG_FILE"));
}

TEST(BaselineRuntimeRecord, ComponentsItDoesNotManage) {
  TempDir dir;
  const auto runtime = recordAt(dir / "rt");
  EXPECT_TRUE(runtime.dxvkDLLs().empty());
  EXPECT_EQ(runtime.wineBinary(), dir / "rt/bin/wine");
  try {
    // The call is expected to throw, and the failure on the next line reports a normal return.
    // Catching the error by hand lets the test compare its value and its text.
    runtime.moltenVKRuntime();
    ADD_FAILURE() << "MoltenVK was provided";
  } catch (const ExternalSteamRuntimeError& error) {
    EXPECT_EQ(error, ExternalSteamRuntimeError::moltenVKUnsupported("Kelmar Steam setup"));
    EXPECT_EQ(error.description(), "MoltenVK is not managed by external Steam runtime: Kelmar Steam setup");
  }
}

namespace {

// A runtime of another kind, whose variables the wrapper rewrites.
class OtherRuntime : public kelmar::core::WineRuntimeLocating {
 public:
  explicit OtherRuntime(Env env) : env_(std::move(env)) {}
  fs::path wineBinary() const override { return "/other/bin/wine"; }
  std::vector<fs::path> dxvkDLLs() const override { return {"/other/dxgi.dll"}; }
  kelmar::core::MoltenVKRuntime moltenVKRuntime() const override { return {"/other/libMoltenVK.dylib", "/other/icd.json"}; }
  Env wineEnvironmentOverrides() const override { return env_; }
  // Makes an independent copy with the same variables, through the interface type.
  std::unique_ptr<WineRuntimeLocating> clone() const override { return std::make_unique<OtherRuntime>(*this); }

 private:
  Env env_;
};

}  // namespace

TEST(BaselineWineRuntime, MarksTheBaselineFlow) {
  TempDir dir;
  const SteamBaselineWineRuntime wrapped(recordAt(dir / "rt"), "Kelmar Steam setup");
  const Env env = wrapped.wineEnvironmentOverrides();
  EXPECT_EQ(env.at("KELMAR_STEAM_BASELINE_FLOW"), "1");
  // The wrapped baseline runtime keeps its own name here; the label "Kelmar Steam setup" does not
  // replace it.
  EXPECT_EQ(env.at("KELMAR_STEAM_RUNTIME"), "Kelmar Steam Baseline");
  EXPECT_EQ(env.at("WINEDLLOVERRIDES"), "mshtml=");
  // The wrapper passes the refusal on and supplies no MoltenVK of its own.
  EXPECT_THROW(wrapped.moltenVKRuntime(), ExternalSteamRuntimeError);

  // The wrapped object is a temporary that is gone after this statement, so the later calls rely
  // on what the wrapper keeps. "d3d11=n" is replaced by "mshtml=" and not joined to it, A passes
  // through, and the label becomes the runtime name.
  const SteamBaselineWineRuntime other(OtherRuntime({{"WINEDLLOVERRIDES", "d3d11=n"}, {"A", "1"}}), "Label");
  const SteamBaselineWineRuntime copy = other;
  EXPECT_EQ(copy.wineEnvironmentOverrides(),
            (Env{{"A", "1"}, {"KELMAR_STEAM_BASELINE_FLOW", "1"}, {"KELMAR_STEAM_RUNTIME", "Label"},
                 {"WINEDLLOVERRIDES", "mshtml="}}));
  // DLLs and binary come from the wrapped runtime unchanged; only the variables are rewritten.
  EXPECT_EQ(copy.dxvkDLLs(), std::vector<fs::path>{"/other/dxgi.dll"});
  EXPECT_EQ(copy.wineBinary(), "/other/bin/wine");
}

TEST(BaselineRuntimeRecord, StandInRuntimeGetsItsRoutingVariables) {
  TempDir dir;
  const fs::path root = kit::assemble(dir / "rt");
  const auto runtime = kelmar::baseline::SteamBaselineRuntimeLocator::runtime(root);
  ASSERT_TRUE(runtime);
  const Env env = runtime->wineEnvironmentOverrides();
  // In an assembled runtime the Wine tree is a subfolder, so the library paths must start there
  // and not at the runtime root.
  const fs::path wine = kit::wineRoot(root);
  EXPECT_EQ(env.at("KELMAR_GFX_DIR_D3DMETAL"), (wine / "lib/kelmar-backends/d3dmetal").string());
  EXPECT_EQ(env.at("DYLD_FRAMEWORK_PATH"), (wine / "lib/external").string() + ":" + (wine / "lib").string());
  EXPECT_FALSE(env.contains("KELMAR_GFX_DIR_METALFX")) << "no MetalFX marker in the stand-in";

  // The MetalFX marker and its five files bring the MetalFX folder and NGX path.
  kit::replaceFile(wine / "lib/wine/x86_64-unix/ntdll.so", "kelmar-graphics-routes-protocol-1: kelmar-graphics-routes-metalfx-1");
  for (const char* f : {"lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll",
                        "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/nvngx.dll",
                        "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/_nvngx.dll",
                        "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/nvngx.so",
                        "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/_nvngx.so"}) {
    kit::replaceFile(wine / f, "ngx");
  }
  // The record was located before the marker and the files were written. The new variables show
  // that these are looked up on each call and not fixed when the runtime is found.
  const Env withMetalFX = runtime->wineEnvironmentOverrides();
  EXPECT_EQ(withMetalFX.at("KELMAR_GFX_DIR_METALFX"), (wine / "lib/kelmar-backends/d3dmetal-metalfx").string());
  EXPECT_EQ(withMetalFX.at("KELMAR_METALFX_NGX_PATH"), "C:\\kelmar\\ngx");
}
