/*
 * Checks the platform layer against real files, environment variables and a real child process,
 * comparing what each call returns with a value worked out by hand or, for 32-bit support, with
 * what the kernel does. Tests that need files build them in a temporary directory of their own.
 * The host root, the locale variables, the language override and the default notification center
 * are shared by the whole process, so what one test sets there can be seen by tests that run after
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "platform/Bundle.h"
#include "platform/HostArchitecture.h"
#include "platform/HostRoot.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::platform;
using kelmar::testing::TempDir;

TEST(HostRoot, ResolvesAbsoluteLocationsUnderTheRoot) {
  EXPECT_EQ(HostRoot::resolve("/Library/Apple/x"), fs::path("/Library/Apple/x"));
  HostRoot::setRoot("/tmp/stand-in");
  // Joining an absolute path to a root with std::filesystem drops the root, so the leading slash
  // has to go before the join for this result.
  EXPECT_EQ(HostRoot::resolve("/Library/Apple/x"), fs::path("/tmp/stand-in/Library/Apple/x"));
  EXPECT_EQ(HostRoot::resolve("usr/bin/lsof"), fs::path("/tmp/stand-in/usr/bin/lsof"));
  HostRoot::setRoot({});
  EXPECT_EQ(HostRoot::root(), fs::path("/"));
}

TEST(UserDefaults, PersistsAcrossInstancesAndKeepsAnUnreadableFile) {
  TempDir dir;
  {
    UserDefaults d(dir / "defaults.json");
    EXPECT_FALSE(d.string("kelmar.language"));
    d.set("kelmar.language", "de");
    d.set("kelmar.msyncMode", true);
  }
  // The first instance has gone out of scope, so these values can only come from the file.
  UserDefaults again(dir / "defaults.json");
  EXPECT_EQ(again.string("kelmar.language"), "de");
  EXPECT_EQ(again.boolean("kelmar.msyncMode"), true);
  EXPECT_FALSE(again.string("kelmar.msyncMode"));  // wrong type reads as absent
  again.remove("kelmar.language");
  // A fresh instance reads the file while the one that removed the key is still alive, so the
  // removal must already be on disk.
  EXPECT_FALSE(UserDefaults(dir / "defaults.json").string("kelmar.language"));

  kelmar::testing::writeFile(dir / "broken.json", "{not json");
  UserDefaults broken(dir / "broken.json");
  EXPECT_FALSE(broken.value("x"));
  EXPECT_TRUE(fs::exists(dir / "broken.json.unreadable"));  // not silently overwritten with less
}

// The file is replaced whole on each write (a new file renamed over it), so its inode
// tells whether a set wrote it.
TEST(UserDefaults, ASetThatChangesNothingWritesNothing) {
  TempDir dir;
  const fs::path file = dir / "defaults.json";
  UserDefaults d(file);
  d.set("kelmar.seenReleaseNotesVersion", "1.5.0 (300)");
  const auto inode = [&] {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto written = inode();
  // A failed stat gives 0, so without this check a file that was never written would pass the next
  // comparison as 0 == 0.
  ASSERT_NE(written, 0u);
  d.set("kelmar.seenReleaseNotesVersion", "1.5.0 (300)");
  EXPECT_EQ(inode(), written);
  d.set("kelmar.seenReleaseNotesVersion", "1.5.1 (301)");
  // The new file exists beside the old one until the rename, so the two cannot share an inode
  // number.
  EXPECT_NE(inode(), written);
  EXPECT_EQ(UserDefaults(file).string("kelmar.seenReleaseNotesVersion"), "1.5.1 (301)");
}

TEST(PreferredLanguages, ComeFromTheLocaleEnvironment) {
  ::setenv("LANGUAGE", "de_DE:fr", 1);
  ::setenv("LANG", "pt_BR.UTF-8", 1);
  // LANGUAGE is split at its colon and comes first, then LANG; underscores become hyphens and the
  // encoding is cut, so pt_BR.UTF-8 gives pt-BR.
  EXPECT_EQ(PreferredLanguages::current(), (std::vector<std::string>{"de-DE", "fr", "pt-BR"}));
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // LC_ALL outranks LANG, which still says pt_BR; the C locale names no language, so the list is
  // empty.
  EXPECT_TRUE(PreferredLanguages::current().empty());
  PreferredLanguages::setForTesting(std::vector<std::string>{"ja"});
  EXPECT_EQ(PreferredLanguages::current(), (std::vector<std::string>{"ja"}));
}

TEST(Bundle, ReadsInformationAndResources) {
  TempDir dir;
  kelmar::testing::writeFile(dir / "Kelmar.app/Contents/Info.json", R"({"CFBundleIdentifier":"app.kelmar.Kelmar","N":1})");
  fs::create_directories(dir / "Kelmar.app/Contents/Resources/fr.lproj");
  auto bundle = Bundle::open(dir / "Kelmar.app");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->identifier(), "app.kelmar.Kelmar");
  EXPECT_FALSE(bundle->infoString("N"));  // only strings
  EXPECT_TRUE(bundle->resourcePath("fr", "lproj"));
  EXPECT_FALSE(bundle->resourcePath("de", "lproj"));
  EXPECT_FALSE(Bundle::open(dir / "missing.app"));
}

TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes) {
  auto& center = NotificationCenter::defaultCenter();
  std::vector<std::optional<std::string>> seen;
  {
    auto token = center.addObserver("KelmarAuthSessionChanged", [&](const Notification& n) { seen.push_back(n.object); });
    center.post("KelmarAuthSessionChanged", "user-1");
    center.post("SomethingElse");
    center.post("KelmarAuthSessionChanged");
  }
  center.post("KelmarAuthSessionChanged", "after");
  // The post without an object arrives as nullopt, while the other name and the post after the
  // token's end leave no entry. Nothing waits before this check, so delivery must be finished when
  // post returns.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"user-1", std::nullopt}));
}

// The probe agrees with the kernel's answer to a real i386 program, Debian's 32-bit
// Wine loader where it is installed: it runs, or fails with "Exec format error".
TEST(HostArchitecture, AgreesWithTheKernelOnARealI386Program) {
  const std::filesystem::path loader = "/usr/lib/wine/wine";
  if (!std::filesystem::exists(loader)) GTEST_SKIP() << "no i386 program to compare with (" << loader << ")";
  kelmar::ChildProcess::Options options;
  options.executable = loader;
  options.arguments = {"--version"};
  bool runs = true;
  try {
    auto child = kelmar::ChildProcess::start(options);
    const auto exit = child.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(exit) << "the loader did not answer";
    runs = !exit->signalled && exit->code == 0;
  } catch (const kelmar::Error& error) {
    // Only ENOEXEC counts as the kernel refusing the format; another start error, such as a
    // missing permission, says nothing about 32-bit support and fails the test.
    ASSERT_EQ(error.code(), ENOEXEC) << error.what();
    runs = false;
  }
  EXPECT_EQ(kelmar::platform::HostArchitecture::runs32BitCode(), runs);
  EXPECT_EQ(kelmar::platform::HostArchitecture::runs32BitCode(), runs) << "the answer is kept";
}
