// The bottle's Steam accounts, the locked run over them and the transaction journal that
// keeps an account's localconfig.vdf and the manifest together across failures and kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeMutationGate.h"
#include "support/KillRounds.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace jr = kelmar::recipes;
using JRCode = jr::CompatibilityRecipeError::Code;
using JRExecutor = jr::CompatibilityRecipeExecutor;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// The two contents differ in both key and value, so a test can tell which whole version is on
// disk.
const char* const kJROldConfig = "\"UserLocalConfigStore\" { \"old\" \"1\" }\n";
const char* const kJRNewConfig = "\"UserLocalConfigStore\" { \"new\" \"2\" }\n";

// An executor on a bottle that starts without accounts; tests add them as needed. Steam counts as
// stopped and the clock stands still, so the outcome and the name of a file set aside are
// predictable.
struct JournalWorld {
  kelmar::testing::TempDir dir;
  fs::path recipes = dir / "recipes";
  fs::path bottle = dir / "bottle";
  JRExecutor executor{recipes / "managed-launch-options.json", recipes / "backups", recipes / "pending-transaction.json"};

  JournalWorld() {
    // Without this provider an executor assumes Steam is running and refuses to work, as the
    // unwired one below does.
    executor.steamRunningProvider = [] { return false; };
    executor.clock = [] { return *kelmar::Json::parseISO8601("2025-03-01T09:15:00Z"); };
  }
  fs::path userFolder(const std::string& id) const { return bottle / "drive_c/Program Files (x86)/Steam/userdata" / id; }
  // Creates the account's folder and file together and returns the file's path, which the commit
  // tests need as the transaction's target.
  fs::path addUser(const std::string& id, const std::string& text = kJROldConfig) const {
    const fs::path config = userFolder(id) / "config/localconfig.vdf";
    writeFile(config, text);
    return config;
  }
  // A single disabled game tells manifests apart: in the commit tests 1 marks the old state and 2
  // the new one.
  jr::CompatibilityRecipeManagedManifest manifestWith(std::uint64_t disabled) const {
    jr::CompatibilityRecipeManagedManifest manifest;
    manifest.disabledAppIDs = {disabled};
    return manifest;
  }
  std::string manifestBytes(std::uint64_t disabled) const {
    return jr::CompatibilityRecipeManagedManifestCodec::encode(manifestWith(disabled));
  }
  // Recovery runs under the process-wide lock. No value means it went through; a recipe error
  // comes back as its code, and any other exception reaches the test.
  std::optional<JRCode> recoverFailure() const {
    try {
      std::lock_guard lock(jr::CompatibilityRecipeMutationGate::lock());
      executor.recoverPendingTransactionIfNeeded();
      return std::nullopt;
    } catch (const jr::CompatibilityRecipeError& error) {
      return error.recipeCode();
    }
  }
};

std::vector<std::string> jrIDs(const std::vector<jr::CompatibilityRecipeSteamUser>& users) {
  std::vector<std::string> out;
  for (const auto& user : users) out.push_back(user.id);
  return out;
}

TEST(SteamAccountDiscovery, NumericFoldersWithALocalConfigInTextOrder) {
  JournalWorld w;
  // A bottle without a userdata folder yields an empty list, not an error.
  EXPECT_TRUE(JRExecutor::discoverSteamUsers(w.bottle).empty());
  w.addUser("123");
  w.addUser("0456");
  w.addUser("abc");
  w.addUser(".cache");
  // A numeric folder without localconfig.vdf does not count as an account.
  fs::create_directories(w.userFolder("789") / "config");
  w.addUser("9");
  w.addUser("10");
  w.addUser("+5");
  // One more than the largest unsigned 64-bit number, so it cannot be read as an account ID.
  w.addUser("18446744073709551616");  // beyond 64 bits
  const auto users = JRExecutor::discoverSteamUsers(w.bottle);
  // The order is that of the text, not of the numbers: the plus sign sorts before the digits, and
  // "10" and "123" come before "9". Leading zeros and the sign stay in the ID.
  EXPECT_EQ(jrIDs(users), (std::vector<std::string>{"+5", "0456", "10", "123", "9"}));
  EXPECT_EQ(users[1].localConfigURL, w.userFolder("0456") / "config/localconfig.vdf");
}

TEST(SteamAccountRuns, DeferredWithoutAccountsAndRefusedWhileSteamRunsOrTheEnvironmentIsAway) {
  JournalWorld w;
  bool called = false;
  const auto summary = w.executor.withBottleSteamUsers(w.bottle, [&](auto&, auto&, auto&) { called = true; });
  EXPECT_TRUE(summary.isDeferred);
  EXPECT_FALSE(called);
  // All collections are empty and just the last member, the deferred flag, is set.
  EXPECT_EQ(summary, (jr::CompatibilityRecipeApplySummary{{}, {}, {}, {}, true}));

  w.addUser("1");
  // Uses the same paths but has none of the callbacks set.
  JRExecutor unwired(w.executor.manifestURL(), w.executor.backupsDir(), w.executor.transactionURL());
  // The unwired executor goes first and fails on its Steam check. The archive callback belongs
  // only to the other executor, which then fails for that reason.
  for (auto [executor, expected] : {std::pair{&unwired, JRCode::steamRunning}, std::pair{&w.executor, JRCode::environmentArchivePending}}) {
    w.executor.environmentArchivePending = [] { return true; };
    try {
      executor->withBottleSteamUsers(w.bottle, [&](auto&, auto&, auto&) { called = true; });
      ADD_FAILURE() << "the run went ahead";
    } catch (const jr::CompatibilityRecipeError& error) {
      EXPECT_EQ(error.recipeCode(), expected);
    }
  }
  EXPECT_FALSE(called);
}

TEST(SteamAccountRuns, AnOrdinaryFailureIsolatesItsAccountAndAnAbortingOneStopsTheRun) {
  JournalWorld w;
  w.addUser("1");
  w.addUser("2");
  kelmar::testing::LogLines log;
  std::vector<std::string> visited;
  // The callback may change the manifest and the summary it is given, but those changes count only
  // if it returns normally.
  const auto summary = w.executor.withBottleSteamUsers(w.bottle, [&](const auto& user, auto& manifest, auto& summary) {
    visited.push_back(user.id);
    manifest.disabledAppIDs.insert(user.id == "1" ? 100 : 200);
    summary.appliedAppIDs.insert(user.id == "1" ? 100 : 200);
    // Thrown after both inserts, so there are half-made changes to discard. Game 100 must be
    // missing from the summary, while account 2 still adds 200.
    if (user.id == "1") throw std::runtime_error("broken account");
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(summary.failedSteamUserIDs, (std::set<std::string>{"1"}));
  EXPECT_EQ(summary.appliedAppIDs, (std::set<std::uint64_t>{200}));
  EXPECT_TRUE(log.contains("Restore a runtime profile for a Steam account"));

  visited.clear();
  try {
    w.executor.withBottleSteamUsers(w.bottle, [&](const auto& user, auto&, auto&) {
      visited.push_back(user.id);
      // An invalid manifest concerns all accounts, so this error leaves the run at once and
      // account 2 is never visited.
      throw jr::CompatibilityRecipeError(JRCode::invalidManagedManifest);
    });
    ADD_FAILURE() << "the run went on";
  } catch (const jr::CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), JRCode::invalidManagedManifest);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"1"}));
}

TEST(SteamAccountRuns, HoldsTheProcessWideLockWhichTheSameThreadMayTakeAgain) {
  JournalWorld w;
  w.addUser("1");
  // Starts as true so that the test fails if the other thread never stores its result.
  std::atomic<bool> otherThreadGotIt{true};
  w.executor.withBottleSteamUsers(w.bottle, [&](auto&, auto&, auto&) {
    EXPECT_NO_THROW(w.executor.loadManifest());  // recursive
    // The attempt needs a thread of its own, because the lock would let its present owner in
    // again.
    std::thread other([&] {
      auto& lock = jr::CompatibilityRecipeMutationGate::lock();
      otherThreadGotIt = lock.try_lock();
      // If the lock was obtained after all, it has to be released by the thread that took it, or
      // later tests would hang.
      if (otherThreadGotIt) lock.unlock();
    });
    // Joining inside the callback makes sure the attempt happens while the run still holds the
    // lock.
    other.join();
  });
  EXPECT_FALSE(otherThreadGotIt);
}

TEST(TransactionJournal, CommitWritesBothFilesAndDropsTheJournal) {
  JournalWorld w;
  const fs::path config = w.addUser("1");
  writeFile(w.executor.manifestURL(), w.manifestBytes(1));
  std::lock_guard lock(jr::CompatibilityRecipeMutationGate::lock());
  // Filled at the first write that finds a journal already on disk. It stays empty if no write
  // follows the journal, and the comparison at the end then fails.
  std::optional<mode_t> journalMode;
  auto standard = jr::CompatibilityRecipeFileManager::standard();
  w.executor.fileManager.writeAtomically = [&](const fs::path& path, std::string_view bytes) {
    struct stat st {};
    // The check comes before the write is passed on, so the write that creates the journal does
    // not see it yet. The mask leaves only the permission bits.
    if (!journalMode && ::stat(w.executor.transactionURL().c_str(), &st) == 0) journalMode = st.st_mode & 0777;
    standard.writeAtomically(path, bytes);
  };
  // The old contents of both files are passed along with the new ones, since they are what the
  // journal must hold to undo a half-finished commit.
  w.executor.commitTransaction(kJROldConfig, std::string(kJRNewConfig), config, w.manifestBytes(1), w.manifestWith(2));
  EXPECT_EQ(readFile(config), kJRNewConfig);
  EXPECT_EQ(w.executor.loadManifest(), w.manifestWith(2));
  EXPECT_FALSE(fs::exists(w.executor.transactionURL()));
  // Only the owner may read or write the journal, which holds a copy of the account's
  // configuration.
  EXPECT_EQ(journalMode, 0600);
}

TEST(TransactionJournal, AFailedWriteRestoresAtOnceAndReportsItsOwnError) {
  JournalWorld w;
  const fs::path config = w.addUser("1");
  writeFile(w.executor.manifestURL(), w.manifestBytes(1));
  auto standard = jr::CompatibilityRecipeFileManager::standard();
  int configWrites = 0;
  w.executor.fileManager.writeAtomically = [&](const fs::path& path, std::string_view bytes) {
    // Only the first write of the account's file fails. The second one is the restore, and it must
    // get through.
    if (path == config && configWrites++ == 0) throw kelmar::PosixError(ENOSPC, path.string());
    standard.writeAtomically(path, bytes);
  };
  std::lock_guard lock(jr::CompatibilityRecipeMutationGate::lock());
  try {
    w.executor.commitTransaction(kJROldConfig, std::string(kJRNewConfig), config, w.manifestBytes(1), w.manifestWith(2));
    ADD_FAILURE() << "the commit succeeded";
  } catch (const kelmar::PosixError& error) {
    // The caller sees the disk-full error that caused the failure, not a recovery error, because
    // the restore worked.
    EXPECT_EQ(error.code(), ENOSPC);
  }
  EXPECT_EQ(readFile(config), kJROldConfig);
  EXPECT_EQ(readFile(w.executor.manifestURL()), w.manifestBytes(1));
  EXPECT_FALSE(fs::exists(w.executor.transactionURL()));

  // When the restore fails too, the journal stays for a later recovery.
  w.executor.fileManager.writeAtomically = [&](const fs::path& path, std::string_view bytes) {
    // Every write of the manifest fails now, so the commit breaks and its restore breaks as well.
    if (path == w.executor.manifestURL()) throw kelmar::PosixError(EIO, path.string());
    standard.writeAtomically(path, bytes);
  };
  try {
    w.executor.commitTransaction(kJROldConfig, std::string(kJRNewConfig), config, w.manifestBytes(1), w.manifestWith(2));
    ADD_FAILURE() << "the commit succeeded";
  } catch (const jr::CompatibilityRecipeError& error) {
    // With the restore failed too, the code reports the unfinished recovery in place of the disk
    // error.
    EXPECT_EQ(error.recipeCode(), JRCode::transactionRecoveryFailed);
  }
  EXPECT_TRUE(fs::exists(w.executor.transactionURL()));
  // While the journal is there the two files may not match, so the manifest cannot be loaded.
  EXPECT_THROW(w.executor.loadManifest(), jr::CompatibilityRecipeError);
  // With working file access back, the journal that was left behind is enough to restore both
  // files.
  w.executor.fileManager = jr::CompatibilityRecipeFileManager::standard();
  EXPECT_EQ(w.recoverFailure(), std::nullopt);
  EXPECT_EQ(readFile(config), kJROldConfig);
  EXPECT_EQ(readFile(w.executor.manifestURL()), w.manifestBytes(1));
}

TEST(TransactionJournal, RecoveryCases) {
  JournalWorld w;
  const fs::path config = w.addUser("1", kJRNewConfig);
  // Writes a journal by hand. The manifest is given in Base64; leaving it out records that none
  // existed.
  const auto journal = [&](const fs::path& localConfig, std::optional<std::string> manifest) {
    kelmar::Json::json j = {{"localConfigPath", localConfig.string()},
                            {"originalConfigurationBase64", "Im9sZCI="},  // "old"
                            {"manifestExisted", manifest.has_value()}};
    // The field is absent when there was no manifest. A journal that claims one without this field
    // is unreadable, as the next test shows.
    if (manifest) j["originalManifestBase64"] = *manifest;
    writeFile(w.executor.transactionURL(), j.dump());
  };
  // No manifest before the change: the one there now goes.
  writeFile(w.executor.manifestURL(), w.manifestBytes(2));
  journal(config, std::nullopt);
  EXPECT_THROW(w.executor.loadManifest(), jr::CompatibilityRecipeError);
  EXPECT_EQ(w.recoverFailure(), std::nullopt);
  EXPECT_EQ(readFile(config), "\"old\"");
  EXPECT_FALSE(fs::exists(w.executor.manifestURL()));
  EXPECT_FALSE(fs::exists(w.executor.transactionURL()));

  // The account was removed meanwhile: its folder is not made again.
  kelmar::testing::LogLines log;
  journal(w.userFolder("2") / "config/localconfig.vdf", "e30=");  // "{}"
  EXPECT_EQ(w.recoverFailure(), std::nullopt);
  EXPECT_TRUE(log.contains("Skipped restoring a removed account's localconfig.vdf"));
  EXPECT_FALSE(fs::exists(w.userFolder("2")));
  // The skipped account does not stop the recovery: the manifest is still put back and the journal
  // dropped.
  EXPECT_EQ(readFile(w.executor.manifestURL()), "{}");
  EXPECT_FALSE(fs::exists(w.executor.transactionURL()));

  // Steam running: the journal waits.
  journal(config, std::nullopt);
  // Restoring would write the account's file, which must not happen while Steam runs. The journal
  // is kept for a later try.
  w.executor.steamRunningProvider = [] { return true; };
  EXPECT_EQ(w.recoverFailure(), JRCode::steamRunning);
  EXPECT_TRUE(fs::exists(w.executor.transactionURL()));
}

TEST(TransactionJournal, AnUnreadableJournalIsSetAsideWithItsStamp) {
  // Four ways to be unreadable: no JSON at all, a character outside Base64, a manifest said to
  // exist but not included, and no path of the account's file.
  for (const std::string& bytes : {std::string("not json"),
                                  std::string(R"({"localConfigPath":"/x","originalConfigurationBase64":"a*==","manifestExisted":false})"),
                                  std::string(R"({"localConfigPath":"/x","originalConfigurationBase64":"","manifestExisted":true})"),
                                  std::string(R"({"originalConfigurationBase64":"","manifestExisted":false})")}) {
    SCOPED_TRACE(bytes);
    JournalWorld w;
    const fs::path config = w.addUser("1", kJRNewConfig);
    writeFile(w.executor.manifestURL(), w.manifestBytes(3));
    writeFile(w.executor.transactionURL(), bytes);
    kelmar::testing::LogLines log;
    EXPECT_EQ(w.recoverFailure(), std::nullopt);
    // The stamp comes from the fixed clock, with the colons of the time turned into dashes:
    // 09:15:00 becomes 09-15-00.
    const fs::path aside = w.recipes / "pending-transaction.corrupt-2025-03-01T09-15-00Z.json";
    // The journal is moved aside with its bytes unchanged, so its content is not lost.
    EXPECT_EQ(readFile(aside), bytes);
    EXPECT_FALSE(fs::exists(w.executor.transactionURL()));
    EXPECT_TRUE(log.contains("Set aside an unreadable transaction journal as pending-transaction.corrupt-2025-03-01T09-15-00Z.json"));
    // Nothing usable could be read, so both files stay as they are. Recovery still reports
    // success, and work can go on.
    EXPECT_EQ(readFile(config), kJRNewConfig);
    EXPECT_EQ(readFile(w.executor.manifestURL()), w.manifestBytes(3));
  }
}

// A writer killed at each step of a commit always leaves, after recovery, the old or the
// new bytes of both files together.
TEST(TransactionJournalCrash, KilledAtEachCommitStepRecoversToOneWholeState) {
  // Steps: 0 before the journal, then before/after each of the journal write, the
  // account write, the manifest write and the journal's removal.
  for (int killAt = 0; killAt < 8; ++killAt) {
    SCOPED_TRACE("kill at operation " + std::to_string(killAt));
    JournalWorld w;
    const fs::path config = w.addUser("1");
    writeFile(w.executor.manifestURL(), w.manifestBytes(1));
    // The child gets a copy of the memory but works on the same files, so the parent can inspect
    // what the killed commit left on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child may leave only by the signal or by _exit. A normal return would run the
    // destructors and delete the directory that the parent still needs.
    if (child == 0) {
      auto standard = jr::CompatibilityRecipeFileManager::standard();
      int operation = 0;
      const auto step = [&] {
        // SIGKILL cannot be caught, so no cleanup runs. The counter rises after the comparison:
        // with killAt 3 the fourth call ends the process, just after the account's file was
        // written.
        if (operation++ == killAt) ::raise(SIGKILL);
      };
      w.executor.fileManager.writeAtomically = [&](const fs::path& path, std::string_view bytes) {
        step();
        standard.writeAtomically(path, bytes);
        step();
      };
      // The removal is the commit's final step and accounts for operations 6 and 7; the three
      // writes before it account for 0 to 5.
      w.executor.fileManager.removeFile = [&](const fs::path& path) {
        step();
        standard.removeFile(path);
        step();
      };
      try {
        w.executor.commitTransaction(kJROldConfig, std::string(kJRNewConfig), config, w.manifestBytes(1),
                                     w.manifestWith(2));
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean the chosen step was never reached, and the round would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(w.recoverFailure(), std::nullopt);
    const std::string configNow = readFile(config);
    const std::string manifestNow = readFile(w.executor.manifestURL());
    // Both files must belong to the same state; an old configuration beside a new manifest
    // satisfies neither condition.
    const bool old = configNow == kJROldConfig && manifestNow == w.manifestBytes(1);
    const bool updated = configNow == kJRNewConfig && manifestNow == w.manifestBytes(2);
    EXPECT_TRUE(old || updated) << configNow << manifestNow;
    // At 5 and 6 both files are already new, but the journal still exists, so recovery takes them
    // back. At 7 it is gone and the new state stands.
    EXPECT_EQ(updated, killAt >= 7) << "only a kill after the journal's removal keeps the new state";
    EXPECT_FALSE(fs::exists(w.executor.transactionURL()));
  }
}

TEST(TransactionJournalCrash, KilledAtRandomMomentsRecoversToOneWholeState) {
  JournalWorld w;
  const fs::path config = w.addUser("1");
  writeFile(w.executor.manifestURL(), w.manifestBytes(1));
  // Twenty rounds on the same files, so each one starts from whatever the previous recovery left.
  kelmar::testing::killRounds(
      20, [] { return std::chrono::microseconds(3000); },
      [&](const std::function<void()>& started) {
        std::lock_guard lock(jr::CompatibilityRecipeMutationGate::lock());
        // Signalled only once the lock is held, so that waiting for it does not use up the time
        // before the kill.
        started();
        // The loop has no end of its own; the writer stops only by being killed.
        for (std::uint64_t i = 2;; ++i) {
          // The current file decides the direction, so the writer flips between the two versions
          // whichever one it finds at the start.
          const std::string from = readFile(config);
          const std::string to = from == kJROldConfig ? kJRNewConfig : kJROldConfig;
          // Configuration and manifest always change as a pair, new with 2 and old with 1, which
          // is what the check below relies on.
          w.executor.commitTransaction(from, to, config, readFile(w.executor.manifestURL()),
                                       w.manifestWith(to == kJRNewConfig ? 2 : 1));
        }
      },
      [&](int) {
        // Recovery comes first, because the files may disagree until the journal has been worked
        // off.
        EXPECT_EQ(w.recoverFailure(), std::nullopt);
        const std::string configNow = readFile(config);
        const std::string manifestNow = readFile(w.executor.manifestURL());
        EXPECT_TRUE((configNow == kJROldConfig && manifestNow == w.manifestBytes(1)) ||
                    (configNow == kJRNewConfig && manifestNow == w.manifestBytes(2)))
            << configNow << manifestNow;
      });
}

TEST(ManagedManifestLoading, RefusesWhileAJournalIsPendingAndWhenInvalid) {
  JournalWorld w;
  // A manifest that does not exist yet loads as an empty one.
  EXPECT_EQ(w.executor.loadManifest(), jr::CompatibilityRecipeManagedManifest{});
  writeFile(w.executor.manifestURL(), w.manifestBytes(5));
  EXPECT_EQ(w.executor.loadManifest(), w.manifestWith(5));
  writeFile(w.executor.transactionURL(), "{}");
  try {
    w.executor.loadManifest();
    ADD_FAILURE();
  } catch (const jr::CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), JRCode::transactionRecoveryFailed);
  }
  // The journal has to go, or the next load would be refused for it before the manifest is
  // examined.
  fs::remove(w.executor.transactionURL());
  // The entry is complete, so the refusal below comes from having it twice: one account may hold a
  // game only once.
  const std::string entry = R"({"appID":1,"steamUserID":"1","recipeIDs":[],"catalogRevision":1,"ensuredArguments":[],)"
                            R"("removedArguments":[],"backupFileName":"b","appliedAt":"2026-01-01T00:00:00Z"})";
  writeFile(w.executor.manifestURL(), "{\"entries\":[" + entry + "," + entry + "]}");
  try {
    w.executor.loadManifest();
    ADD_FAILURE();
  } catch (const jr::CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), JRCode::invalidManagedManifest);
  }
}

}  // namespace
