// The per-account write context: staging, one backup at most, a commit that writes
// only what changed, and the backups that no entry names any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/Json.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeMutationGate.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace wc = kelmar::recipes;
using WCContext = wc::CompatibilityRecipeExecutor::UserWriteContext;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// App 570 holds a plain launch option and app 620 holds a block under the same key. App 730 is
// absent, so the tests can tell a value, a non-value and a missing entry apart.
const char* const kWCConfig =
    "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
    "\t\t\t\t\"apps\"\n\t\t\t\t{\n"
    "\t\t\t\t\t\"570\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-novid\"\n\t\t\t\t\t}\n"
    "\t\t\t\t\t\"620\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t}\n\t\t\t\t\t}\n"
    "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";

// Each test builds one of these: a temporary directory, an executor that keeps its files there,
// and a log of the writes that matter. Member order counts, since the executor's paths come from
// `recipes` and that comes from `dir`. The mutation lock is held for the whole life of the object;
// being recursive, it can be taken again on the test's own thread.
struct ContextWorld {
  kelmar::testing::TempDir dir;
  fs::path recipes = dir / "recipes";
  wc::CompatibilityRecipeExecutor executor{recipes / "managed-launch-options.json", recipes / "backups",
                                           recipes / "pending-transaction.json"};
  // Manifest and config writes in the order they were made; tests clear it between steps to see a
  // single commit alone.
  std::vector<fs::path> writes;
  std::lock_guard<std::recursive_mutex> lock{wc::CompatibilityRecipeMutationGate::lock()};

  ContextWorld() {
    // Steam counts as closed by default, because a commit is refused while it runs.
    executor.steamRunningProvider = [] { return false; };
    auto standard = wc::CompatibilityRecipeFileManager::standard();
    executor.fileManager.writeAtomically = [this, standard](const fs::path& path, std::string_view bytes) {
      // Backups and the transaction file are bookkeeping of a commit, so they are written but not
      // logged. The path is logged before the write, so an attempt that fails would still show.
      if (path.parent_path() != executor.backupsDir() && path != executor.transactionURL()) writes.push_back(path);
      standard.writeAtomically(path, bytes);
    };
  }
  // Writes the config only when it does not exist yet. A second call for the same account
  // therefore returns the file as the last commit left it and ignores `text`.
  wc::CompatibilityRecipeSteamUser user(const std::string& id, const std::string& text = kWCConfig) const {
    const fs::path config = dir / "userdata" / id / "config/localconfig.vdf";
    if (!fs::exists(config)) writeFile(config, text);
    return {id, config};
  }
  wc::CompatibilityRecipeManagedEntry entry(std::uint64_t app, const std::string& user, const std::string& backup) const {
    wc::CompatibilityRecipeManagedEntry e;
    e.appID = app;
    e.steamUserID = user;
    e.backupFileName = backup;
    // A fixed time keeps entries equal when a manifest is loaded again and compared.
    e.appliedAt = *kelmar::Json::parseISO8601("2026-03-01T10:00:00Z");
    return e;
  }
  // Directory iteration has no fixed order, so the names are sorted before tests compare them. A
  // directory not created yet counts as no backups.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    if (!fs::exists(executor.backupsDir())) return names;
    for (const auto& f : fs::directory_iterator(executor.backupsDir())) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(UserWriteContextStaging, CurrentLaunchOptions) {
  ContextWorld w;
  WCContext context(w.user("1"), {}, w.executor);
  EXPECT_EQ(context.currentLaunchOptions(570), "-novid");
  EXPECT_EQ(context.currentLaunchOptions(620), std::nullopt);  // holds a block
  EXPECT_EQ(context.currentLaunchOptions(730), std::nullopt);
  // A key present with no value stages a removal, which differs from having no key. The lookup
  // must answer from it although the file still says `-novid`.
  context.updates[570] = std::nullopt;
  EXPECT_EQ(context.currentLaunchOptions(570), std::nullopt);
  context.updates[730] = "-x";
  EXPECT_EQ(context.currentLaunchOptions(730), "-x");
}

TEST(UserWriteContextStaging, RefusesAnUnreadableOrUnparsableFile) {
  ContextWorld w;
  EXPECT_THROW(WCContext(wc::CompatibilityRecipeSteamUser{"9", w.dir / "missing.vdf"}, {}, w.executor), std::exception);
  // The quoting is well formed here; the byte 0xFF can't occur in UTF-8, so the text itself is
  // refused.
  EXPECT_THROW(WCContext(w.user("2", "\"a\" \"\xFF\""), {}, w.executor), std::exception);
  EXPECT_THROW(WCContext(w.user("3", "bare words"), {}, w.executor), wc::SteamKeyValuesDocument::ParseError);
}

TEST(UserWriteContextStaging, ACommentedCRLFFileIsEditable) {
  ContextWorld w;
  std::string crlf;
  for (char c : std::string("// written by Steam\n") + kWCConfig) {
    // Each line feed gets a carriage return before it, including the one that ends the leading
    // comment.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  WCContext context(w.user("1", crlf), {}, w.executor);
  EXPECT_EQ(context.currentLaunchOptions(570), "-novid");
  context.updates[570] = "-dx11";
  wc::CompatibilityRecipeManagedManifest manifest;
  context.commit(manifest);
  std::string expected = crlf;
  // Six is the length of `-novid`. Only those bytes may differ after the commit, so the comment,
  // the indentation and the CRLF line ends must come through as they were.
  expected.replace(expected.find("-novid"), 6, "-dx11");
  EXPECT_EQ(readFile(context.user.localConfigURL), expected);
}

TEST(UserWriteContextBackups, OneBackupOfTheTextAsReadGoneWithAnUncommittedContext) {
  ContextWorld w;
  {
    WCContext context(w.user("12345678"), {}, w.executor);
    const std::string first = context.backup("revision-42");
    // The second revision name is ignored: once a context has its backup, later calls return the
    // same file name.
    EXPECT_EQ(context.backup("revision-43"), first);
    EXPECT_TRUE(first.starts_with("localconfig-12345678-revision-42-")) << first;
    EXPECT_TRUE(first.ends_with(".vdf"));
    // The prefix has 33 characters, then come 36 that vary and 4 for `.vdf`, 73 in all.
    EXPECT_EQ(first.size(), std::string("localconfig-12345678-revision-42-").size() + 36 + 4);
    EXPECT_EQ(readFile(w.executor.backupsDir() / first), kWCConfig);
  }
  // Leaving the scope without a commit deleted the backup.
  EXPECT_TRUE(w.backups().empty());
  // Work that throws half way leaves no backup either.
  EXPECT_THROW(
      {
        WCContext context(w.user("12345678"), {}, w.executor);
        context.backup("revision-44");
        throw std::runtime_error("half way");
      },
      std::runtime_error);
  // The context was fully built before the throw, so unwinding ran its destructor and took the
  // backup along.
  EXPECT_TRUE(w.backups().empty());
}

TEST(UserWriteContextCommit, WritesOnlyWhatChanged) {
  ContextWorld w;
  // Nothing changed: nothing written, no backup left.
  {
    WCContext context(w.user("1"), {}, w.executor);
    // Taken on purpose before a commit with nothing to do, which then has to remove it while the
    // context is still alive.
    context.backup("revision-1");
    wc::CompatibilityRecipeManagedManifest manifest;
    context.commit(manifest);
    EXPECT_FALSE(context.committed);
    EXPECT_TRUE(w.writes.empty());
    EXPECT_TRUE(w.backups().empty());
  }
  // Entries only: the manifest alone.
  wc::CompatibilityRecipeManagedManifest manifest;
  {
    WCContext context(w.user("1"), manifest, w.executor);
    // The entry names the backup, and that is what keeps the file through the clean-up in the
    // commit.
    context.entries[570] = w.entry(570, "1", context.backup("revision-1"));
    context.commit(manifest);
    EXPECT_TRUE(context.committed);
    EXPECT_EQ(w.writes, (std::vector<fs::path>{w.executor.manifestURL()}));
    // The commit updates the caller's manifest as well as the file, and both must agree.
    EXPECT_EQ(w.executor.loadManifest(), manifest);
    EXPECT_EQ(w.backups().size(), 1u);
  }
  // Text only: localconfig.vdf alone.
  w.writes.clear();
  {
    const auto before = readFile(w.executor.manifestURL());
    WCContext context(w.user("1"), manifest, w.executor);
    context.updates[570] = "-novid -dx11";
    context.commit(manifest);
    EXPECT_EQ(w.writes, (std::vector<fs::path>{context.user.localConfigURL}));
    EXPECT_EQ(readFile(w.executor.manifestURL()), before);
    EXPECT_NE(readFile(context.user.localConfigURL).find("\"-novid -dx11\""), std::string::npos);
    // The write log leaves the transaction file out, so its absence is checked on disk: a finished
    // commit leaves none behind.
    EXPECT_FALSE(fs::exists(w.executor.transactionURL()));
  }
}

// With entries of two accounts, committing an account that changed nothing leaves the
// manifest as it is: entries keep account, then app order.
TEST(UserWriteContextCommit, AnUnchangedAccountAmongOthersWritesNothing) {
  ContextWorld w;
  wc::CompatibilityRecipeManagedManifest manifest;
  // The first round gives each account an entry and feeds the growing manifest into the next
  // context.
  for (const std::string id : {"1", "2"}) {
    WCContext context(w.user(id), manifest, w.executor);
    context.entries[570] = w.entry(570, id, context.backup("revision-1"));
    context.commit(manifest);
  }
  ASSERT_EQ(manifest.entries.size(), 2u);
  EXPECT_EQ(manifest.entries[0].steamUserID, "1");
  // Account 1 comes first and last. If a commit moved its own entries to the end, the list 1, 2
  // would turn into 2, 1 and look like a change worth writing.
  for (const std::string id : {"1", "2", "1"}) {
    w.writes.clear();
    WCContext context(w.user(id), manifest, w.executor);
    context.commit(manifest);
    EXPECT_TRUE(w.writes.empty()) << "account " << id;
    EXPECT_FALSE(context.committed);
  }
  EXPECT_EQ(w.executor.loadManifest(), manifest);
}

TEST(UserWriteContextCommit, SteamStartingBeforeTheCommitWritesNothing) {
  ContextWorld w;
  WCContext context(w.user("1"), {}, w.executor);
  context.updates[570] = "-x";
  context.entries[570] = w.entry(570, "1", context.backup("revision-1"));
  // Steam starts only after everything is staged, so the commit has to ask again and not rely on
  // an earlier answer.
  w.executor.steamRunningProvider = [] { return true; };
  wc::CompatibilityRecipeManagedManifest manifest;
  try {
    context.commit(manifest);
    ADD_FAILURE();
  } catch (const wc::CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), wc::CompatibilityRecipeError::Code::steamRunning);
  }
  EXPECT_TRUE(w.writes.empty());
  // The context is still in scope here, so the refused commit removed the backup itself, without
  // waiting for the destructor.
  EXPECT_TRUE(w.backups().empty());
  EXPECT_EQ(readFile(context.user.localConfigURL), kWCConfig);
}

TEST(UserWriteContextCommit, CleanUpKeepsNamedBackupsAndForeignFiles) {
  ContextWorld w;
  wc::CompatibilityRecipeManagedManifest manifest;
  // This entry belongs to an account other than the one committed below. Its backup must survive,
  // since the clean-up looks at entries of all accounts.
  manifest.entries = {w.entry(570, "2", "localconfig-2-revision-1-A.vdf")};
  writeFile(w.executor.backupsDir() / "localconfig-2-revision-1-A.vdf", "x");
  writeFile(w.executor.backupsDir() / "localconfig-3-revision-1-stale.vdf", "x");
  writeFile(w.executor.backupsDir() / "notes.txt", "x");
  std::string mine;
  {
    WCContext context(w.user("1"), manifest, w.executor);
    mine = context.backup("revision-2");
    context.entries[570] = w.entry(570, "1", mine);
    context.updates[570] = "-y";
    context.commit(manifest);
    // The stale backup of account 3 is gone although account 1 was committed, and `notes.txt`
    // stays because it is not named like a backup. The new name begins with `localconfig-1-` and
    // so sorts first.
    EXPECT_EQ(w.backups(), (std::vector<std::string>{mine, "localconfig-2-revision-1-A.vdf", "notes.txt"}));
  }
  EXPECT_TRUE(fs::exists(w.executor.backupsDir() / mine));  // a committed backup outlives its context
}

TEST(UserWriteContextRendering, UpdatesInAppOrder) {
  const wc::SteamKeyValuesDocument document(kWCConfig);
  const auto text = wc::CompatibilityRecipeExecutor::applyingLaunchOptionUpdates({{9, "a"}, {10, "b"}}, document);
  // App 10 is expected before app 9, as when the IDs are compared as text: "10" sorts before "9".
  EXPECT_LT(text.find("\"10\""), text.find("\"9\""));
  EXPECT_EQ(wc::CompatibilityRecipeExecutor::launchOptionsPath(570),
            (std::vector<std::string>{"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", "570", "LaunchOptions"}));
}

}  // namespace
