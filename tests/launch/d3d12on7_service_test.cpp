// The Direct3D 12 on 7 guard's host and its reconcile, on real folders: requests taken up
// one at a time with the decision's intent saved before the answer, stale files cleared
// by their age, receipts ingested (and an unreadable one set aside), validation of the
// library, and the reconcile's clean-up runs through a scripted Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/WineRegistrySnapshot.h"
#include "launch/D3D12On7Guard.h"
#include "launch/D3D12On7GuardReconcile.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "platform/Bundle.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace guard = kelmar::launch::D3D12On7Guard;
using kelmar::launch::D3D12On7GuardService;
using Clock = std::chrono::system_clock;

const std::string kServiceToken(64, 'e');
const std::string kServiceNonce = "0123456789abcdef0123456789abcdef";
const std::string kLibraryBytes = "stand-in Direct3D 12 on 7 library\n";

void putFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string nonceNumber(int i) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", i);
  return text;
}

// A bottle with the wrapper folder, the requests folder and a game whose library is the
// pinned build.
struct GuardBottle {
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path requests = D3D12On7GuardService::directory(prefix);
  std::string pinned = kelmar::Sha256::hexOf(kLibraryBytes);

  GuardBottle() {
    fs::create_directories(requests);
    putFile(prefix / "drive_c/Games/X/12on7/d3d12.dll", kLibraryBytes);
    putFile(prefix / "drive_c/Games/X/x.exe", "MZ");
  }

  std::string body(const std::string& nonce, const std::string& value = "absent", const std::string& token = kServiceToken) const {
    return token + "\n" + nonce + "\n620\n" + pinned + "\n" + value +
           "\nC:\\Games\\X\\x.exe\nC:\\Games\\X\nC:\\Games\\X\\12on7\\d3d12.dll\n1\n";
  }
  fs::path writeRequest(const std::string& nonce, const std::string& value = "absent") const {
    const fs::path file = requests / (nonce + ".req");
    putFile(file, body(nonce, value));
    return file;
  }
  std::optional<guard::Request> request(const std::string& nonce, const std::string& value = "absent") const {
    return guard::request(body(nonce, value), nonce, kServiceToken);
  }
};

// A service whose validation is scripted and counted, on the test's main thread.
struct ScriptedService {
  std::atomic<int> validations{0};
  bool verdict = true;
  Clock::duration shift{};
  D3D12On7GuardService service;

  explicit ScriptedService(const std::string& pinned) : service(dependencies(pinned)) {}

  D3D12On7GuardService::Dependencies dependencies(const std::string& pinned) {
    D3D12On7GuardService::Dependencies d;
    d.now = [this] { return Clock::now() + shift; };
    d.pinned = pinned;
    d.validate = [this](const guard::Request&, const fs::path&, const std::optional<guard::Entry>&) {
      ++validations;
      return verdict;
    };
    return d;
  }
};

// Activation needs a marked runtime; these tests drive the polling step through a
// receiver made the way activation makes it, with the wrapper's own checks.
class D3D12On7GuardHost : public ::testing::Test {
 protected:
  GuardBottle bottle;
  ScriptedService scripted{bottle.pinned};
  fs::path runtime = bottle.temp / "runtime";

  void SetUp() override {
    // A runtime whose two kernelbase.dll carry the guard's marker as UTF-16LE.
    std::string marker;
    for (const char c : std::string(guard::kRuntimeMarker)) marker += std::string{c, '\0'};
    putFile(runtime / "lib/wine/i386-windows/kernelbase.dll", "MZ" + marker);
    putFile(runtime / "lib/wine/x86_64-windows/kernelbase.dll", "MZ" + marker);
    putFile(runtime / "bin/wine", "#!/bin/sh\n");
    putFile(bottle.temp / "Kelmar.app/Contents/Resources/kelmar-input-source-launch.exe", "MZ wrapper");
    kelmar::platform::Bundle::setMainForTesting(bottle.temp / "Kelmar.app");
  }
  void TearDown() override { kelmar::platform::Bundle::setMainForTesting(std::nullopt); }

  bool activate() {
    return scripted.service.activate({bottle.prefix.string(), (runtime / "bin/wine").string(), kServiceToken});
  }

  // Polls until the decision in flight has ended.
  void pollAndDecide() {
    scripted.service.pollOnce();
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !scripted.service.isDeciding(); },
                                                            std::chrono::seconds(20)));
  }

  std::optional<std::string> answer(const std::string& nonce) const {
    const fs::path ack = bottle.requests / (nonce + ".ack");
    if (!fs::exists(ack)) return std::nullopt;
    return kelmar::testing::readFile(ack);
  }
};

TEST_F(D3D12On7GuardHost, ActivationNeedsAKnownRuntimeWithTheMarker) {
  EXPECT_FALSE(scripted.service.activate({bottle.prefix.string(), std::nullopt, kServiceToken}));
  EXPECT_FALSE(scripted.service.isActive());
  // Only one kernelbase.dll marked: no support, nothing logged.
  kelmar::testing::LogLines log;
  putFile(runtime / "lib/wine/i386-windows/kernelbase.dll", "MZ");
  EXPECT_FALSE(activate());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(D3D12On7GuardHost, AnAddIsRecordedBeforeItIsAnsweredAndOnlyOnce) {
  ASSERT_TRUE(activate()) << "the bundle's wrapper is needed to activate";
  kelmar::testing::LogLines log;
  bottle.writeRequest(kServiceNonce);
  pollAndDecide();
  ASSERT_EQ(answer(kServiceNonce), kServiceToken + "\n" + kServiceNonce + "\nadd\n");
  const auto manifest = guard::load(bottle.prefix);
  const auto& entry = manifest.entries.at(kelmar::Text::lowercased(R"(C:\Games\X\12on7\d3d12)"));
  EXPECT_EQ(entry.operation, guard::Action::add);
  EXPECT_FALSE(entry.confirmed);
  EXPECT_EQ(entry.nonce, kServiceNonce);
  EXPECT_EQ(entry.receiptDigest, guard::receiptDigest(kServiceToken, kServiceNonce));
  EXPECT_TRUE(log.contains("appID=620 action=add"));

  // Taken up once per activation, even with its answer gone.
  fs::remove(bottle.requests / (kServiceNonce + ".ack"));
  pollAndDecide();
  EXPECT_EQ(answer(kServiceNonce), std::nullopt);
  EXPECT_EQ(scripted.validations.load(), 1);
  // A new activation may take it up again; an existing answer is never replaced.
  ASSERT_TRUE(activate());
  putFile(bottle.requests / (kServiceNonce + ".ack"), "earlier");
  pollAndDecide();
  EXPECT_EQ(answer(kServiceNonce), "earlier");
  EXPECT_EQ(scripted.validations.load(), 2);
}

TEST_F(D3D12On7GuardHost, AFailedValidationPassesAndAFullManifestGetsNoAnswer) {
  ASSERT_TRUE(activate());
  scripted.verdict = false;
  bottle.writeRequest(kServiceNonce);
  pollAndDecide();
  EXPECT_EQ(answer(kServiceNonce), kServiceToken + "\n" + kServiceNonce + "\npass\n");

  guard::Manifest full;
  for (int i = 0; i < 1024; ++i) {
    const std::string name = "C:\\G" + std::to_string(i) + "\\12on7\\d3d12";
    full.entries[kelmar::Text::lowercased(name)] = {name, true, false, guard::Action::pass, nonceNumber(i), std::string(64, 'a')};
  }
  guard::save(full, bottle.prefix);
  scripted.verdict = true;
  const std::string second = nonceNumber(5000);
  bottle.writeRequest(second);
  pollAndDecide();
  EXPECT_EQ(answer(second), std::nullopt);
  EXPECT_EQ(guard::load(bottle.prefix), full);
}

TEST_F(D3D12On7GuardHost, OneRequestAtATimeAndStaleFilesGoByTheirAge) {
  ASSERT_TRUE(activate());
  const std::string second = nonceNumber(2);
  bottle.writeRequest(kServiceNonce);
  bottle.writeRequest(second);
  pollAndDecide();
  pollAndDecide();
  // Two wrappers of the same game asked at once: the first is told to add; the second,
  // which read the value absent before the first added it, changes nothing, and the
  // entry still awaits the first one's receipt.
  EXPECT_EQ(answer(kServiceNonce), kServiceToken + "\n" + kServiceNonce + "\nadd\n");
  EXPECT_EQ(answer(second), kServiceToken + "\n" + second + "\npass\n");
  const auto manifest = guard::load(bottle.prefix);
  ASSERT_EQ(manifest.entries.size(), 1u);
  EXPECT_EQ(manifest.entries.begin()->second.nonce, kServiceNonce);
  EXPECT_EQ(scripted.validations.load(), 2);

  // Fifteen seconds on: no longer live, so neither read nor answered, but not yet stale.
  const std::string late = nonceNumber(3);
  bottle.writeRequest(late);
  putFile(bottle.requests / (nonceNumber(4) + ".tmp"), "partial");
  scripted.shift = std::chrono::seconds(15);
  pollAndDecide();
  EXPECT_EQ(answer(late), std::nullopt);
  EXPECT_EQ(scripted.validations.load(), 2);
  EXPECT_TRUE(fs::exists(bottle.requests / (late + ".req")));
  // Thirty seconds from now in either direction: requests, answers and partial files go.
  for (const auto shift : {std::chrono::seconds(31), std::chrono::seconds(-31)}) {
    bottle.writeRequest(late);
    putFile(bottle.requests / (nonceNumber(4) + ".tmp"), "partial");
    scripted.shift = shift;
    scripted.service.pollOnce();
    EXPECT_TRUE(fs::is_empty(bottle.requests)) << shift.count();
  }
}

TEST_F(D3D12On7GuardHost, AnUnreadableReceiptIsSetAsideAndRequestsAreStillDecided) {
  ASSERT_TRUE(activate());
  // An add awaits its receipt; a Windows program puts something unreadable under its name.
  const auto awaited = bottle.request(kServiceNonce);
  ASSERT_TRUE(awaited);
  guard::Manifest manifest;
  guard::recordIntent(guard::Action::add, *awaited, kServiceToken, manifest);
  guard::save(manifest, bottle.prefix);
  putFile(bottle.requests / (kServiceNonce + ".done"), std::string(161, 'x'));

  kelmar::testing::LogLines log;
  EXPECT_NO_THROW(D3D12On7GuardService::ingestReceipts(bottle.prefix));
  EXPECT_FALSE(fs::exists(bottle.requests / (kServiceNonce + ".done")));
  int setAside = 0;
  for (const auto& entry : fs::directory_iterator(bottle.prefix / ".kelmar-d3d12on7-set-aside")) {
    EXPECT_EQ(kelmar::testing::readFile(entry.path()), std::string(161, 'x'));
    ++setAside;
  }
  EXPECT_EQ(setAside, 1);
  EXPECT_TRUE(log.contains("unusable D3D12on7 guard receipt"));
  // The entry is still not confirmed, and a request of this session is decided as usual.
  EXPECT_EQ(guard::load(bottle.prefix), manifest);
  const std::string next = nonceNumber(9);
  bottle.writeRequest(next, "disabled");
  pollAndDecide();
  EXPECT_EQ(answer(next), kServiceToken + "\n" + next + "\npass\n");
  EXPECT_FALSE(log.contains("passing launch"));
}

// A receipt name nobody awaits that cannot be deleted (a folder with files in it) is set
// aside once; neither the polling nor the reconcile's intake fails on it.
TEST_F(D3D12On7GuardHost, AStrayReceiptThatCannotBeDeletedIsSetAsideOnce) {
  ASSERT_TRUE(activate());
  const std::string stray = nonceNumber(41);
  putFile(bottle.requests / (stray + ".done") / "inside", "x");
  kelmar::testing::LogLines log;
  EXPECT_NO_THROW(D3D12On7GuardService::ingestReceipts(bottle.prefix));
  EXPECT_FALSE(fs::exists(bottle.requests / (stray + ".done")));
  EXPECT_EQ(log.count("Set aside an unusable D3D12on7 guard receipt"), 1u);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(bottle.prefix / ".kelmar-d3d12on7-set-aside")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kelmar::testing::readFile(kept.front() / "inside"), "x");

  // Where it cannot be moved either, it stays, skipped and logged once.
  fs::remove_all(bottle.prefix / ".kelmar-d3d12on7-set-aside");
  putFile(bottle.prefix / ".kelmar-d3d12on7-set-aside", "a file in the way");
  putFile(bottle.requests / (stray + ".done") / "inside", "x");
  const std::string next = nonceNumber(42);
  bottle.writeRequest(next, "disabled");
  pollAndDecide();
  scripted.service.pollOnce();
  EXPECT_EQ(answer(next), kServiceToken + "\n" + next + "\npass\n");
  EXPECT_FALSE(log.contains("passing launch"));
  EXPECT_TRUE(fs::exists(bottle.requests / (stray + ".done") / "inside"));
  EXPECT_EQ(log.count("Set aside an unusable D3D12on7 guard receipt"), 2u);
}

TEST(D3D12On7GuardReceipts, ConsumedReceiptsAreSavedAndStrayOnesDeleted) {
  GuardBottle bottle;
  const auto request = bottle.request(kServiceNonce);
  ASSERT_TRUE(request);
  guard::Manifest manifest;
  guard::recordIntent(guard::Action::add, *request, kServiceToken, manifest);
  guard::save(manifest, bottle.prefix);
  const std::string stray = nonceNumber(77);
  putFile(bottle.requests / (kServiceNonce + ".done"), kServiceToken + "\n" + kServiceNonce + "\nadded\n");
  putFile(bottle.requests / (stray + ".done"), kServiceToken + "\n" + stray + "\nadded\n");
  putFile(bottle.requests / "NOT-A-NONCE.done", "left alone");

  D3D12On7GuardService::ingestReceipts(bottle.prefix);
  const auto after = guard::load(bottle.prefix);
  const auto& entry = after.entries.begin()->second;
  EXPECT_TRUE(entry.confirmed);
  EXPECT_EQ(entry.operation, guard::Action::pass);
  EXPECT_FALSE(fs::exists(bottle.requests / (kServiceNonce + ".done")));
  EXPECT_FALSE(fs::exists(bottle.requests / (stray + ".done")));
  EXPECT_TRUE(fs::exists(bottle.requests / "NOT-A-NONCE.done"));

  // A bottle that never had the folder has nothing to ingest.
  kelmar::testing::TempDir empty;
  EXPECT_NO_THROW(D3D12On7GuardService::ingestReceipts(empty / "prefix"));
}

TEST(D3D12On7GuardValidation, TheLibraryIsHashedAgainAndBoundedAndNeverFollowed) {
  GuardBottle bottle;
  const auto request = bottle.request(kServiceNonce, "disabled");
  ASSERT_TRUE(request);
  const guard::Entry owned{request->valueName(), true, false, guard::Action::pass, kServiceNonce, std::string(64, 'a')};
  // The guard's own override in place and still required: true without anything else.
  EXPECT_TRUE(D3D12On7GuardService::validate(*request, bottle.prefix, owned, bottle.pinned));
  // Not the guard's own, and a value of another kind: false.
  EXPECT_FALSE(D3D12On7GuardService::validate(*request, bottle.prefix, std::nullopt, bottle.pinned));
  EXPECT_FALSE(D3D12On7GuardService::validate(*bottle.request(kServiceNonce, "other"), bottle.prefix, owned, bottle.pinned));

  const fs::path library = bottle.prefix / "drive_c/Games/X/12on7/d3d12.dll";
  // The wrapper's digest is never trusted: a changed file fails.
  putFile(library, kLibraryBytes + "changed");
  EXPECT_FALSE(D3D12On7GuardService::validate(*request, bottle.prefix, owned, bottle.pinned));
  // A link to the right bytes fails.
  putFile(bottle.temp / "elsewhere.dll", kLibraryBytes);
  fs::remove(library);
  fs::create_symlink(bottle.temp / "elsewhere.dll", library);
  EXPECT_FALSE(D3D12On7GuardService::validate(*request, bottle.prefix, owned, bottle.pinned));
  // 16 MiB is hashed, one byte more is not.
  fs::remove(library);
  const std::string big(16'777'216, 'b');
  putFile(library, big);
  auto bigRequest = *request;
  bigRequest.sha256 = kelmar::Sha256::hexOf(big);
  EXPECT_TRUE(D3D12On7GuardService::validate(bigRequest, bottle.prefix, owned, bigRequest.sha256));
  putFile(library, big + "b");
  bigRequest.sha256 = kelmar::Sha256::hexOf(big + "b");
  EXPECT_FALSE(D3D12On7GuardService::validate(bigRequest, bottle.prefix, owned, bigRequest.sha256));
}

// A Wine stand-in for the reconcile: the exported overrides key and each clean-up run
// follow the script.
struct ScriptedWine {
  std::vector<std::string> values;  // value lines of the key
  std::vector<std::vector<std::string>> cleanups;
  std::function<int32_t(const std::string& name)> status = [](const std::string&) { return 0; };
  bool cleanupRemoves = true;
  int exports = 0;

  guard::ReconcileWine wine() {
    guard::ReconcileWine w;
    w.exportKey = [this](const std::string& key) -> std::optional<std::string> {
      ++exports;
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n";
      for (const auto& line : values) text += line + "\r\n";
      return text;
    };
    w.runCleanup = [this](const std::vector<std::string>& arguments) {
      cleanups.push_back(arguments);
      const std::string& name = arguments.back();
      const int32_t code = status(name);
      if (code == 0 && cleanupRemoves) {
        std::erase_if(values, [&](const std::string& line) {
          return kelmar::Text::lowercased(line).starts_with(kelmar::Text::lowercased(quotedName(name)));
        });
      }
      return code;
    };
    return w;
  }
  static std::string quotedName(const std::string& name) {
    std::string escaped;
    for (const char c : name) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "\"" + escaped + "\"";
  }
  void setEmpty(const std::string& name) { values.push_back(quotedName(name) + "=\"\""); }
};

class D3D12On7GuardReconcileRun : public ::testing::Test {
 protected:
  GuardBottle bottle;
  ScriptedWine wine;
  const std::string nameA = R"(C:\Games\A\12on7\d3d12)";
  const std::string nameB = R"(C:\Games\B\12on7\d3d12)";

  void SetUp() override {
    putFile(bottle.temp / "Kelmar.app/Contents/Resources/kelmar-input-source-launch.exe", "MZ wrapper");
    kelmar::platform::Bundle::setMainForTesting(bottle.temp / "Kelmar.app");
    guard::Manifest manifest;
    for (const auto& name : {nameA, nameB}) {
      manifest.entries[kelmar::Text::lowercased(name)] = {name, true, false, guard::Action::pass, kServiceNonce,
                                                         std::string(64, 'a')};
      wine.setEmpty(name);
    }
    guard::save(manifest, bottle.prefix);
  }
  void TearDown() override { kelmar::platform::Bundle::setMainForTesting(std::nullopt); }
  void libraryIs(const std::string& name, const std::string& bytes) {
    putFile(*guard::hostURL(name + ".dll", bottle.prefix), bytes);
  }
  guard::Manifest manifest() const { return guard::load(bottle.prefix); }
  const guard::Entry* entry(const guard::Manifest& m, const std::string& name) const {
    const auto it = m.entries.find(kelmar::Text::lowercased(name));
    return it == m.entries.end() ? nullptr : &it->second;
  }
};

TEST_F(D3D12On7GuardReconcileRun, KnownLibrariesStartNoWine) {
  libraryIs(nameA, kLibraryBytes);
  libraryIs(nameB, kLibraryBytes);
  const auto before = manifest();
  guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned);
  EXPECT_EQ(wine.exports, 0);
  EXPECT_TRUE(wine.cleanups.empty());
  EXPECT_EQ(manifest(), before);
}

TEST_F(D3D12On7GuardReconcileRun, ChangedLibrariesAreCleanedInOrderAndLeaveTheManifest) {
  libraryIs(nameB, "updated");  // A's library is gone, B's replaced
  ASSERT_NO_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned));
  ASSERT_EQ(wine.cleanups.size(), 2u);
  const std::string program =
      (kelmar::launch::InputSourceLaunchWrapper::directory(bottle.prefix) / "kelmar-input-source-launch.exe").string();
  EXPECT_EQ(wine.cleanups[0], (std::vector<std::string>{program, "--runtime", "d3d12on7-cleanup", "--", nameA}));
  EXPECT_EQ(wine.cleanups[1].back(), nameB);
  EXPECT_EQ(wine.exports, 2);
  EXPECT_TRUE(manifest().entries.empty());
}

TEST_F(D3D12On7GuardReconcileRun, StatusesOtherThanSuccessGiveTheEntryUp) {
  // Conflict on the first: it is given up, the second is still cleaned.
  // A conflict means the value was no longer the guard's empty string.
  wine.status = [&](const std::string& name) {
    if (name != nameA) return 0;
    wine.values[0] = ScriptedWine::quotedName(nameA) + "=\"native\"";
    return 2;
  };
  ASSERT_NO_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned));
  auto m = manifest();
  ASSERT_TRUE(entry(m, nameA));
  EXPECT_TRUE(entry(m, nameA)->relinquished);
  EXPECT_FALSE(entry(m, nameB));

  // A registry failure: given up and thrown; the next name waits for a later reconcile.
  SetUp();
  wine.values.clear();
  wine.setEmpty(nameA);
  wine.setEmpty(nameB);
  wine.cleanups.clear();
  wine.status = [](const std::string&) { return 3; };
  EXPECT_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned), guard::Failure);
  EXPECT_EQ(wine.cleanups.size(), 1u);
  m = manifest();
  EXPECT_TRUE(entry(m, nameA)->relinquished);
  EXPECT_EQ(entry(m, nameB)->operation, guard::Action::remove);
}

TEST_F(D3D12On7GuardReconcileRun, ARunThatDidNotEndLeavesTheEntryAwaitingRemoval) {
  wine.status = [](const std::string&) -> int32_t { throw std::runtime_error("the clean-up outlived its limit"); };
  EXPECT_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned), std::runtime_error);
  const auto m = manifest();
  for (const auto& name : {nameA, nameB}) {
    ASSERT_TRUE(entry(m, name));
    EXPECT_FALSE(entry(m, name)->relinquished);
    EXPECT_EQ(entry(m, name)->operation, guard::Action::remove);
  }
  // The next reconcile takes them up again.
  wine.status = [](const std::string&) { return 0; };
  ASSERT_NO_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned));
  EXPECT_TRUE(manifest().entries.empty());
}

TEST_F(D3D12On7GuardReconcileRun, ValuesChangedOrGoneAreSettledWithoutAClean) {
  wine.values = {ScriptedWine::quotedName(nameA) + "=\"native\""};  // A changed by the user, B deleted
  ASSERT_NO_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned));
  EXPECT_TRUE(wine.cleanups.empty());
  const auto m = manifest();
  ASSERT_TRUE(entry(m, nameA));
  EXPECT_TRUE(entry(m, nameA)->relinquished);
  EXPECT_FALSE(entry(m, nameB));
  // A clean-up that reports success while the value stays is an invalid state.
  SetUp();
  wine.values.clear();
  wine.setEmpty(nameA);
  wine.cleanupRemoves = false;
  wine.cleanups.clear();
  EXPECT_THROW(guard::reconcile(bottle.prefix, wine.wine(), bottle.pinned), guard::Failure);
}

}  // namespace
