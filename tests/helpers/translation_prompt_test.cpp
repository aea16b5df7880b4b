// The translation prompt helper as built into the build tree's bundle: it runs, prints
// nothing and exits 0 whatever it is given, and Rosetta support starts it through the
// host's workspace without an error and without the help page on a host that needs the
// translator (one whose processor does not run x86-64 code) when the marker is missing.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "core/RosettaSupport.h"
#include "platform/Bundle.h"
#include "platform/HostArchitecture.h"
#include "platform/HostRoot.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace RosettaSupport = kelmar::core::RosettaSupport;

// Checks the helper application inside the built bundle at three levels: its identity and
// executable format, its behaviour when run directly, and its launch through RosettaSupport. The
// last test replaces the host root, machine name, main bundle and shared workspace for the whole
// process, then puts them back at the end. Its workspace still launches the helper through the
// host's one, but records addresses instead of opening them.
fs::path helperApp() { return kelmar::testing::bundleDir() / RosettaSupport::helperBundleRelativePath; }

TEST(TranslationPrompt, TheBundleHoldsTheHelperWithItsIdentity) {
  const auto helper = kelmar::platform::Bundle::open(helperApp());
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->identifier(), "app.kelmar.macos.Kelmar.TranslationPrompt");
  EXPECT_EQ(helper->infoString("CFBundleExecutable"), "TranslationPrompt");
  EXPECT_EQ(kelmar::platform::WorkspaceSupport::bundleExecutable(helperApp()),
            helperApp() / "Contents/MacOS/TranslationPrompt");
  // An x86-64 ELF executable.
  const std::string head = kelmar::testing::readFile(helperApp() / "Contents/MacOS/TranslationPrompt").substr(0, 20);
  // The literal is split because a hex escape takes every hex digit after it: "\x7fELF" would read
  // the E as part of the number.
  ASSERT_EQ(head.substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(static_cast<unsigned char>(head[4]), 2) << "64-bit";
  // Bytes 18 and 19 of an ELF header hold the machine type, low byte first, which is why the 20
  // bytes read above are enough.
  EXPECT_EQ(static_cast<unsigned char>(head[18]), 0x3e) << "x86-64";
}

TEST(TranslationPrompt, ItExitsAtOnceWithNoOutputWithAndWithoutArguments) {
  // The first run has no arguments. The second begins with one in the form of the process serial
  // number that macOS can pass to launched applications.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"-psn_0_12345", "--help", "anything"}}) {
    kelmar::ChildProcess::Options options;
    options.executable = helperApp() / "Contents/MacOS/TranslationPrompt";
    options.arguments = arguments;
    options.standardOutput = kelmar::ChildProcess::Stream::capture();
    options.standardError = kelmar::ChildProcess::Stream::capture();
    auto child = kelmar::ChildProcess::start(options);
    EXPECT_EQ(child.wait(), (kelmar::ChildProcess::Exit{false, 0}));
    EXPECT_EQ(child.standardOutput(), "");
    EXPECT_EQ(child.standardError(), "");
  }
}

// The host's workspace, with the addresses it would open recorded instead.
class RecordingWorkspace final : public kelmar::platform::Workspace {
 public:
  // Holds a plain reference, so the host workspace must outlive this object.
  explicit RecordingWorkspace(kelmar::platform::Workspace& host) : host_(host) {}
  bool openURL(const std::string& url) override {
    openedURLs.push_back(url);
    // Reports success, so the caller behaves as if the page had opened.
    return true;
  }
  void openApplication(const fs::path& bundle, const OpenConfiguration& configuration,
                       OpenCompletion completion) override {
    launched.push_back(bundle);
    // The callback captures this, so the recorder has to live until the launch has finished. It
    // notes the result before passing it on, and a null completion is allowed.
    host_.openApplication(bundle, configuration, [this, completion](std::exception_ptr error) {
      // A success is recorded too, as a null pointer, so a non-empty list means "finished" and not
      // "failed".
      errors.push_back(error);
      if (completion) completion(error);
    });
  }
  std::vector<std::string> openedURLs;
  std::vector<fs::path> launched;
  std::vector<std::exception_ptr> errors;

 private:
  kelmar::platform::Workspace& host_;
};

TEST(TranslationPrompt, RosettaSupportStartsItWhenTheMarkerIsMissing) {
  kelmar::testing::TempDir hostRoot;  // no Rosetta marker under it
  kelmar::platform::HostRoot::setRoot(hostRoot.path());
  kelmar::platform::HostArchitecture::setMachineForTesting("aarch64");
  kelmar::platform::Bundle::setMainForTesting(kelmar::testing::bundleDir());
  // The host's workspace is fetched before the recorder takes its place; the other way round, the
  // recorder would wrap itself.
  auto workspace = std::make_shared<RecordingWorkspace>(kelmar::platform::Workspace::shared());
  kelmar::platform::Workspace::setSharedForTesting(workspace);
  // Without a missing marker there would be nothing to request, so the rest of the test would
  // prove nothing.
  ASSERT_TRUE(RosettaSupport::isMissing());

  RosettaSupport::requestInstall();
  // The completion arrives through the main thread's queue, so the test has to run that queue
  // while it waits, for 30 seconds at most.
  kelmar::testing::testMainThread().runUntil([&] { return !workspace->errors.empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(workspace->launched, std::vector<fs::path>{helperApp()});
  ASSERT_EQ(workspace->errors.size(), 1u);
  EXPECT_EQ(workspace->errors[0], nullptr);
  // Runs what is still queued, so a help page requested after the completion would be recorded
  // before the next check.
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(workspace->openedURLs, std::vector<std::string>{}) << "no help page";

  // Clears the four overrides, which would otherwise reach later tests in the same process; the
  // host root in particular points into a directory that goes away with this test.
  kelmar::platform::Workspace::setSharedForTesting(nullptr);
  kelmar::platform::Bundle::setMainForTesting(std::nullopt);
  kelmar::platform::HostArchitecture::setMachineForTesting("");
  kelmar::platform::HostRoot::setRoot({});
}

}  // namespace
