// The scoped launch journal's record: its state machine, the views derived from it, the
// older write-evidence form still read, and its file form written and read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "launch/journal/ScopedLaunchTransaction.h"

namespace kelmar::launch {
namespace {

using R = ScopedLaunchResolution;
using Evidence = ScopedRegistryEvidence;
using json = nlohmann::json;

// This is a record that decodes as it stands. It leaves out launchID, inFlight, writeEvidence,
// resolution and registryWrite, so a case that adds one of these sees that key's effect alone.
// appliedManagedFiles names one file on purpose: the touched-files test needs something that write
// evidence can override.
json journalRecordBase() {
  return json::parse(R"({"id":"J1","steamAppID":440,"backend":"dxmt","startedAt":"2026-03-01T18:05:09Z",
    "previousAppDefaults":[],"previousManagedFiles":[],"previousRegistry":[],"operations":[],
    "appliedAppDefaults":[],"appliedManagedFiles":["d3d11.dll"],"registryRestored":false})");
}

// update() replaces whole top-level keys and does not merge nested objects, so an extra
// writeEvidence has to be complete. A null extra, which is what {} becomes, must be skipped
// because update() throws on a value that is not an object. The base is taken by value, so a
// shared one such as twoKeys stays unchanged between cases.
json journalRecordMerged(json base, const json& extra) {
  if (!extra.is_null()) base.update(extra);
  return base;
}

// The record goes through the real decoder, so these tests also depend on the file form, and a
// malformed extra throws here before any expectation runs.
ScopedLaunchTransaction journalRecordWith(const json& extra) {
  return decodeScopedLaunchTransaction(journalRecordMerged(journalRecordBase(), extra));
}

// Each state may move to itself, so repeating a step is allowed. An applying journal reaches
// restoredAwaitingRecord only by way of rollingBack, and neither awaiting state can move to any
// other state.
TEST(LaunchJournalRecord, StateMovesFollowTheTable) {
  const R states[] = {R::applying, R::rollingBack, R::restoredAwaitingRecord, R::committedAwaitingRecord};
  // Row: from; column: to, in the order above.
  const bool allowed[4][4] = {{true, true, false, true},
                              {false, true, true, false},
                              {false, false, true, false},
                              {false, false, false, true}};
  for (int from = 0; from < 4; ++from) {
    for (int to = 0; to < 4; ++to) {
      EXPECT_EQ(mayMove(states[from], states[to]), allowed[from][to]) << rawValue(states[from]) << " -> "
                                                                       << rawValue(states[to]);
    }
    // This relies on the order of the states array: indices 2 and 3 are the two awaiting states.
    // Reordering the array means changing this test along with the table.
    EXPECT_EQ(isAwaitingRecord(states[from]), from >= 2);
  }
  // A record without a resolution key reads as applying.
  EXPECT_EQ(journalRecordWith({}).resolvedState(), R::applying);
}

TEST(LaunchJournalRecord, RegistryEvidenceFromTheCapturedKeysAndTheWrite) {
  // These captured keys count as evidence only together with the write state. With registryWrite
  // absent they give uncertain K1 and K2, with completed they give confirmed, and with
  // not_attempted they give nothing.
  const json twoKeys = {{"previousRegistry", json::array({{{"keyPath", "K1"}}, {{"keyPath", "K2"}}})}};
  struct Case {
    const char* name;
    json extra;
    // An expected value of {} is the default evidence, meaning that no registry write has to be
    // considered. It differs from uncertain with an empty path list, which one case below expects
    // to survive decoding.
    Evidence expected;
  } cases[] = {
      {"no write state counts as started", twoKeys, {Evidence::Case::uncertain, {"K1", "K2"}}},
      {"completed", journalRecordMerged(twoKeys, {{"registryWrite", "completed"}}), {Evidence::Case::confirmed, {"K1", "K2"}}},
      {"not attempted", journalRecordMerged(twoKeys, {{"registryWrite", "not_attempted"}}), {}},
      {"no captured keys", {{"registryWrite", "completed"}}, {}},
      {"older keys, confirmed",
       {{"writeEvidence", {{"registryKeyPaths", {"K"}}, {"registryConfirmed", true}}}},
       {Evidence::Case::confirmed, {"K"}}},
      {"older keys, unconfirmed", {{"writeEvidence", {{"registryKeyPaths", {"K"}}}}}, {Evidence::Case::uncertain, {"K"}}},
      {"older keys, none", {{"writeEvidence", {{"registryKeyPaths", json::array()}, {"registryConfirmed", true}}}}, {}},
      {"the current key wins",
       {{"writeEvidence",
         {{"registry", {{"notAttempted", json::object()}}}, {"registryKeyPaths", {"K"}}, {"registryConfirmed", true}}}},
       {}},
      {"uncertain with no paths stays so",
       {{"writeEvidence", {{"managedFiles", json::array()}, {"registry", {{"uncertain", {{"_0", json::array()}}}}}}}},
       {Evidence::Case::uncertain, {}}},
      {"frozen evidence wins over the captured keys",
       journalRecordMerged(twoKeys, {{"writeEvidence", {{"registry", {{"confirmed", {{"_0", {"K9"}}}}}}}}}),
       {Evidence::Case::confirmed, {"K9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto journal = journalRecordWith(c.extra);
    EXPECT_EQ(journal.registryEvidence(), c.expected);
    // The confirmed paths must agree with the evidence, so a change to how evidence is chosen has
    // to reach both accessors.
    EXPECT_EQ(journal.confirmedRegistryKeyPaths(), c.expected.confirmedKeyPaths());
  }
}

TEST(LaunchJournalRecord, UndoOrderAndTouchedFiles) {
  const auto step = [](const char* path) { return json{{"kind", "copy"}, {"destinationPath", path}}; };
  // The step in flight began after the finished operations, so it is undone first, followed by the
  // operations from last to first. Here /A, /B, /C with /F in flight gives /F, /C, /B, /A.
  auto journal = journalRecordWith({{"inFlight", step("/F")}, {"operations", {step("/A"), step("/B"), step("/C")}}});
  std::vector<std::string> order;
  for (const auto& op : journal.undoOrder()) order.push_back(op.destinationPath);
  EXPECT_EQ(order, (std::vector<std::string>{"/F", "/C", "/B", "/A"}));
  EXPECT_TRUE(journalRecordWith({}).undoOrder().empty());

  // Without write evidence the answer comes from appliedManagedFiles.
  EXPECT_EQ(journal.touchedManagedFiles(), std::vector<std::string>{"d3d11.dll"});
  // The base still lists d3d11.dll as applied, yet an empty managedFiles list in the evidence
  // wins. Present but empty means that no file was touched, which is not the same as absent.
  journal = journalRecordWith({{"writeEvidence", {{"managedFiles", json::array()}}}});
  EXPECT_TRUE(journal.touchedManagedFiles().empty());
}

TEST(LaunchJournalRecord, UndecodableFiles) {
  // Each entry replaces one key of a valid record, so the throw can only come from that key. The
  // first two times are well-formed but not in the accepted form: 19:05:09+01:00 is the same
  // instant as the base's 18:05:09Z and is still refused. The registry evidence must hold exactly
  // one case, so both two cases and an empty object fail.
  const json cases[] = {
      {{"startedAt", "2026-03-01T18:05:09.500Z"}},
      {{"startedAt", "2026-03-01T19:05:09+01:00"}},
      {{"operations", {{{"kind", "move"}, {"destinationPath", "/x"}}}}},
      {{"resolution", "done"}},
      {{"registryWrite", "finished"}},
      {{"steamAppID", -1}},
      {{"steamAppID", "440"}},
      {{"launchID", "not-a-uuid"}},
      {{"writeEvidence", {{"registry", {{"uncertain", {{"_0", {"K"}}}}, {"confirmed", {{"_0", {"K"}}}}}}}}},
      {{"writeEvidence", {{"registry", json::object()}}}},
      {{"registryRestored", nullptr}},
  };
  for (const auto& extra : cases) {
    auto value = journalRecordBase();
    value.update(extra);
    EXPECT_THROW(decodeScopedLaunchTransaction(value), std::exception) << extra.dump();
  }
  // A missing list is an error and is not read as empty, so a journal that lost its operations
  // cannot pass for one with nothing to undo.
  auto missing = journalRecordBase();
  missing.erase("operations");
  EXPECT_THROW(decodeScopedLaunchTransaction(missing), std::exception);
  // Null optional values and unknown keys are fine.
  EXPECT_NO_THROW(journalRecordWith({{"launchID", nullptr}, {"inFlight", nullptr}, {"somethingNew", 1}}));
}

TEST(LaunchJournalRecord, WrittenFormReadsBackEqualAndDropsTheOlderKeys) {
  // The launch ID is given in lower case and the evidence in its older keys, so the checks below
  // can see both change on the way through the encoder.
  auto journal = journalRecordWith(
      {{"launchID", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
       {"previousAppDefaults", {{{"executableName", "Game.exe"}, {"backend", "dxvk"}, {"dllOverrides", {"d3d11"}},
                                 {"steamAppID", 440}}}},
       {"previousRegistry", {{{"keyPath", "HKEY_CURRENT_USER\\Software\\Wine"}, {"valueLines", {"\"a\"=\"b\""}}}}},
       {"inFlight", {{"kind", "displace"}, {"destinationPath", "/b/d3d12.dll"}, {"backupPath", "/k/d3d12.dll"}}},
       {"operations", {{{"kind", "copy"}, {"destinationPath", "/b/dxgi.dll"}, {"manifestName", "dxgi.dll"}}}},
       {"routedInstallRoot", "/games/x"},
       {"writeEvidence", {{"registryKeyPaths", {"K"}}, {"registryConfirmed", true}}},
       {"resolution", "rolling_back"},
       {"registryWrite", "completed"}});
  const auto text = encodeScopedLaunchTransaction(journal);
  // The file form escapes each slash, puts a space before the colon and writes UUIDs in upper
  // case. These checks read the raw text because parsing it would hide the first two.
  EXPECT_NE(text.find(R"("\/b\/d3d12.dll")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"launchID\" : \"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"appliedAppDefaults\""), std::string::npos) << "pretty, keys sorted: " << text;
  const auto written = Json::parse(text);
  // The older pair of keys, path K with registryConfirmed true, is written as the current
  // confirmed case. managedFiles is written as an empty list even though the input had none.
  EXPECT_EQ(written["writeEvidence"], (json{{"managedFiles", json::array()},
                                            {"registry", {{"confirmed", {{"_0", {"K"}}}}}}}));
  // Equality after a second decode shows that moving to the current keys loses nothing the journal
  // compares.
  EXPECT_EQ(decodeScopedLaunchTransaction(written), journal);

  // Optional fields without a value are left out.
  const auto bare = Json::parse(encodeScopedLaunchTransaction(journalRecordWith({})));
  for (const char* key : {"launchID", "inFlight", "routedInstallRoot", "writeEvidence", "resolution", "registryWrite"})
    EXPECT_FALSE(bare.contains(key)) << key;
  // The decoder must give the same defaults for the omitted keys, or a rewrite would change the
  // journal.
  EXPECT_EQ(decodeScopedLaunchTransaction(bare), journalRecordWith({}));
}

}  // namespace
}  // namespace kelmar::launch
