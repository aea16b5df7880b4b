// Finding, choosing, describing and removing installed WineMetalGL copies, over
// stand-in trees made of Debian's Wine builds in a temporary runtime, and the release
// state read from a real lock file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "support/WineMetalGLTree.h"
#include "baseline/SteamBaselineRuntime.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace Locator = WineMetalGLComponentLocator;
namespace Tree = testing::WineMetalGLTree;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

class WineMetalGLComponentTest : public ::testing::Test {
 protected:
  fs::path versionFolder(const std::string& version) const { return runtimeRoot / Locator::kSubpath / version; }

  // The members below are built from this path and are initialised in the order of declaration, so
  // the folder has to come first.
  TempDir temp;
  fs::path runtimeRoot = temp / "steam-baseline";
  // None of these paths needs to exist. The tests work on the component folder below the runtime
  // root.
  baseline::SteamBaselineRuntime runtime{runtimeRoot, runtimeRoot / "wine/bin/wine",
                                         runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                                         runtimeRoot / "external/GStreamer.framework"};
};

TEST_F(WineMetalGLComponentTest, AFolderIsACopyOnlyWithEveryFileOfTheRightKind) {
  struct Case {
    const char* name;
    const char* path;
    std::string replacement;  // empty: the file is removed; "x64": Debian's x86-64 build
  };
  const Case cases[] = {
      {"a 32-bit forwarder that is an x86-64 library", "forwarder/i386-windows/opengl32.dll", "x64"},
      {"a missing 64-bit library", "lib/wine/x86_64-windows/winemetalgl.dll", ""},
      {"a Windows library that is no PE image", "lib/wine/i386-windows/winemetalgl.dll", "MZ but nothing more"},
      {"an ARM64 Mach-O Unix library", "lib/wine/x86_64-unix/winemetalgl.so", Tree::machO(0x0C)},
      {"a Unix library shorter than its header", "lib/wine/x86_64-unix/libwinemetalgl.dylib", "\xCF\xFA\xED"},
      {"a missing Unix library", "lib/wine/x86_64-unix/libwinemetalgl.dylib", ""},
  };
  const fs::path folder = versionFolder("4.4.1-kelmar.1");
  Tree::make(folder);
  // The version is taken from the name of the folder.
  EXPECT_EQ(Locator::component(folder), (WineMetalGLComponent{"4.4.1-kelmar.1", folder}));
  EXPECT_EQ(Locator::component(folder)->wineDLLPathURL(), folder / "lib/wine");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the tree is made again each time to undo the previous damage.
    // Otherwise a later case could be refused because of an earlier one.
    Tree::make(folder);
    if (c.replacement.empty()) {
      fs::remove(folder / c.path);
    } else if (c.replacement == "x64") {
      // This is a genuine PE library, but for x86-64 and in the i386 folder, so checking that the
      // file is some PE image would not be enough.
      Tree::copyReal(Tree::kDebianX64 / "opengl32.dll", folder / c.path);
    } else {
      // The file exists in these cases and only its content is wrong: a bare MZ start without a PE
      // header, a library for another processor, or three bytes that are too few for a header. The
      // short one must be refused without reading past its end.
      writeFile(folder / c.path, c.replacement);
    }
    EXPECT_FALSE(Locator::component(folder));
  }
}

TEST_F(WineMetalGLComponentTest, InstalledCopiesNewestFirstAndTheCopyEachReleaseAllows) {
  Tree::make(versionFolder("4.9.0"));
  Tree::make(versionFolder("4.10.0"));
  // This folder and the next hold complete trees with a version above 4.10.0, so only their names,
  // which start with a dot, keep them out of the list.
  Tree::make(runtimeRoot / Locator::kSubpath / ".4.11.0.tmp-0E8A1C3B-6C1F-4C2E-9D55-3B1A7F9E2D10");
  Tree::make(runtimeRoot / Locator::kSubpath / ".extract-4.11.0-0E8A1C3B-6C1F-4C2E-9D55-3B1A7F9E2D10");
  Tree::make(versionFolder("4.12.0"));
  // The highest visible version lacks one file and is therefore no copy at all.
  fs::remove(versionFolder("4.12.0") / "lib/wine/x86_64-unix/winemetalgl.so");
  writeFile(runtimeRoot / Locator::kSubpath / "notes.txt", "not a copy");

  std::vector<std::string> versions;
  for (const auto& copy : Locator::installed(runtime)) versions.push_back(copy.version);
  // The order is by number, newest first: 10 is above 9, while text order would put 4.9.0 in
  // front.
  EXPECT_EQ(versions, (std::vector<std::string>{"4.10.0", "4.9.0"}));

  struct Case {
    const char* name;
    Locator::Release release;
    std::optional<std::string> expected;
  };
  // Only an unknown state falls back to the newest copy. 4.11.0 exists solely in the two hidden
  // folders, so a lock that names it finds nothing, and a withdrawn release gives nothing although
  // two copies are usable.
  const Case cases[] = {
      {"unknown lock: the newest copy", Locator::Indeterminate{}, "4.10.0"},
      {"locked version installed", Locator::Current{"4.9.0"}, "4.9.0"},
      {"locked version not installed", Locator::Current{"4.11.0"}, std::nullopt},
      {"withdrawn while copies remain", Locator::Withdrawn{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = Locator::locate(&runtime, c.release);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->version) : std::nullopt, c.expected);
  }
  // A null runtime gives no copy, even in the state that accepts the newest one.
  EXPECT_FALSE(Locator::locate(nullptr, Locator::Indeterminate{}));

  // The folder of this second runtime is never created, so the search meets a missing component
  // folder and must return an empty list and not fail.
  baseline::SteamBaselineRuntime empty(temp / "other", temp / "other/wine/bin/wine", temp / "other/D3DMetal",
                                       temp / "other/GStreamer.framework");
  EXPECT_TRUE(Locator::installed(empty).empty());
}

TEST_F(WineMetalGLComponentTest, SnapshotNamesTheChosenCopyOrEveryRequiredPath) {
  // The snapshot is compared as a whole, so the order of these six paths is part of what is
  // checked.
  const std::vector<std::string> allSix = {
      "lib/wine/x86_64-windows/winemetalgl.dll", "lib/wine/i386-windows/winemetalgl.dll",
      "forwarder/x86_64-windows/opengl32.dll",   "forwarder/i386-windows/opengl32.dll",
      "lib/wine/x86_64-unix/winemetalgl.so",     "lib/wine/x86_64-unix/libwinemetalgl.dylib",
  };
  // This one value serves for each way of having no copy: nothing installed, a withdrawn release,
  // no runtime and a damaged copy. The report does not tell them apart.
  const plans::GraphicsComponentSnapshot missing{false, std::nullopt, std::nullopt, allSix};
  EXPECT_EQ(Locator::snapshot(&runtime), missing);

  Tree::make(versionFolder("4.4.1-kelmar.1"));
  // The application's lock is absent here: the release state is unknown, the newest
  // copy serves.
  const plans::GraphicsComponentSnapshot found{true, "4.4.1-kelmar.1", versionFolder("4.4.1-kelmar.1").string(), {}};
  EXPECT_EQ(Locator::snapshot(&runtime), found);
  EXPECT_EQ(Locator::snapshot(&runtime, Locator::Current{"4.4.1-kelmar.1"}), found);
  EXPECT_EQ(Locator::snapshot(&runtime, Locator::Withdrawn{}), missing);
  EXPECT_EQ(Locator::snapshot(nullptr), missing);

  // One wrong file: not a copy, and every path is reported, not only that one.
  Tree::copyReal(Tree::kDebianX64 / "opengl32.dll", versionFolder("4.4.1-kelmar.1") / "forwarder/i386-windows/opengl32.dll");
  EXPECT_EQ(Locator::snapshot(&runtime), missing);
}

TEST_F(WineMetalGLComponentTest, ReleaseStateFromTheLockFile) {
  // The store gets its own cache folder and lock path, so the application's lock is neither read
  // nor changed.
  const components::RuntimeComponentStore store = components::RuntimeComponentStore::standard(temp / "cache", temp / "lock.json");
  // No lock file has been written yet, and a missing lock means unknown, not withdrawn.
  EXPECT_EQ(Locator::release(store), Locator::Release(Locator::Indeterminate{}));

  components::RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  lock.updatedAt = std::chrono::system_clock::now();
  const auto entry = [](components::RuntimeComponentID id, const std::string& version) {
    components::RuntimeComponentLockEntry e;
    e.componentID = id;
    e.version = version;
    e.downloadURL = "https://components.invalid/" + id.rawValue() + "/" + version;
    return e;
  };
  lock.components = {entry(components::RuntimeComponentID::dxvk, "2.7.1")};
  store.writeLock(lock);
  // The lock can be read and has no WineMetalGL entry, which is what marks the release as
  // withdrawn.
  EXPECT_EQ(Locator::release(store), Locator::Release(Locator::Withdrawn{}));

  // The components are the same as before, but WineMetalGL is now listed as skipped. Its absence
  // then no longer means withdrawal, and the state goes back to unknown.
  lock.skippedOptional = std::vector<components::RuntimeComponentID>{components::RuntimeComponentID::winemetalgl};
  store.writeLock(lock);
  EXPECT_EQ(Locator::release(store), Locator::Release(Locator::Indeterminate{}));

  lock.components.push_back(entry(components::RuntimeComponentID::winemetalgl, "4.4.1-kelmar.1"));
  lock.skippedOptional.reset();
  store.writeLock(lock);
  EXPECT_EQ(Locator::release(store), Locator::Release(Locator::Current{"4.4.1-kelmar.1"}));

  writeFile(temp / "lock.json", "{ not json");
  // Unreadable text counts as unknown and does not throw. Treating it as withdrawn would take a
  // usable copy out of service because of a damaged file.
  EXPECT_EQ(Locator::release(store), Locator::Release(Locator::Indeterminate{}));
}

TEST_F(WineMetalGLComponentTest, LaunchEnvironment) {
  // The copy is only described here and not created, since the variables follow from its paths.
  const WineMetalGLComponent copy{"4.4.1-kelmar.1", versionFolder("4.4.1-kelmar.1")};
  const std::string library = (versionFolder("4.4.1-kelmar.1") / "lib/wine").string();
  const std::string logs = (core::AppPaths::logsDir() / "winemetalgl").string() + "/";
  // An existing search path stays in front and the library folder is added after a colon. For an
  // empty or absent value the result is the library folder alone, with no stray colon at the
  // start.
  for (const auto& [existing, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"/opt/x", "/opt/x:" + library}, {"", library}, {std::nullopt, library}}) {
    SCOPED_TRACE(existing.value_or("(none)"));
    EXPECT_EQ(Locator::environment(copy, existing), (std::map<std::string, std::string>{
                                                        {"WINEDLLPATH", expected},
                                                        {"KELMAR_GFX_DIR_MESAGL", library},
                                                        {"WINEMETALGL_X87", "0"},
                                                        {"WINEMETALGL_LOG_FILE", logs},
                                                    }));
  }
}

TEST_F(WineMetalGLComponentTest, RemovingAWithdrawnReleaseTakesEveryCopyAndTheCachedArchives) {
  std::mutex mutex;
  std::vector<platform::SystemLog::Entry> entries;
  // The sink refers to local variables of this test, so it has to be taken out again before they
  // go out of scope.
  platform::SystemLog::setSinkForTesting([&](const platform::SystemLog::Entry& entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  });
  Tree::make(versionFolder("4.9.0"));
  Tree::make(versionFolder("4.10.0"));
  const fs::path cache = temp / "cache";
  writeFile(cache / "winemetalgl/4.10.0/x86_64-module.tar.xz", "archive");
  writeFile(cache / "dxvk/2.7.1/dxvk-2.7.1.tar.gz", "another component's archive");

  // The copies in the runtime and the archives in the cache are removed by one call, and each
  // whole WineMetalGL folder goes, not just the version folders in it.
  Locator::removeWithdrawn(runtime, cache);
  EXPECT_FALSE(fs::exists(runtimeRoot / Locator::kSubpath));
  EXPECT_FALSE(fs::exists(cache / "winemetalgl"));
  // The cache is shared with other components, so only the WineMetalGL part may disappear.
  EXPECT_TRUE(fs::exists(cache / "dxvk/2.7.1/dxvk-2.7.1.tar.gz"));
  {
    // The lock is held only in this block. The sink takes the same mutex, so holding it during the
    // next call would block any message that call logs.
    std::lock_guard lock(mutex);
    ASSERT_EQ(entries.size(), 2u);
    // The runtime folder is handled before the cache folder, and each folder gets its own message.
    EXPECT_EQ(entries[0].message, "Remove withdrawn WineMetalGL: " + (runtimeRoot / Locator::kSubpath).string());
    EXPECT_EQ(entries[1].message, "Remove withdrawn WineMetalGL: " + (cache / "winemetalgl").string());
    entries.clear();
  }

  // Nothing left: nothing to log.
  Locator::removeWithdrawn(runtime, cache);
  // The sink is removed before the final check, so nothing can be added to the list while it is
  // read.
  platform::SystemLog::setSinkForTesting(nullptr);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(entries.empty());
}

TEST_F(WineMetalGLComponentTest, AFailedRemovalIsLoggedAndTheOtherFolderStillGoes) {
  // Root is not bound by the permission bits, so the removal would succeed and there would be no
  // failure to observe.
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root from removing it";
  std::mutex mutex;
  std::vector<platform::SystemLog::Entry> entries;
  platform::SystemLog::setSinkForTesting([&](const platform::SystemLog::Entry& entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  });
  const fs::path cache = temp / "cache";
  Tree::make(versionFolder("4.10.0"));
  writeFile(cache / "winemetalgl/4.10.0/x86_64-module.tar.xz", "archive");
  // Deleting an entry needs write permission on the folder that holds it. Without it the contents
  // of lib/wine cannot be removed, and the removal of the whole tree fails.
  fs::permissions(versionFolder("4.10.0") / "lib/wine", fs::perms::owner_write, fs::perm_options::remove);
  Locator::removeWithdrawn(runtime, cache);
  // The permission is put back before the checks, because an assertion may leave the test early
  // and the temporary folder still has to be deleted.
  fs::permissions(versionFolder("4.10.0") / "lib/wine", fs::perms::owner_write, fs::perm_options::add);
  platform::SystemLog::setSinkForTesting(nullptr);
  // The failure in the runtime folder must not stop the call before it reaches the cache.
  EXPECT_FALSE(fs::exists(cache / "winemetalgl"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, platform::SystemLog::Level::error);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix. The
  // rest of the message is left open, as the error text may differ between systems.
  EXPECT_EQ(entries[0].message.rfind("Remove withdrawn WineMetalGL failed: ", 0), 0u) << entries[0].message;
  EXPECT_EQ(entries[1].message, "Remove withdrawn WineMetalGL: " + (cache / "winemetalgl").string());
}

}  // namespace
}  // namespace kelmar::graphics::installers
