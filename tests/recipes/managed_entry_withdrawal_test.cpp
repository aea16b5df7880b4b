// Withdrawing a managed launch-option entry: the user's own later edits survive, and a
// wrapper whose options the user changed stays as a conflict.
#include <gtest/gtest.h>

#include "recipes/CompatibilityRecipeExecutor.h"

namespace {

namespace wd = kelmar::recipes;
using WDExecutor = wd::CompatibilityRecipeExecutor;

// The maps, the summary and the flag are passed by reference into the executor's `withdraw`, which
// reports only through them. A fresh run starts with all of them empty, so whatever a test finds
// there was put there by that one call or by the test itself.
struct WithdrawalRun {
  std::map<std::uint64_t, wd::CompatibilityRecipeManagedEntry> entries;
  std::map<std::uint64_t, wd::CompatibilityRecipeManagedConflict> conflicts;
  std::map<std::uint64_t, std::optional<std::string>> updates;
  wd::CompatibilityRecipeApplySummary summary;
  bool blocked = false;

  void withdraw(const wd::CompatibilityRecipeManagedEntry& entry, const std::optional<std::string>& current) {
    WDExecutor::withdraw(entry, entry.appID, {"7", "/x"}, current, entries, conflicts, updates, summary, blocked);
  }
};

wd::CompatibilityRecipeManagedEntry wdEntry(std::optional<std::string> original, std::optional<std::string> lastApplied,
                                           std::vector<std::string> ensured, std::vector<std::string> removed) {
  wd::CompatibilityRecipeManagedEntry entry;
  entry.appID = 570;
  entry.steamUserID = "7";
  entry.originalLaunchOptions = std::move(original);
  entry.lastAppliedLaunchOptions = std::move(lastApplied);
  entry.ensuredArguments = std::move(ensured);
  entry.removedArguments = std::move(removed);
  return entry;
}

TEST(ManagedEntryWithdrawal, PlainEntries) {
  // Untouched since written: exactly the original comes back.
  WithdrawalRun untouched;
  // A conflict left from earlier must disappear once the withdrawal succeeds.
  untouched.conflicts[570] = {570, "7", {"-x"}};
  // The current options equal the last applied ones, so the original is restored whole, in its own
  // order. The edited case below has to be worked out instead: "-dx11" is dropped, "-high" is kept
  // and "-w 1280" is put back at the end. The value 1280 comes from the original text, not from
  // the 1920 in the removed list.
  untouched.withdraw(wdEntry("-w 1280 -novid", "-novid -dx11", {"-dx11"}, {"-w", "1920"}), "-novid -dx11");
  EXPECT_EQ(untouched.updates.at(570), "-w 1280 -novid");
  EXPECT_TRUE(untouched.conflicts.empty());
  EXPECT_EQ(untouched.summary.rolledBackAppIDs, (std::set<std::uint64_t>{570}));
  EXPECT_FALSE(untouched.blocked);

  // Edited since: only the system's edits are undone.
  EXPECT_EQ(WDExecutor::rollbackTarget(wdEntry("-w 1280 -novid", "-novid -dx11", {"-dx11"}, {"-w", "1920"}),
                                       "-novid -dx11 -high"),
            "-novid -high -w 1280");
  // Nothing to change: no update, still rolled back.
  WithdrawalRun same;
  // There were no options originally and there are none now, so the target already equals the
  // current state.
  same.withdraw(wdEntry(std::nullopt, "-dx11", {"-dx11"}, {}), std::nullopt);
  EXPECT_TRUE(same.updates.empty());
  EXPECT_EQ(same.summary.rolledBackAppIDs.size(), 1u);
}

TEST(ManagedEntryWithdrawal, WrapperEntries) {
  auto wrapper = wdEntry("-novid", "\"C:\\w.exe\" --appid 570 -- %command% -novid", {"--kelmar-input-source=abc"}, {});
  // With this flag set the options are not unpicked argument by argument. Either they still equal
  // the last applied text, or the entry stays.
  wrapper.inputSourceWrapper = true;

  WithdrawalRun cleared;
  cleared.withdraw(wrapper, std::nullopt);  // the user cleared the options
  EXPECT_TRUE(cleared.blocked);
  // The map was empty before, so `withdraw` itself put the entry back, unchanged, for a later
  // attempt.
  EXPECT_EQ(cleared.entries.at(570), wrapper);
  // The conflict records what the user has now. Cleared options give an empty argument list, and
  // the conflict exists all the same.
  EXPECT_EQ(cleared.conflicts.at(570), (wd::CompatibilityRecipeManagedConflict{570, "7", {}}));
  EXPECT_EQ(cleared.summary.conflicts.at(570), std::vector<std::string>{});
  EXPECT_TRUE(cleared.summary.rolledBackAppIDs.empty());
  EXPECT_TRUE(cleared.updates.empty());

  WithdrawalRun edited;
  edited.withdraw(wrapper, "-mine");
  EXPECT_EQ(edited.conflicts.at(570).arguments, std::vector<std::string>{"-mine"});

  WithdrawalRun kept;
  kept.withdraw(wrapper, wrapper.lastAppliedLaunchOptions);
  EXPECT_FALSE(kept.blocked);
  // An unchanged wrapper line is replaced by the original options and nothing blocks.
  EXPECT_EQ(kept.updates.at(570), "-novid");
  EXPECT_EQ(kept.summary.rolledBackAppIDs.size(), 1u);
}

}  // namespace
