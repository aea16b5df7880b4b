// The high-resolution reconcile and flow step over an in-memory registry that speaks
// the export and import forms Wine's reg does.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "TestSupport.h"
#include "async/Cancellation.h"
#include "base/Json.h"
#include "core/WineRegistrySnapshot.h"
#include "platform/SystemLog.h"
#include "steam/HighResolutionMode.h"
#include "steam/flow/SteamBaselineFlow.h"

namespace {

namespace hr = kelmar::steam::HighResolutionMode;
namespace flow = kelmar::steam::SteamBaselineFlow;
using kelmar::testing::TempDir;

// Key path to (value name to data text); a key absent from the map does not exist.
struct FakeRegistry {
  // Starts with one existing key that has no values. Data is kept as raw registry text, so a
  // string carries its own quotes ("\"y\"") and a number its "dword:" prefix.
  std::map<std::string, std::map<std::string, std::string>> keys{{"HKEY_CURRENT_USER\\Software\\Wine", {}}};
  int imports = 0;
  int exports = 0;
  // While set, each import returns this status and leaves the keys as they were, including an
  // import made to roll back.
  std::optional<int> failImportWith;
  bool cancelExports = false;

  std::optional<std::string> exportKey(const std::string& key) {
    // Counted before the cancellation check, so a cancelled export still shows in the total;
    // importContent counts failed calls in the same way.
    ++exports;
    if (cancelExports) throw kelmar::CancellationError();
    auto it = keys.find(key);
    // An absent key gives nullopt, while a key without values gives a text with just its header.
    // The reconcile needs that difference to record that a key did not exist.
    if (it == keys.end()) return std::nullopt;
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n";
    for (const auto& [name, data] : it->second) text += "\"" + name + "\"=" + data + "\r\n";
    return text;
  }
  // Applies the REGEDIT4 lines of our own writer: [key], "name"=data, "name"=-.
  int importContent(const std::string& content) {
    ++imports;
    if (failImportWith) return *failImportWith;
    std::string key;
    // Splits at '\n' alone, and the key branch drops exactly one closing character, so the content
    // must use bare line feeds. A last line without a line feed is still read: end becomes the
    // size, and at then passes it and ends the loop.
    size_t at = 0;
    while (at < content.size()) {
      size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(at, end - at);
      at = end + 1;
      if (line.size() > 2 && line.front() == '[') {
        key = line.substr(1, line.size() - 2);
        // The lookup creates the key even if no value follows, so a key that was absent exists,
        // empty, after its values are deleted again.
        keys[key];
        continue;
      }
      auto value = kelmar::core::WineRegistrySnapshot::valueOfLine(line);
      // Lines that hold no value, such as the format header and blank ones, are skipped.
      if (!value) continue;
      // A bare dash deletes. A string value of a dash would arrive with its quotes and not match.
      if (value->second == "-")
        keys[key].erase(value->first);
      else
        keys[key][value->first] = value->second;
    }
    return 0;
  }
  // Both closures hold a pointer to this object, so the registry must stay in place for as long as
  // they are used.
  hr::ExportOperation exporter() { return [this](const std::string& k) { return exportKey(k); }; }
  hr::ImportOperation importer() { return [this](const std::string& c) { return importContent(c); }; }
};

// A fixed time in whole seconds, so a date written to the state file and read back can be compared
// for equality.
const auto reconcileT0 = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));

class HighResolutionStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture, so TearDown must take it out before the log member is
    // destroyed.
    kelmar::platform::SystemLog::setSinkForTesting([this](const kelmar::platform::SystemLog::Entry& e) { log.push_back(e.message); });
  }
  void TearDown() override { kelmar::platform::SystemLog::setSinkForTesting(nullptr); }
  // Runs the flow step against the fake registry at the same fixed time on each call. The last
  // callback, which ends the session, is replaced by a counter.
  void apply(bool desired) {
    flow::applyHighResolutionMode(desired, prefix.path(), reconcileT0, registry.exporter(), registry.importer(), [this] { ++shutdowns; });
  }
  TempDir prefix;
  FakeRegistry registry;
  int shutdowns = 0;
  std::vector<std::string> log;
};

TEST_F(HighResolutionStep, OffWithoutStateTouchesNothing) {
  registry.keys[hr::kMacDriverKey]["RetinaMode"] = "\"y\"";  // somebody else's, not read
  apply(false);
  // None of the counters can go below zero, so a sum of zero proves that each of them is zero.
  EXPECT_EQ(registry.exports + registry.imports + shutdowns, 0);
  EXPECT_FALSE(std::filesystem::exists(hr::stateURL(prefix.path())));
}

TEST_F(HighResolutionStep, OnThenOffRestoresExactlyWhatWasThere) {
  // Hexadecimal 60 is 96, and the value written by the switch is c0, or 192, exactly twice as
  // much.
  registry.keys[hr::kDesktopKey]["LogPixels"] = "dword:00000060";
  registry.keys[hr::kDesktopKey]["Other"] = "\"kept\"";
  // A full copy taken before the switch. The Mac driver key is not in it, which is why that key is
  // checked separately after the restore.
  const auto before = registry.keys;

  apply(true);
  EXPECT_EQ(registry.keys[hr::kMacDriverKey]["RetinaMode"], "\"y\"");
  EXPECT_EQ(registry.keys[hr::kDesktopKey]["LogPixels"], "dword:000000c0");
  auto state = hr::loadState(prefix.path());
  ASSERT_TRUE(state.original);
  EXPECT_EQ(state.original->size(), 2u);
  EXPECT_FALSE((*state.original)[0].valueLines) << "the Mac driver key did not exist";
  EXPECT_EQ(state.history.size(), 1u);
  // restartPending is optional, so this asks for it to be absent once the session end has been
  // carried out.
  EXPECT_FALSE(state.restartPending);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_TRUE(hr::lastEnabled(prefix.path()));

  // A start that finds the mode on imports nothing, adds no entry, still ends the session.
  const int imports = registry.imports;
  apply(true);
  EXPECT_EQ(registry.imports, imports);
  EXPECT_EQ(hr::loadState(prefix.path()).history.size(), 1u);
  EXPECT_EQ(shutdowns, 2);

  apply(false);
  EXPECT_EQ(registry.keys[hr::kDesktopKey], before.at(hr::kDesktopKey));
  EXPECT_TRUE(registry.keys[hr::kMacDriverKey].empty()) << "a value that was absent is deleted";
  state = hr::loadState(prefix.path());
  EXPECT_FALSE(state.original);
  // Two entries, one for on and one for off; the repeated switch-on in between added none.
  EXPECT_EQ(state.history.size(), 2u);
  EXPECT_FALSE(state.history.back().enabled);
  EXPECT_FALSE(state.external);
  EXPECT_EQ(shutdowns, 3);
}

TEST_F(HighResolutionStep, OnlyExactValuesAreOurs) {
  struct Case {
    std::string retina, pixels;
    bool ours, retinaOn;
  };
  // Data must match to the letter: "Y" still counts as retina on but not as ours, and c0 in
  // capitals is not ours either. Value names are matched without regard to case, as the lower-case
  // "logpixels" below shows.
  for (const Case& c : {Case{"\"y\"", "dword:000000c0", true, true}, Case{"\"Y\"", "dword:000000c0", false, true},
                        Case{"\"y\"", "dword:000000C0", false, true}, Case{"\"n\"", "dword:000000c0", false, false},
                        Case{"dword:00000001", "dword:000000c0", false, false}}) {
    SCOPED_TRACE(c.retina + " " + c.pixels);
    std::vector<kelmar::core::RegistryKeySnapshot> snapshots{
        {hr::kMacDriverKey, std::vector<std::string>{"\"RetinaMode\"=" + c.retina}, std::nullopt},
        {hr::kDesktopKey, std::vector<std::string>{"\"logpixels\"=" + c.pixels}, std::nullopt}};
    EXPECT_EQ(hr::isOurs(snapshots), c.ours);
    EXPECT_EQ(hr::retinaIsOn(snapshots), c.retinaOn);
  }
}

TEST_F(HighResolutionStep, AFailedSwitchOnRollsBackAndSteamStillStarts) {
  registry.failImportWith = 1;
  apply(true);  // no throw
  const auto state = hr::loadState(prefix.path());
  EXPECT_EQ(state.applyFailedAt, reconcileT0);
  EXPECT_FALSE(state.original) << "rolled back from what was recorded";
  ASSERT_FALSE(log.empty());
  // rfind with position 0 tests for a prefix. The assertion before it stops the test if the log is
  // empty, since front() would then be undefined.
  EXPECT_EQ(log.front().rfind("Kelmar high-resolution mode could not be applied: ", 0), 0u);
  EXPECT_EQ(shutdowns, 1) << "the owed session end is still carried out";
}

TEST_F(HighResolutionStep, AFailedSwitchOffStopsTheStartWithItsText) {
  // The switch must succeed first, so that there is a recorded original whose restore can then
  // fail.
  apply(true);
  registry.failImportWith = 1;
  try {
    apply(false);
    FAIL();
  } catch (const hr::Failure& e) {
    EXPECT_EQ(e.kase(), hr::Failure::Case::restoreFailed);
    EXPECT_NE(e.description().find("so Steam didn't start"), std::string::npos);
  }
  // The restart stays recorded as pending after the failed restore; value_or makes an absent flag
  // count as false.
  EXPECT_TRUE(hr::loadState(prefix.path()).restartPending.value_or(false));
}

TEST_F(HighResolutionStep, CancellationAndUnreadableStateLeaveNoRecord) {
  registry.cancelExports = true;
  // Cancellation passes through to the caller and is not recorded as a failed apply, unlike the
  // import error above, which is logged and swallowed.
  EXPECT_THROW(apply(true), kelmar::CancellationError);
  EXPECT_FALSE(hr::loadState(prefix.path()).applyFailedAt);

  // Valid JSON, but not a readable state. The step must then leave the registry unread and the
  // file as it was, byte for byte.
  kelmar::testing::writeFile(hr::stateURL(prefix.path()), "{}");
  registry.cancelExports = false;
  // The cancelled run has already raised this counter, so it is reset before the next check.
  registry.exports = 0;
  apply(true);
  EXPECT_EQ(registry.exports, 0);
  EXPECT_EQ(kelmar::testing::readFile(hr::stateURL(prefix.path())), "{}");
  EXPECT_EQ(log.back().rfind("Kelmar high-resolution state is unreadable; left untouched: ", 0), 0u);
  EXPECT_TRUE(hr::lastEnabled(prefix.path()));
}

TEST(HighResolutionState, CompactSortedSecondsSince2001AndBoundedHistory) {
  TempDir prefix;
  hr::State state;
  // Even entries are on and odd ones off, so the last, number 199, is off.
  for (int i = 0; i < 200; ++i) state.history.push_back({reconcileT0 + std::chrono::seconds(i), i % 2 == 0});
  hr::saveState(state, prefix.path());
  const auto text = kelmar::testing::readFile(hr::stateURL(prefix.path()));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_LT(text.find("\"external\""), text.find("\"history\""));
  EXPECT_NE(text.find(std::to_string(static_cast<long long>(kelmar::Json::referenceSeconds(reconcileT0)))), std::string::npos);

  // One more change keeps 200 entries, the oldest dropped.
  FakeRegistry registry;
  registry.keys[hr::kMacDriverKey]["RetinaMode"] = "\"y\"";
  // The newest entry is turned on so that a later finding of "off" is a real change and has to be
  // recorded.
  state.history.back().enabled = true;
  hr::saveState(state, prefix.path());
  hr::reconcile(false, prefix.path(), reconcileT0 + std::chrono::hours(1), registry.exporter(), registry.importer());
  auto reloaded = hr::loadState(prefix.path());
  EXPECT_EQ(reloaded.history.size(), 200u) << "retina still on: no change recorded";
  EXPECT_TRUE(reloaded.external);
  // With the value gone, retina is off while the history ends in on. That adds entry 201, the
  // oldest is dropped, and the front moves from second 0 to second 1.
  registry.keys[hr::kMacDriverKey].clear();
  hr::reconcile(false, prefix.path(), reconcileT0 + std::chrono::hours(2), registry.exporter(), registry.importer());
  reloaded = hr::loadState(prefix.path());
  EXPECT_EQ(reloaded.history.size(), 200u);
  EXPECT_EQ(reloaded.history.front().at, reconcileT0 + std::chrono::seconds(1));

  EXPECT_FALSE(hr::enabled(reconcileT0 - std::chrono::seconds(1), reloaded.history));
  // This is the exact time of the oldest kept entry, number 1, which is odd and therefore off.
  EXPECT_EQ(hr::enabled(reconcileT0 + std::chrono::seconds(1), reloaded.history), false);
  EXPECT_EQ(hr::runMode(reconcileT0 - std::chrono::seconds(1), reloaded.history), kelmar::core::HighResolutionRunMode::off);
  // Without a history the mode is unknown, whereas a time before the first entry of an existing
  // history reads as off.
  EXPECT_EQ(hr::runMode(reconcileT0, std::nullopt), kelmar::core::HighResolutionRunMode::unknown);
}

}  // namespace
