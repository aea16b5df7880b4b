// Saves follow a game onto the managed runtime: the source found over real bottle
// folders (earlier managed profiles, the game's own user data, the guards against links
// and unusable package names), the copy and its left-out names, the placement that
// never writes over data, and the time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "async/TaskThreads.h"
#include "nwjs/NWJSRuntimeLaunchSaveMigration.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
using Prep::MigrationFailure;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// A bottle with a game at drive_c/Games/Tale and its managed profile folder for one
// account and policy.
struct MigrationBottle {
  // The order of these members matters, since each path is built from the ones above it.
  TempDir temp;
  fs::path bottle = temp / "bottle";
  fs::path gameRoot = bottle / "drive_c/Games/Tale";
  fs::path profiles = bottle / "drive_c/kelmar-managed-nwjs/profiles/100/42";
  // The folder of the current policy. Its siblings under profiles belong to the same account and
  // game, which is where an earlier managed profile is looked for.
  fs::path profile = profiles / "nwjs-current";
  fs::path local = bottle / "drive_c/users/steamuser/AppData/Local";

  // The two files that lead to the saves: the package name "tale" and the Windows user "steamuser"
  // together give the folder local / "tale". The registry file doubles its backslashes, and the
  // C++ literal doubles them again.
  MigrationBottle() {
    writeFile(gameRoot / "package.json", R"({"name":"tale","main":"index.html"})");
    writeFile(bottle / "user.reg", "WINE REGISTRY Version 2\n[Volatile Environment]\n"
                                   "\"USERPROFILE\"=\"C:\\\\users\\\\steamuser\"\n");
  }
  // The file lies below a folder named Default, which is what makes its parent count as a profile.
  void gameSaves(const std::string& folder = "User Data") const {
    writeFile(local / "tale" / folder / "Default/Local Storage/leveldb/000003.log", "game saves");
  }
  void migrate() const { Prep::migrateSaves(profile, gameRoot, bottle); }
};

// Returns the case of the failure that run throws. If nothing is thrown, the test is already
// marked as failed and the value returned is only there to return something. Exceptions of other
// types pass through to the test framework.
MigrationFailure::Case failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const MigrationFailure& failure) {
    return failure.kase();
  }
  ADD_FAILURE() << "no migration failure";
  return MigrationFailure::Case::unreadable;
}

}  // namespace

TEST(NWJSSaveMigration, GameSavesMoveIntoAnEmptyProfile) {
  MigrationBottle b;
  b.gameSaves();
  fs::create_directories(b.profile);  // empty: replaced by the copy
  kelmar::testing::LogLines log;
  b.migrate();
  EXPECT_EQ(readFile(b.profile / "Default/Local Storage/leveldb/000003.log"), "game saves");
  EXPECT_TRUE(log.contains("NW.js saves migrated: User Data -> nwjs-current"));
  for (const auto& item : fs::directory_iterator(b.profiles)) {
    EXPECT_EQ(item.path().filename(), "nwjs-current") << "no staging folder left";
  }

  // A profile that holds anything is never migrated into again.
  writeFile(b.local / "tale/User Data/Default/newer.txt", "newer");
  // The newer file is in the source but must not arrive, because the first migration has filled
  // the profile.
  b.migrate();
  EXPECT_FALSE(fs::exists(b.profile / "Default/newer.txt"));
}

TEST(NWJSSaveMigration, ProfileWithDataIsLeftAloneWithoutReading) {
  MigrationBottle b;
  writeFile(b.profile / "Preferences", "{}");
  writeFile(b.gameRoot / "package.json", "not json");  // would be refused if it were read
  EXPECT_NO_THROW(b.migrate());
  EXPECT_EQ(readFile(b.profile / "Preferences"), "{}");
}

TEST(NWJSSaveMigration, NewestEarlierManagedProfileWins) {
  MigrationBottle b;
  using namespace std::chrono_literals;
  writeFile(b.profiles / "nwjs-old/Default/save.txt", "old");
  writeFile(b.profiles / "nwjs-recent/Default/save.txt", "recent");
  // This folder and no-default get the newest times of all below, so choosing by time alone would
  // pick one of them. The first is ruled out by its name and the second by having no Default
  // folder. Of the two left, one hour old beats two hours old.
  writeFile(b.profiles / ".migration-STALE/Default/save.txt", "staging");
  writeFile(b.profiles / "no-default/save.txt", "x");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(b.profiles / "nwjs-old/Default/save.txt", now - 2h);
  fs::last_write_time(b.profiles / "nwjs-recent/Default/save.txt", now - 1h);
  fs::last_write_time(b.profiles / ".migration-STALE/Default/save.txt", now);
  fs::last_write_time(b.profiles / "no-default/save.txt", now);
  b.gameSaves();  // newer than both profiles, still not the source
  EXPECT_EQ(Prep::saveSource(b.gameRoot, b.bottle, b.profile), b.profiles / "nwjs-recent");
  b.migrate();
  EXPECT_EQ(readFile(b.profile / "Default/save.txt"), "recent");
}

TEST(NWJSSaveMigration, SourcesThatCannotBeTrusted) {
  MigrationBottle b;
  b.gameSaves();
  // The switch is found among other arguments and in any letter case. The answer is nullopt and
  // not a failure: there is nothing to bring along, and the launch may go on.
  writeFile(b.gameRoot / "package.json", R"({"name":"tale","chromium-args":"--mixed --USER-Data-Dir=x"})");
  EXPECT_EQ(Prep::saveSource(b.gameRoot, b.bottle, b.profile), std::nullopt) << "the game picks its own folder";

  // The name becomes a folder name under Local, so a missing or empty one, "..", a slash, a colon
  // or a number is refused, as is a manifest that is no object or no JSON. Without this a name
  // could lead out of that folder.
  for (const char* manifest : {R"({"main":"index.html"})", R"({"name":".."})", R"({"name":"a/b"})", R"({"name":"a:b"})",
                               R"({"name":""})", R"({"name":7})", "[1]", "broken"}) {
    writeFile(b.gameRoot / "package.json", manifest);
    EXPECT_EQ(failureOf([&] { Prep::saveSource(b.gameRoot, b.bottle, b.profile); }),
              MigrationFailure::Case::unrecognizedProfile)
        << manifest;
  }

  // A usable name without a folder is the normal state of a game never played, so it is no
  // failure.
  writeFile(b.gameRoot / "package.json", R"({"name":"missing"})");
  EXPECT_EQ(Prep::saveSource(b.gameRoot, b.bottle, b.profile), std::nullopt) << "no saves yet";

  writeFile(b.gameRoot / "package.json", R"({"name":"nodefault"})");
  // Here the game's folder exists but holds no Default anywhere it is looked for. That is refused
  // and not taken as "no saves", since data may be there in a form not understood.
  fs::create_directories(b.local / "nodefault/Other");
  EXPECT_EQ(failureOf([&] { Prep::saveSource(b.gameRoot, b.bottle, b.profile); }),
            MigrationFailure::Case::unrecognizedProfile);

  // User Data as a link to a folder outside drive_c.
  writeFile(b.gameRoot / "package.json", R"({"name":"linked"})");
  writeFile(b.temp / "outside/Default/secret.txt", "not the game's");
  fs::create_directories(b.local / "linked");
  // The target has a Default folder, so it would pass for a profile by its shape. It is refused
  // because of where the link leads, and no profile may be created from it.
  fs::create_directory_symlink(b.temp / "outside", b.local / "linked/User Data");
  EXPECT_EQ(failureOf([&] { Prep::saveSource(b.gameRoot, b.bottle, b.profile); }),
            MigrationFailure::Case::unrecognizedProfile);
  EXPECT_THROW(b.migrate(), MigrationFailure);
  EXPECT_FALSE(fs::exists(b.profile));

  // A Default folder directly in the package's folder is a source too.
  writeFile(b.gameRoot / "package.json", R"({"name":"flat"})");
  writeFile(b.local / "flat/Default/save.txt", "flat");
  EXPECT_EQ(Prep::saveSource(b.gameRoot, b.bottle, b.profile), b.local / "flat");
}

TEST(NWJSSaveMigration, CopyLeavesOutCachesLocksAndLinks) {
  TempDir temp;
  const fs::path source = temp / "source";
  writeFile(source / "Default/Preferences", "prefs");
  // Hidden files are kept; only the names of caches, crash reports and locks are left out.
  writeFile(source / "Default/.hidden", "hidden");
  writeFile(source / "Default/GPUCache/data_0", "cache");
  // Placed two levels further down to show that a left-out name counts at any depth, while "kept"
  // beside it is copied.
  writeFile(source / "Default/deep/Code Cache/js/index", "cache");
  writeFile(source / "Default/deep/kept/file", "kept");
  writeFile(source / "Crash Reports/report", "crash");
  writeFile(source / "SingletonLock", "lock");
  writeFile(source / "LOCKFILE", "lock");
  // One link leads to nothing and the other to Default. Following them would fail on the first and
  // copy the saves twice for the second.
  fs::create_symlink(temp / "elsewhere", source / "Default/link");
  fs::create_directory_symlink(source / "Default", source / "DefaultLink");
  Prep::copyProfile(source, temp / "copy");
  std::vector<std::string> copied;
  for (const auto& item : fs::recursive_directory_iterator(temp / "copy")) {
    copied.push_back(item.path().lexically_relative(temp / "copy").string());
  }
  // A directory iterator promises no order, so the names are sorted before they are compared with
  // the full list.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Default", "Default/.hidden", "Default/Preferences", "Default/deep",
                                              "Default/deep/kept", "Default/deep/kept/file"}));
  EXPECT_THROW(Prep::copyProfile(source, temp / "copy"), std::exception) << "the destination must not exist";
}

TEST(NWJSSaveMigration, WindowsUserFromTheRegistry) {
  TempDir temp;
  EXPECT_EQ(Prep::windowsUser(temp.path()), "crossover") << "no user.reg";
  // TEMP also holds a path below users, but only USERPROFILE may name the user, so the fallback is
  // used.
  writeFile(temp / "user.reg", "[Environment]\n\"TEMP\"=\"C:\\\\users\\\\x\\\\Temp\"\n");
  EXPECT_EQ(Prep::windowsUser(temp.path()), "crossover");
  // Key and path match in any letter case, and a user name with a space is kept whole.
  writeFile(temp / "user.reg", "\"userprofile\"=\"c:\\\\Users\\\\Ann Lee\"\n");
  EXPECT_EQ(Prep::windowsUser(temp.path()), "Ann Lee");
  // ".." would lead out of the users folder, so it is not taken as a name.
  writeFile(temp / "user.reg", "\"USERPROFILE\"=\"C:\\\\users\\\\..\"\n");
  EXPECT_EQ(Prep::windowsUser(temp.path()), "crossover");
  // The first line has a further folder after the user and does not match. The search goes on to
  // the next line instead of settling for "a".
  writeFile(temp / "user.reg", "\"USERPROFILE\"=\"C:\\\\users\\\\a\\\\b\"\n\"USERPROFILE\"=\"C:\\\\users\\\\second\"\n");
  EXPECT_EQ(Prep::windowsUser(temp.path()), "second") << "the first occurrence of the whole pattern";
}

TEST(NWJSSaveMigration, DeadlineAndTimeLimit) {
  MigrationBottle b;
  b.gameSaves();
  bool ran = false;
  EXPECT_EQ(failureOf([&] {
              // The deadline lies one second in the past, so the function passed in must not be
              // called at all.
              Prep::migrateSaves({b.profile}, std::chrono::steady_clock::now() - std::chrono::seconds(1),
                                 [&](const fs::path&) { ran = true; });
            }),
            MigrationFailure::Case::tooSlow);
  EXPECT_FALSE(ran) << "nothing starts once the deadline has passed";

  // A migration held back past the time left: the caller goes on, the copy later ends.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool finished = false;
  };
  // Held by shared_ptr and captured by value, because the migration's thread goes on using it
  // after migrateSaves has given up and returned.
  auto gate = std::make_shared<Gate>();
  EXPECT_EQ(failureOf([&] {
              Prep::migrateSaves({b.profile}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200),
                                 [gate](const fs::path&) {
                                   std::unique_lock lock(gate->lock);
                                   // Holds the migration until the test opens the gate, well past
                                   // the 200 milliseconds allowed, so the time limit is sure to be
                                   // reached.
                                   gate->changed.wait(lock, [&] { return gate->open; });
                                   gate->finished = true;
                                   gate->changed.notify_all();
                                 });
            }),
            MigrationFailure::Case::tooSlow);
  // The copy left running is a task thread, which the application's teardown waits for.
  EXPECT_GE(kelmar::async::TaskThreads::running(), 1u);
  {
    std::unique_lock lock(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    // Waits for the thread to finish its part, so that it does not run on into the checks below.
    // The wait gives up the lock, which the thread needs in order to see the open gate.
    gate->changed.wait(lock, [&] { return gate->finished; });
  }

  // Errors end the loop at the first profile that fails.
  std::vector<fs::path> seen;
  EXPECT_EQ(failureOf([&] {
              Prep::migrateSaves({b.profile, b.profiles / "second"}, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                 [&](const fs::path& p) {
                                   seen.push_back(p);
                                   // The failure has to reach the caller with its case intact. It
                                   // must not turn into tooSlow, as there are 30 seconds left.
                                   throw MigrationFailure(MigrationFailure::Case::unreadable);
                                 });
            }),
            MigrationFailure::Case::unreadable);
  // The second profile was never tried.
  EXPECT_EQ(seen.size(), 1u);

  // The calls above ran functions that copy nothing, so the profile is still absent and this
  // overload, which does the real copy, finds the game's saves waiting.
  Prep::migrateSaves({b.profile}, b.gameRoot, b.bottle, std::chrono::steady_clock::now() + std::chrono::seconds(35));
  EXPECT_TRUE(fs::exists(b.profile / "Default"));
}

TEST(NWJSSaveMigration, StaleStagingFolders) {
  MigrationBottle b;
  const fs::path staging = b.profiles / ".migration-LEFT";
  fs::create_directories(staging);
  const auto now = std::chrono::system_clock::now();
  // The limit lies at 300 seconds of age, tried one second to either side. The time is an
  // argument, so the test need not wait.
  EXPECT_FALSE(Prep::isStaleStaging(staging, now + std::chrono::seconds(299)));
  EXPECT_TRUE(Prep::isStaleStaging(staging, now + std::chrono::seconds(301)));
  b.gameSaves();
  b.migrate();
  EXPECT_TRUE(fs::exists(staging)) << "a fresh staging folder may still be in use";

  EXPECT_TRUE(Prep::isEmptyOrAbsent(b.temp / "nothing"));
  writeFile(b.temp / "file", "x");
  // A plain file in the profile's place counts as data, so it is not replaced.
  EXPECT_FALSE(Prep::isEmptyOrAbsent(b.temp / "file"));
  fs::create_directories(b.temp / "empty");
  EXPECT_TRUE(Prep::isEmptyOrAbsent(b.temp / "empty"));
  writeFile(b.temp / "hidden/.x", "");
  // A hidden file is enough to make a folder count as filled, even though the file itself is
  // empty.
  EXPECT_FALSE(Prep::isEmptyOrAbsent(b.temp / "hidden"));
}
