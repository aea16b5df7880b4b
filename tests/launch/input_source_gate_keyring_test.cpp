// The input-source gate with its real selection, against the session's Xvfb: it
// switches to the US layout through the platform layer, waits for the switch to
// settle, answers "ok" and, when the Steam session ends, puts the user's layout back
// unless the user changed it in between.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "async/MainThread.h"
#include "launch/InputSourceLaunchService.h"
#include "platform/InputSources.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace InputSources = kelmar::platform::InputSources;
using kelmar::launch::InputSourceLaunchService;
using Manifest = kelmar::recipes::CompatibilityRecipeManagedManifest;

// ask() writes this token as the first line of a request and the tests hand the same value to
// activate(), so the request belongs to the active session.
const std::string kXToken(64, 'c');
const std::string kXNonce = "00112233445566778899aabbccddeeff";
// A nonce of its own gives the second request its own .req and .ack names; with the first nonce,
// an ack still in the folder would end the wait at once.
const std::string kXNonce2 = "ffeeddccbbaa99887766554433221100";

bool useLayouts(const std::string& layouts) {
  return std::system(("setxkbmap -layout " + layouts + " >/dev/null 2>&1").c_str()) == 0;
}

class InputSourceGateOnXvfb : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path folder = prefix / "drive_c/kelmar-input-source/requests";
  std::optional<std::string> lastFailure;
  // The gate gets a manifest with one wrapper entry for app 620, the real layout selection and a
  // handler that stores the failure reason. It is declared after lastFailure because members are
  // destroyed in reverse order, so the handler's target outlives the gate.
  InputSourceLaunchService gate{[] {
                                  Manifest manifest;
                                  manifest.entries.push_back({});
                                  manifest.entries.back().appID = 620;
                                  manifest.entries.back().inputSourceWrapper = true;
                                  return manifest;
                                },
                                InputSourceLaunchService::selectABCFailure,
                                [this](const InputSourceLaunchService::LaunchFailure& f) { lastFailure = f.reason; }};

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display from the session services";
    fs::create_directories(prefix / "drive_c");
    // Nothing of an earlier test is left to restore.
    InputSourceLaunchService::restorePreviousSource();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp has skipped the test, so the display check is
    // needed here as well.
    if (!std::getenv("DISPLAY")) return;
    // Stopping can put a layout back, so it comes before the reset to "us"; the other order could
    // leave that layout for the next test.
    gate.stop();
    useLayouts("us");
  }

  // Sends one request and runs the main thread until the gate has answered it.
  std::optional<std::string> ask(const std::string& nonce) {
    // The temporary stream is closed at the end of this statement, so the request is complete
    // before the wait begins. A stream creates no folders and SetUp makes only drive_c, so
    // activate() has to come first.
    std::ofstream(folder / (nonce + ".req"), std::ios::binary) << kXToken + "\n620\n" + nonce + "\n";
    const fs::path ack = folder / (nonce + ".ack");
    kelmar::testing::testMainThread().runUntil([&] { return fs::exists(ack); }, std::chrono::seconds(20));
    if (!fs::exists(ack)) return std::nullopt;
    return kelmar::testing::readFile(ack);
  }
};

TEST_F(InputSourceGateOnXvfb, SwitchesToTheUSLayoutAndRestoresTheUsersAtSessionEnd) {
  ASSERT_TRUE(useLayouts("de,us"));
  // Selecting "de" explicitly fixes the starting layout, which the settling line and the final
  // check both name.
  ASSERT_EQ(InputSources::select("de"), 0);
  kelmar::testing::LogLines log;
  gate.activate({prefix.string(), std::nullopt, kXToken});

  EXPECT_EQ(ask(kXNonce), "ok\n");
  EXPECT_EQ(InputSources::currentSourceID(), std::string(InputSources::kABCSourceID));
  EXPECT_TRUE(log.has("Kelmar input source settling from=de delayMs=500"));
  EXPECT_TRUE(log.has("Kelmar input source launch gate appID=620 result=abc-confirmed"));
  EXPECT_EQ(lastFailure, std::nullopt);

  // A second request finds the layout current: no settling, same answer.
  EXPECT_EQ(ask(kXNonce2), "ok\n");
  // The log covers the whole test, so a count still at 1 shows that the second request added no
  // settling.
  EXPECT_EQ(log.count("Kelmar input source settling"), 1u);

  gate.stop();
  EXPECT_EQ(InputSources::currentSourceID(), "de");
}

// With "de" as the only configured layout, selecting an existing "us" group is not enough: the
// switch has to make it available first, and stop() still has to end on "de".
TEST_F(InputSourceGateOnXvfb, EnablesTheUSLayoutWhenTheUserHasNone) {
  ASSERT_TRUE(useLayouts("de"));
  gate.activate({prefix.string(), std::nullopt, kXToken});
  EXPECT_EQ(ask(kXNonce), "ok\n");
  EXPECT_EQ(InputSources::currentSourceID(), std::string(InputSources::kABCSourceID));
  gate.stop();
  EXPECT_EQ(InputSources::currentSourceID(), "de");
}

TEST_F(InputSourceGateOnXvfb, ALayoutTheUserPickedDuringTheSessionStays) {
  ASSERT_TRUE(useLayouts("de,us,fr"));
  ASSERT_EQ(InputSources::select("de"), 0);
  gate.activate({prefix.string(), std::nullopt, kXToken});
  EXPECT_EQ(ask(kXNonce), "ok\n");
  // The gate has moved from "de" to the US layout by now. Picking "fr" means stop() no longer
  // finds its own selection current, so it must not go back to "de".
  ASSERT_EQ(InputSources::select("fr"), 0);
  gate.stop();
  EXPECT_EQ(InputSources::currentSourceID(), "fr");
}

TEST_F(InputSourceGateOnXvfb, ThePlaySelectionIsRestoredAtSessionEndToo) {
  ASSERT_TRUE(useLayouts("de,us"));
  ASSERT_EQ(InputSources::select("de"), 0);
  std::optional<bool> selected;
  // This static call makes the selection before the gate is active, and no request follows. The
  // layout to restore therefore has to be remembered outside the gate's own request handling.
  InputSourceLaunchService::selectABC([&](bool ok) { selected = ok; });
  kelmar::testing::testMainThread().runUntil([&] { return selected.has_value(); }, std::chrono::seconds(20));
  // The comparison also fails when the wait timed out, because an empty optional is not equal to
  // true.
  EXPECT_EQ(selected, true);
  EXPECT_EQ(InputSources::currentSourceID(), std::string(InputSources::kABCSourceID));
  gate.activate({prefix.string(), std::nullopt, kXToken});
  gate.stop();
  EXPECT_EQ(InputSources::currentSourceID(), "de");
}

}  // namespace
