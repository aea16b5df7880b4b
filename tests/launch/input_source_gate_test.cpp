// The input-source gate's host of the `requests` folder, driven on the test's main
// thread with a scripted selection: which requests it answers, what it answers, what it
// logs and records, and what happens when the session or the request changes while a
// selection runs. Without a display, the real selection answers "no".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "RequestOpens.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/RequestFolder.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::launch::InputSourceLaunchService;
using kelmar::launch::SteamSessionLaunchContext;
using Manifest = kelmar::recipes::CompatibilityRecipeManagedManifest;

const std::string kGateToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kNonceA = "0123456789abcdef0123456789abcdef";
const std::string kNonceB = "fedcba9876543210fedcba9876543210";

Manifest wrapperManifest(std::uint64_t appID = 620) {
  Manifest manifest;
  kelmar::recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = appID;
  entry.inputSourceWrapper = true;
  manifest.entries.push_back(entry);
  return manifest;
}

std::string requestBody(std::uint64_t appID, const std::string& nonce, const std::string& token = kGateToken) {
  return token + "\n" + std::to_string(appID) + "\n" + nonce + "\n";
}

// One gate over a temporary bottle, with a manifest and a selection the test scripts.
class InputSourceGate : public ::testing::Test {
 public:  // the cases' change steps reach in
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path folder = prefix / "drive_c/kelmar-input-source/requests";
  std::optional<Manifest> manifest = wrapperManifest();  // absent: the provider throws
  std::optional<std::string> selectionResult;             // the scripted failure code
  bool holdSelection = false;                              // keep the selection open
  std::vector<InputSourceLaunchService::SelectionDone> held;
  int selections = 0;
  std::vector<InputSourceLaunchService::LaunchFailure> failures;
  InputSourceLaunchService gate{
      [this] {
        if (!manifest) throw std::runtime_error("pending recipe transaction");
        return *manifest;
      },
      [this](InputSourceLaunchService::SelectionDone done) {
        ++selections;
        if (holdSelection) {
          held.push_back(std::move(done));
        } else {
          done(selectionResult);
        }
      },
      [this](const InputSourceLaunchService::LaunchFailure& failure) { failures.push_back(failure); }};

  void SetUp() override { fs::create_directories(prefix / "drive_c"); }

  SteamSessionLaunchContext context(const std::string& token = kGateToken) const {
    return {prefix.string(), std::nullopt, token};
  }

  void writeRequest(const std::string& nonce, const std::string& body, const std::string& extension = "req") {
    fs::create_directories(folder);
    std::ofstream(folder / (nonce + "." + extension), std::ios::binary) << body;
  }

  // Runs the main thread until `rounds` more poll rounds have ended.
  void runRounds(std::uint64_t rounds) {
    const auto target = gate.roundCount() + rounds;
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return gate.roundCount() >= target; },
                                                           std::chrono::seconds(20)));
  }

  std::optional<std::string> answer(const std::string& nonce) const {
    const fs::path ack = folder / (nonce + ".ack");
    if (!fs::exists(ack)) return std::nullopt;
    return kelmar::testing::readFile(ack);
  }
};

TEST_F(InputSourceGate, AnswersOkToAManagedRequestAndLogsTheGateLine) {
  kelmar::testing::LogLines log;
  gate.activate(context());
  ASSERT_TRUE(gate.isPolling());
  writeRequest(kNonceA, requestBody(620, kNonceA));
  // A receipt or an unknown file of the folder is never touched.
  writeRequest(kNonceB, "x", "done");
  std::ofstream(folder / "notes.txt") << "x";
  runRounds(2);

  EXPECT_EQ(answer(kNonceA), "ok\n");
  EXPECT_FALSE(fs::exists(folder / (kNonceA + ".req")));
  EXPECT_TRUE(fs::exists(folder / (kNonceB + ".done")));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_EQ(selections, 1);
  EXPECT_TRUE(log.has("Kelmar input source launch gate appID=620 result=abc-confirmed"));
  EXPECT_TRUE(failures.empty());
}

// The gate accepts only a session it can serve, and says so: its Steam start then sends
// the games' wrapper here. A grant it cannot serve also ends the session it served.
TEST_F(InputSourceGate, ActivationTellsWhetherTheGateTookTheSession) {
  struct Case {
    const char* name;
    std::string prefixPath;
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {"a usable grant", prefix.string(), kGateToken, true},
      {"a short token", prefix.string(), kGateToken.substr(1), false},
      {"a token in capitals", prefix.string(), std::string(64, 'A'), false},
      {"a token with other letters", prefix.string(), std::string(63, 'a') + "g", false},
      {"no token", prefix.string(), "", false},
      {"a relative prefix", "prefix", kGateToken, false},
      {"no prefix", "", kGateToken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gate.activate(context()));
    ASSERT_TRUE(gate.isPolling());
    EXPECT_EQ(gate.activate({c.prefixPath, std::nullopt, c.token}), c.accepted);
    EXPECT_EQ(gate.isPolling(), c.accepted);
  }
}

// A Steam session may begin before its bottle is made: the gate waits, quietly, makes no
// folder where the bottle is to be, and serves once a refresh finds the bottle.
TEST_F(InputSourceGate, ABottleNotMadeYetIsServedOnceItExists) {
  fs::remove_all(prefix);
  kelmar::testing::LogLines log;
  gate.activate(context());
  EXPECT_FALSE(gate.isPolling());
  EXPECT_FALSE(fs::exists(prefix)) << "the gate made folders where the bottle is to be";
  EXPECT_FALSE(log.contains("failed")) << "a bottle still to be made is no failure";
  fs::create_directories(prefix / "drive_c");
  gate.refresh();
  EXPECT_TRUE(gate.isPolling());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(InputSourceGate, AFailedSelectionAnswersNoAndRecordsTheLaunchFailure) {
  kelmar::testing::LogLines log;
  selectionResult = InputSourceLaunchService::kABCSelectFailed;
  gate.activate(context());
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  writeRequest(kNonceA, requestBody(620, kNonceA));
  runRounds(2);

  EXPECT_EQ(answer(kNonceA), "no\n");
  EXPECT_FALSE(fs::exists(folder / (kNonceA + ".req")));
  EXPECT_TRUE(log.has("Kelmar input source launch gate appID=620 result=input_source_abc_select_failed"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].steamAppID, 620u);
  EXPECT_EQ(failures[0].reason, "input_source_abc_select_failed");
  EXPECT_EQ(failures[0].detail, std::nullopt);
  // Started when the wrapper made the request, ended at the answer.
  EXPECT_GE(failures[0].startedAt, before);
  EXPECT_LE(failures[0].startedAt, failures[0].endedAt);
}

TEST_F(InputSourceGate, RequestsItMustNotServeGetNoAnswerAndStay) {
  Manifest disabled = wrapperManifest();
  disabled.disabledAppIDs.insert(620);
  Manifest conflict = wrapperManifest();
  conflict.conflicts.push_back({620, "1", {"--kelmar-input-source=abc"}});
  Manifest unwrapped = wrapperManifest();
  unwrapped.entries.push_back({});
  unwrapped.entries.back().appID = 730;  // an entry without the wrapper
  const struct {
    const char* why;
    std::string body;
    std::optional<Manifest> manifestAtRequest;
  } cases[] = {
      {"another session's token", requestBody(620, kNonceA, std::string(64, 'a')), wrapperManifest()},
      {"an app without a managed entry", requestBody(440, kNonceA), wrapperManifest()},
      {"an entry without the wrapper", requestBody(730, kNonceA), unwrapped},
      {"a disabled app", requestBody(620, kNonceA), disabled},
      {"a conflict for the app", requestBody(620, kNonceA), conflict},
      {"another nonce in the body", requestBody(620, kNonceB), wrapperManifest()},
      {"no final line feed", kGateToken + "\n620\n" + kNonceA, wrapperManifest()},
      {"app ID 0", requestBody(0, kNonceA), wrapperManifest()},
      {"more than 160 bytes", requestBody(620, kNonceA) + std::string(60, '\n'), wrapperManifest()},
      {"not UTF-8", kGateToken + "\n620\n" + kNonceA + "\n\xff", wrapperManifest()},
      {"an unreadable manifest", requestBody(620, kNonceA), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    manifest = wrapperManifest();
    gate.activate(context());
    ASSERT_TRUE(gate.isPolling());
    manifest = c.manifestAtRequest;
    writeRequest(kNonceA, c.body);
    runRounds(2);
    EXPECT_EQ(answer(kNonceA), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / (kNonceA + ".req")));
    EXPECT_EQ(selections, 0);
    fs::remove(folder / (kNonceA + ".req"));
  }
}

TEST_F(InputSourceGate, LinksAndFoldersUnderARequestNameAreNotRead) {
  gate.activate(context());
  fs::create_directories(folder);
  kelmar::testing::writeFile(temp / "elsewhere.req", requestBody(620, kNonceA));
  fs::create_symlink(temp / "elsewhere.req", folder / (kNonceA + ".req"));
  fs::create_directory(folder / (kNonceB + ".req"));
  runRounds(2);
  EXPECT_EQ(selections, 0);
  EXPECT_EQ(answer(kNonceA), std::nullopt);
  EXPECT_EQ(answer(kNonceB), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(folder / (kNonceA + ".req")));
}

// Request files that parse into nothing this session answers are read once and then
// only once they change; a round reads a bounded number, so a folder full of them delays
// a real request by rounds, never by the time it takes to read them all.
TEST_F(InputSourceGate, UnusableRequestsAreReadOnceUntilTheyChange) {
  gate.activate(context());
  const std::size_t junkCount = kelmar::launch::RequestFolder::UnusableFiles::kReadsPerRound + 8;
  std::vector<std::string> junk;
  for (std::size_t i = 0; i < junkCount; ++i) {
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%032zx", i + 1);
    junk.push_back(nonce);
    // A foreign session's token, or no request at all.
    writeRequest(nonce, i % 2 ? requestBody(620, nonce, std::string(64, 'f')) : "x\n");
  }
  RequestOpens opens(folder);
  runRounds(3);
  for (const auto& nonce : junk) EXPECT_EQ(opens.of(nonce + ".req"), 1) << nonce;

  // Rewritten as a request of this session, one is read and answered.
  writeRequest(junk.front(), requestBody(620, junk.front()));
  runRounds(1);
  EXPECT_EQ(answer(junk.front()), "ok\n");
  EXPECT_EQ(selections, 1);
}

TEST_F(InputSourceGate, TwoRequestsOfOneRoundAreAnsweredEachAfterItsOwnSelection) {
  gate.activate(context());
  writeRequest(kNonceA, requestBody(620, kNonceA));
  writeRequest(kNonceB, requestBody(620, kNonceB));
  runRounds(1);
  EXPECT_EQ(selections, 2);
  EXPECT_EQ(answer(kNonceA), "ok\n");
  EXPECT_EQ(answer(kNonceB), "ok\n");
}

TEST_F(InputSourceGate, PollsOnlyWhileAManagedEntryUsesTheWrapper) {
  kelmar::testing::LogLines log;
  // Without a session nothing polls.
  gate.refresh();
  EXPECT_FALSE(gate.isPolling());

  Manifest disabled = wrapperManifest();
  disabled.disabledAppIDs.insert(620);
  Manifest plain;
  plain.entries.push_back({});
  plain.entries.back().appID = 620;
  for (const auto& quiet : std::vector<std::optional<Manifest>>{Manifest{}, plain, disabled, std::nullopt}) {
    manifest = quiet;
    gate.activate(context());
    EXPECT_FALSE(gate.isPolling());
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(log.contains("failed"));

  manifest = wrapperManifest();
  gate.refresh();
  EXPECT_TRUE(gate.isPolling());
  // The folders made here are the owner's alone.
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  gate.stop();
  EXPECT_FALSE(gate.isPolling());
  gate.refresh();
  EXPECT_FALSE(gate.isPolling());
}

TEST_F(InputSourceGate, ARequestFolderThatIsALinkIsRefusedWithALogLine) {
  kelmar::testing::LogLines log;
  fs::create_directories(prefix / "drive_c/kelmar-input-source");
  fs::create_directories(temp / "outside");
  fs::create_directory_symlink(temp / "outside", folder);
  gate.activate(context());
  EXPECT_FALSE(gate.isPolling());
  EXPECT_TRUE(log.contains("Prepare input source launch requests failed: "));
}

TEST_F(InputSourceGate, ChangesDuringTheSelectionLeaveTheRequestUnanswered) {
  const struct {
    const char* why;
    std::function<void(InputSourceGate&)> change;
  } cases[] = {
      {"the session stopped", [](InputSourceGate& t) { t.gate.stop(); }},
      {"another session started", [](InputSourceGate& t) { t.gate.activate(t.context(std::string(64, 'b'))); }},
      {"the polling restarted", [](InputSourceGate& t) { t.gate.refresh(); }},
      {"the wrapper gave up", [](InputSourceGate& t) { fs::remove(t.folder / (kNonceA + ".req")); }},
      {"the app was disabled", [](InputSourceGate& t) { t.manifest->disabledAppIDs.insert(620); }},
      {"the manifest became unreadable", [](InputSourceGate& t) { t.manifest.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    manifest = wrapperManifest();
    holdSelection = true;
    held.clear();
    gate.activate(context());
    writeRequest(kNonceA, requestBody(620, kNonceA));
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !held.empty(); }, std::chrono::seconds(20)));
    c.change(*this);
    held.front()(std::nullopt);
    kelmar::testing::testMainThread().drain();
    EXPECT_EQ(answer(kNonceA), std::nullopt);
    fs::remove(folder / (kNonceA + ".req"));
  }
}

// The real selection and the real failure log, as the application has them.
TEST_F(InputSourceGate, WithoutADisplayTheRealSelectionAnswersNo) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  const auto before = std::chrono::system_clock::now();
  InputSourceLaunchService real([] { return wrapperManifest(); }, InputSourceLaunchService::selectABCFailure);
  real.activate(context());
  writeRequest(kNonceA, requestBody(620, kNonceA));
  const auto target = real.roundCount() + 2;
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return real.roundCount() >= target; },
                                                         std::chrono::seconds(20)));
  real.stop();
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(answer(kNonceA), "no\n");
  const auto logged =
      kelmar::nwjs::NWJSRuntimeLaunchFailureLog::entries(before - std::chrono::hours(1), std::chrono::system_clock::now());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].steamAppID, 620u);
  EXPECT_EQ(logged[0].reason, "input_source_abc_missing");
}

}  // namespace
