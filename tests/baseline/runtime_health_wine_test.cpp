// The health check over a runtime the real prepare script published from the stand-in
// runtime kit, with DXMT, DXVK and Wine Mono installed and linked: every check green,
// `wine --version` answered by Debian's Wine. Then one small breakage at a time, each
// undone before the next, and the row it must turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/BaselineRuntimeKit.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "components/RuntimeComponentLock.h"
#include "graphics/GraphicsComponentTestTrees.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace Trees = kelmar::testing::GraphicsComponentTestTrees;
namespace doctor = kelmar::baseline::SteamBaselineRuntimeDoctor;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::baseline::SteamBaselineRuntimeDoctorCheckState;
using kelmar::baseline::SteamBaselineRuntimeFingerprint;
using kelmar::components::RuntimeComponentBehind;
using kelmar::components::RuntimeComponentID;
using kelmar::components::RuntimeComponentLockEntry;
using kelmar::components::RuntimeComponentResolvedSet;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using State = SteamBaselineRuntimeDoctorCheckState;

namespace {

// ASSERT_EQ needs a function that returns void, and it leaves only this helper, not its caller.
// The command is printed when it fails.
void runOrFail(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

using kit::mscoreeNaming;

const SteamBaselineRuntimeFingerprint kFingerprint{4, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                                                   "0.90", "2.8", std::nullopt, std::nullopt};

class RuntimeHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KELMAR_SKIP_WITHOUT_D3D12_STUBS();
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    const fs::path stand = dir_.path() / "stand-in";
    kit::assemble(stand);
    const fs::path archives = dir_.path() / "archives";
    fs::create_directories(archives);
    const std::string s = stand.string(), a = archives.string();
    // xz's fastest level: the seed is an xz archive as released, and the default level's
    // compression of it was nearly all of this test's processor time.
    const std::string xz = "bsdtar --options xz:compression-level=0 -cJf '";
    // GStreamer is left out of the seed and packed separately below, since it reaches the script
    // as a component of its own. The single quotes keep a path with blanks in one piece for the
    // shell.
    runOrFail(xz + a + "/seed.tar.xz' -C '" + s + "' --exclude 'wine/lib/GStreamer.framework' wine");
    runOrFail("bsdtar -cf '" + a + "/gstreamer.tar' -C '" + s + "/wine/lib' GStreamer.framework");
    // One small file is enough for the script's archives. The complete DXMT and DXVK trees that
    // the health check looks for are placed further down.
    writeFile(archives / "dxmt/lib/dxmt.txt", "dxmt\n");
    writeFile(archives / "dxvk/lib/dxvk.txt", "dxvk\n");
    runOrFail(xz + a + "/dxmt.tar.xz' -C '" + a + "' dxmt");
    runOrFail(xz + a + "/dxvk.tar.xz' -C '" + a + "' dxvk");
    RuntimeComponentResolvedSet set{"macos", "stable", {}};
    const std::pair<RuntimeComponentID, const char*> files[] = {{RuntimeComponentID::steamBaselineSeed, "seed.tar.xz"},
                                                                {RuntimeComponentID::gstreamer, "gstreamer.tar"},
                                                                {RuntimeComponentID::dxmt, "dxmt.tar.xz"},
                                                                {RuntimeComponentID::dxvk, "dxvk.tar.xz"}};
    for (const auto& [id, name] : files) {
      RuntimeComponentLockEntry entry;
      // Only the id and the local path are filled in; the archives are already on disk, so nothing
      // has to be downloaded.
      entry.componentID = id;
      entry.localPath = archives / name;
      set.components[id] = entry;
    }
    const fs::path script = kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh";
    // The script's exit status must be 0; if it is not, its log becomes the failure message.
    ASSERT_EQ(preparer::runPrepareScript(script, runtimeDir(), runtimeDir() / "logs/prepare.log", {}, kFingerprint, set,
                                         false, {}),
              0)
        << readFile(runtimeDir() / "logs/prepare.log");
    // Looks the runtime up with the fingerprint it was just published under, so this also shows
    // that the record was written and can be read back.
    auto found = locator::preferred(runtimeDir(), kFingerprint);
    ASSERT_TRUE(found);
    runtime_.emplace(*found);

    // The components the graphics installers and the Wine Mono installer would place.
    Trees::makeDXMT(root() / "components/dxmt/0.90");
    Trees::makeDXVK(root() / "components/dxvk/2.8");
    const fs::path mono = root() / "components/winemono/9.4.0/wine-mono-9.4.0/bin";
    writeFile(mono / "libmono-2.0-x86.dll", "x86");
    writeFile(mono / "libmono-2.0-x86_64.dll", "x86_64");
    // Makes Wine ask for 9.4.0, the same version as the component folder above, and does so before
    // linking. The last breakage below names 10.4.1 instead, and the Wine Mono row then turns.
    kit::replaceFile(wineRoot() / "lib/wine/x86_64-windows/mscoree.dll", mscoreeNaming("9.4.0"));
    ASSERT_EQ(kelmar::baseline::WineMonoComponentLocator::linkIntoRuntime(*runtime_).kind,
              kelmar::baseline::WineMonoComponentLocator::LinkResult::Kind::linked);
    // Steam lives in the bottle, outside the runtime, so publishing does not provide it.
    writeFile(bottle() / "drive_c/Program Files (x86)/Steam/Steam.exe", "MZ steam");
  }

  // Describes a healthy machine. runtimeRoot stays unset because the runtime record brings its own
  // root, and no version provider is set, so the default probe really starts Wine.
  doctor::Inputs inputs() const {
    doctor::Inputs in;
    in.steamPrefixURL = bottle();
    in.rosettaIsInstalled = true;
    in.componentsBehind = std::vector<RuntimeComponentBehind>{};
    in.requiredFingerprint = [] { return std::optional(kFingerprint); };
    return in;
  }

  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path root() const { return runtimeDir() / "steam-baseline"; }
  fs::path wineRoot() const { return root() / "wine"; }
  fs::path bottle() const { return dir_.path() / "bottle"; }

  TempDir dir_;
  // Optional because there is no runtime to describe until SetUp() has published and found one.
  std::optional<SteamBaselineRuntime> runtime_;
};

// Puts `bytes` at `path` (or removes it when absent) and restores what was there.
class Replaced {
 public:
  // Whatever is at the path is renamed, not copied, so whole folders work as well as files:
  // components/dxmt becomes components/dxmt.aside and keeps its contents. If the path did not
  // exist, aside_ stays empty.
  Replaced(fs::path path, std::optional<std::string> bytes) : path_(std::move(path)) {
    if (fs::exists(path_)) {
      aside_ = path_;
      aside_ += ".aside";
      fs::rename(path_, aside_);
    }
    // nullopt leaves the path absent; a string, even an empty one, creates a file there.
    if (bytes) writeFile(path_, *bytes);
  }
  // The replacement has to go first, so that the original can be renamed back to a free path. With
  // an empty aside_ nothing was there before and removal is the whole undo, as for the managed
  // graphics manifest, which the fixture never writes.
  ~Replaced() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!aside_.empty()) fs::rename(aside_, path_);
  }

 private:
  fs::path path_, aside_;
};

}  // namespace

TEST_F(RuntimeHealthTest, EveryCheckIsGreenOnAPublishedRuntime) {
  const auto report = doctor::inspect(&*runtime_, inputs());
  std::vector<std::string> ids;
  for (const auto& c : report.checks) {
    ids.push_back(c.id);
    // Names the row with its value and detail, so a failure tells which part of the published
    // runtime is wrong.
    EXPECT_EQ(c.state, State::ok) << c.id << ": " << c.value << " " << c.detail.value_or("");
  }
  // Pins both the set of rows and their order.
  EXPECT_EQ(ids, (std::vector<std::string>{"rosetta", "patched-wine", "d3dmetal-overlay", "gnutls-libiconv",
                                           "wine-gstreamer", "d2d-d3d10-bridge", "runtime-seed-currentness",
                                           "windows-steam-install", "dxmt-component", "dxvk-component",
                                           "wine-mono-component"}));
  EXPECT_EQ(report.failureCount(), 0u);
  // inputs() gives no root, so this path can only come from the runtime record.
  EXPECT_EQ(report.runtimeRootPath, root().string());
  // Debian's Wine answered through the runtime's wine script.
  EXPECT_EQ(report.check("patched-wine")->value.rfind("wine-", 0), 0u) << report.check("patched-wine")->value;
  EXPECT_EQ(report.check("patched-wine")->detail, runtime_->wineBinaryURL().string());
  EXPECT_EQ(report.check("gnutls-libiconv")->detail, (wineRoot() / "lib/wine/x86_64-unix/crypt32.so").string());
  EXPECT_EQ(report.check("d2d-d3d10-bridge")->detail, (wineRoot() / "lib/wine/x86_64-windows/d3d10_1.dll").string());
  EXPECT_EQ(report.check("dxmt-component")->value, "Available · 0.90");
  EXPECT_EQ(report.check("dxvk-component")->value, "Available · 2.8");
  EXPECT_EQ(report.check("wine-mono-component")->value, "Available · 9.4.0");
  EXPECT_TRUE(report.check("runtime-seed-currentness")->detail) << "the manifest's createdAt";

  // Without the runtime record the same folder is found through the candidates; no
  // process is started then, so the value is the file's name.
  auto in = inputs();
  // With no record, the root is the only lead, and the wine binary has to be found below it.
  in.runtimeRoot = root();
  const auto byRoot = doctor::inspect(nullptr, in);
  EXPECT_EQ(byRoot.check("patched-wine")->value, "wine");
  // These rows judge files on disk, so they stay green without a runtime record.
  EXPECT_EQ(byRoot.check("gnutls-libiconv")->state, State::ok);
  EXPECT_EQ(byRoot.check("wine-gstreamer")->state, State::ok);
}

TEST_F(RuntimeHealthTest, EachBreakageTurnsItsRow) {
  const fs::path x64 = wineRoot() / "lib/wine/x86_64-windows";
  const fs::path unix64 = wineRoot() / "lib/wine/x86_64-unix";
  const fs::path gst = runtime_->gstreamerFrameworkURL();
  // Read before anything is broken, so that one case can append a build path to the genuine
  // contents and leave the rest of the module as it was.
  const std::string bridge = readFile(unix64 / "winegstreamer.so");
  struct Case {
    const char* name;
    // Gets both the undo list and the inputs, because some breakages change files and others only
    // what the check is told.
    std::function<void(std::vector<std::unique_ptr<Replaced>>&, doctor::Inputs&)> breakIt;
    const char* id;
    const char* value;
    State state;
    // nullopt means that the detail is not compared, not that it must be absent.
    std::optional<std::string> detail;
  };
  // The inner lambda copies the path and the bytes, since it runs in the loop further down, long
  // after this call has returned.
  auto replace = [](fs::path path, std::optional<std::string> bytes) {
    return [path, bytes](std::vector<std::unique_ptr<Replaced>>& undo, doctor::Inputs&) {
      // Held by pointer because Replaced acts in its destructor: a copy made while the vector
      // grows would put the original back too early.
      undo.push_back(std::make_unique<Replaced>(path, bytes));
    };
  };
  // Two cases fix how the crypto module is searched. The explicit length 19 keeps the zero byte
  // after the 18 letters of the versioned name, which is not accepted even when properly ended.
  // The other has the plain name followed by X instead of a zero byte, and fails as well. So the
  // row needs the unversioned name, ended by its zero byte.
  const std::vector<Case> cases = {
      {"Rosetta absent", [](auto&, doctor::Inputs& in) { in.rosettaIsInstalled = false; }, "rosetta", "Missing",
       State::failure, "Kelmar needs Apple Rosetta to run Windows Steam."},
      {"probe without text", [](auto&, doctor::Inputs& in) { in.wineVersionProvider = [](const SteamBaselineRuntime&) { return std::optional<std::string>(); }; },
       "patched-wine", "wine", State::ok, std::nullopt},
      {"crypto module names only the versioned library",
       replace(unix64 / "crypt32.so", std::string("libgnutls.30.dylib\0", 19)), "gnutls-libiconv", "Incomplete",
       State::failure, "Steam sign-in needs a required security component that is missing or not loaded."},
      {"crypto module name without its zero byte", replace(unix64 / "crypt32.so", std::string("libgnutls.dylibX")),
       "gnutls-libiconv", "Incomplete", State::failure, std::nullopt},
      {"iconv missing", [&](auto& undo, doctor::Inputs&) {
         // Both names of the library go, so neither can stand in for the other.
         undo.push_back(std::make_unique<Replaced>(wineRoot() / "lib/libiconv.2.dylib", std::nullopt));
         undo.push_back(std::make_unique<Replaced>(wineRoot() / "lib/libiconv.dylib", std::nullopt));
       }, "gnutls-libiconv", "Incomplete", State::failure, std::nullopt},
      {"plug-in scanner missing", replace(gst / "Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner", std::nullopt),
       "wine-gstreamer", "Incomplete", State::failure, "Some Steam or game videos need an additional media component."},
      {"Unix bridge names the build folder",
       replace(unix64 / "winegstreamer.so", bridge + "/Users/x/steam-baseline-work/deps/gstreamer/lib"),
       "wine-gstreamer", "Build-cache linked", State::failure, (unix64 / "winegstreamer.so").string()},
      {"two bridge files missing", [&](auto& undo, doctor::Inputs&) {
         // d3d10_1.dll is removed first, yet the expected detail lists d2d1.dll first: the report
         // follows its own order, not that of the removals.
         undo.push_back(std::make_unique<Replaced>(x64 / "d3d10_1.dll", std::nullopt));
         undo.push_back(std::make_unique<Replaced>(x64 / "d2d1.dll", std::nullopt));
       }, "d2d-d3d10-bridge", "Incomplete", State::failure,
       "Missing: lib/wine/x86_64-windows/d2d1.dll, lib/wine/x86_64-windows/d3d10_1.dll"},
      {"manifest undecodable", replace(root() / "manifest.json", std::string("{not json")), "runtime-seed-currentness",
       "Needs repair", State::failure, "Prepared runtime manifest does not record the current seed fingerprint."},
      {"another component set required", [](auto&, doctor::Inputs& in) {
         // The required DXVK is 2.9 while 2.8 was published. `behind` is filled in as well, to
         // show that the mismatch wins: the row is a failure and, as checked in the loop, carries
         // no `behind` list.
         in.requiredFingerprint = [] { auto f = kFingerprint; f.dxvkVersion = "2.9"; return std::optional(f); };
         in.componentsBehind = std::vector<RuntimeComponentBehind>{{RuntimeComponentID::dxvk, "2.8", "2.9"}};
       }, "runtime-seed-currentness", "Update required", State::failure,
       "Prepared runtime does not match the current runtime component set."},
      {"components behind latest", [](auto&, doctor::Inputs& in) {
         // The same component is behind, but the required fingerprint still matches, so this is
         // only a warning.
         in.componentsBehind = std::vector<RuntimeComponentBehind>{{RuntimeComponentID::dxvk, "2.8", "2.9"}};
       }, "runtime-seed-currentness", "Behind latest", State::warning, std::nullopt},
      {"Steam.exe missing", replace(bottle() / "drive_c/Program Files (x86)/Steam/Steam.exe", std::nullopt),
       "windows-steam-install", "Steam.exe missing", State::warning,
       (bottle() / "drive_c/Program Files (x86)/Steam/Steam.exe").string()},
      {"managed graphics manifest damaged",
       replace(bottle() / "drive_c/windows/system32/.kelmar-managed-graphics.json", std::string("{")),
       "windows-steam-install", "Upgrade unfinished", State::warning,
       (bottle() / "drive_c/windows/system32/.kelmar-managed-graphics.json").string()},
      {"DXVK incomplete", replace(root() / "components/dxvk/2.8/d3d8.dll", std::nullopt), "dxvk-component",
       "Component missing", State::warning, std::nullopt},
      {"DXMT gone", replace(root() / "components/dxmt", std::nullopt), "dxmt-component", "Component missing",
       State::warning, std::nullopt},
      {"Wine asks for another Mono", replace(x64 / "mscoree.dll", mscoreeNaming("10.4.1")), "wine-mono-component",
       "Component missing", State::warning, "Wine expects 10.4.1"},
  };
  for (const auto& c : cases) {
    // Fresh inputs for each case, so a changed input needs no undoing; only files go on the undo
    // list.
    auto in = inputs();
    // Must outlive the inspection below, since dropping an entry puts its file back.
    std::vector<std::unique_ptr<Replaced>> undo;
    c.breakIt(undo, in);
    const auto report = doctor::inspect(&*runtime_, in);
    const auto row = report.check(c.id);
    // Stops here when the row is missing, because the lines below dereference it.
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->value, c.value) << c.name;
    EXPECT_EQ(row->state, c.state) << c.name;
    if (c.detail) {
      EXPECT_EQ(row->detail, c.detail) << c.name;
    }
    // Only the broken row changes.
    for (const auto& other : report.checks) {
      if (other.id != c.id) {
        // Guards against one breakage spilling over into rows that do not depend on it, which
        // would mislead whoever reads the report.
        EXPECT_EQ(other.state, State::ok) << c.name << " also turned " << other.id;
      }
    }
    // The one case whose row carries the list: it names the single component that is behind, and
    // it has no detail text.
    if (std::string(c.value) == "Behind latest") {
      EXPECT_EQ(row->behind->size(), 1u);
      EXPECT_FALSE(row->detail);
    } else {
      EXPECT_FALSE(row->behind) << c.name;
    }
    // Destroys the entries and so restores the files now; the inspection that follows must see the
    // repaired runtime.
    undo.clear();
    // A full inspection after each undo ties a failure left behind to the case that caused it, not
    // to the next one.
    EXPECT_EQ(doctor::inspect(&*runtime_, inputs()).failureCount(), 0u) << "undone: " << c.name;
  }
}
