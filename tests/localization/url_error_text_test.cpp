/*
 * Checks that a URL error's description follows the language stored in the defaults while a text
 * lookup is set, and stays English once the lookup is cleared. Defaults, preferred languages and
 * the lookup are process-wide, so the fixture swaps in its own and TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localization/L10n.h"
#include "net/URLSession.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::net {
namespace {

class URLErrorTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults_);
    platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
  }
  void TearDown() override {
    URLError::setTextLookup(&L10n::tr);
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
  }
  kelmar::testing::TempDir temp_;
  // Declared after temp_, because members are built in order and this path needs the folder.
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

// The process installs the string tables' lookup at start (the test main as the
// application's main), so a URL error speaks the chosen language.
TEST_F(URLErrorTextTest, DescribedInTheInterfaceLanguage) {
  defaults_.set("kelmar.language", "de");
  EXPECT_EQ(URLError(URLError::Code::timedOut).description(), "Zeitüberschreitung bei der Anfrage.");
  EXPECT_EQ(URLError(URLError::Code::unknown).description(), L10n::tr("The network request failed."));
  // Without this, a lookup that returned its key unchanged would satisfy the line above.
  EXPECT_NE(URLError(URLError::Code::unknown).description(), "The network request failed.");
  defaults_.set("kelmar.language", "system");
  EXPECT_EQ(URLError(URLError::Code::timedOut).description(), "The request timed out.");
}

TEST_F(URLErrorTextTest, EnglishWithoutALookup) {
  // German stays chosen, so English text below can come only from the cleared lookup.
  defaults_.set("kelmar.language", "de");
  URLError::setTextLookup(nullptr);
  EXPECT_EQ(URLError(URLError::Code::cannotFindHost).description(),
            "A server with the specified hostname could not be found.");
  EXPECT_EQ(URLError(URLError::Code::unknown).description(), "The network request failed.");
}

}  // namespace
}  // namespace kelmar::net
