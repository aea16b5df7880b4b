// Linked into every test program with Wine cases. Those tests run side by side, each
// with games of its own under the same stand-in names; the application's checks for a
// running game (the switches that wait while one runs, the Play flow's watch, the
// window recorder) read the machine's process listing, where another test's game
// would count as this test's. For the cases of the Wine tiers' files
// (*_wine_test.cpp, *_display_wine_test.cpp: see kelmar_test_folder) the listing holds
// the test's own processes only; the program's other cases see the whole listing.
#include <gtest/gtest.h>

#include <string_view>

#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace {

bool definedInWineFile(const ::testing::TestInfo& info) {
  const std::string_view file = info.file() ? info.file() : "";
  constexpr std::string_view suffix = "_wine_test.cpp";
  return file.size() >= suffix.size() && file.substr(file.size() - suffix.size()) == suffix;
}

void ownProcessesOnly(bool on) {
  kelmar::steam::SteamProcessMonitor::setProcessScopeForTesting(
      on ? std::function<bool(std::int32_t)>(kelmar::testing::isOwnProcess) : nullptr);
}

// The listing is scoped around each Wine case, and around the set-up and tear-down of a
// suite that runs one.
class OwnProcessListing : public ::testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    suiteRunsWine_ = false;
    for (int i = 0; i < suite.total_test_count(); ++i) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(i);
      if (info.should_run() && definedInWineFile(info)) suiteRunsWine_ = true;
    }
    ownProcessesOnly(suiteRunsWine_);
  }
  void OnTestStart(const ::testing::TestInfo& info) override { ownProcessesOnly(definedInWineFile(info)); }
  void OnTestEnd(const ::testing::TestInfo&) override { ownProcessesOnly(suiteRunsWine_); }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override {
    suiteRunsWine_ = false;
    ownProcessesOnly(false);
  }

 private:
  bool suiteRunsWine_ = false;
};

[[maybe_unused]] const bool kOwnProcessListing = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnProcessListing);
  return true;
}();

}  // namespace
