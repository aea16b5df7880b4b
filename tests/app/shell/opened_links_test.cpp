// Links the application is asked to open: which are stored and announced, in which
// order, and when the window is shown.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/KelmarOpenedLinks.h"
#include "app/shell/ShellNotifications.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app {
namespace {
namespace opened_links_test {

// The text must parse, since the result is dereferenced unchecked; use it only for links known to
// be well formed.
net::URL url(const char* text) { return *net::URL::parse(text); }
const char* kRecovery = "kelmar://auth/recovery#type=recovery&access_token=a1&refresh_token=r1";
const char* kRecovery2 = "kelmar://auth/recovery#type=recovery&access_token=a2&refresh_token=r2";
// Has the recovery address but an error in place of the tokens, so it counts as a recovery link
// that cannot be used.
const char* kBadRecovery = "kelmar://auth/recovery#error_description=expired";
const char* kConfirmation = "kelmar://auth/callback#type=signup&access_token=a3&refresh_token=r3";
const char* kBadConfirmation = "kelmar://auth/callback#type=signup&error_description=expired";

// A null link means that the store must hold nothing of that kind after the call. `windowShown`
// counts calls, so two handled links give 2.
struct Case {
  const char* name;
  std::vector<const char*> links;
  std::vector<std::string> posted;  // "name object"
  int windowShown;
  const char* recoveryLeft;
  const char* rejectedRecoveryLeft;
  const char* confirmationLeft;
  const char* rejectedConfirmationLeft;
};

// One call announces at most one link of each kind, in the order given. Each stored link replaces
// the one before it, so a recovery followed by a confirmation leaves only the confirmation,
// although both were announced.
TEST(KelmarOpenedLinks, StoresThenAnnouncesTheFirstLinkOfEachKind) {
  using namespace ShellNotification;
  // Held as a string because the table joins names and links with `+`, which does not work on two
  // character pointers.
  const std::string recoveryReturn = kelmarAuthRecoveryReturn;
  const std::string confirmationReturn = kelmarAuthConfirmationReturn;
  const Case cases[] = {
      {"recovery then confirmation: the store keeps the last",
       {kRecovery, kConfirmation},
       {recoveryReturn + " " + kRecovery, confirmationReturn + " " + kConfirmation},
       2, nullptr, nullptr, kConfirmation, nullptr},
      {"two recovery links: only the first", {kRecovery, kRecovery2}, {recoveryReturn + " " + kRecovery}, 1, kRecovery,
       nullptr, nullptr, nullptr},
      {"unusable links are rejected, not dropped",
       {kBadRecovery},
       {std::string(kelmarAuthRecoveryRejected) + " " + kBadRecovery},
       1, nullptr, kBadRecovery, nullptr, nullptr},
      {"unusable confirmation",
       {kBadConfirmation},
       {std::string(kelmarAuthConfirmationRejected) + " " + kBadConfirmation},
       1, nullptr, nullptr, nullptr, kBadConfirmation},
      {"a callback that is no confirmation candidate", {"kelmar://auth/callback"}, {}, 0, nullptr, nullptr, nullptr,
       nullptr},
      {"letter case of scheme or host differs",
       {"Kelmar://auth/recovery#type=recovery&access_token=a&refresh_token=r",
        "kelmar://Auth/recovery#type=recovery&access_token=a&refresh_token=r"},
       {}, 0, nullptr, nullptr, nullptr, nullptr},
      {"another path", {"kelmar://auth/elsewhere#access_token=a"}, {}, 0, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    KelmarPendingDeepLinkStore store;
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::string> posted;
    std::vector<platform::NotificationCenter::Token> tokens;
    // The email change name is observed although no case expects it, so a link wrongly taken for
    // one would show up in `posted`.
    for (const char* name : {kelmarAuthEmailChangeReturn, kelmarAuthRecoveryReturn, kelmarAuthRecoveryRejected,
                             kelmarAuthConfirmationReturn, kelmarAuthConfirmationRejected}) {
      // The observers write to `posted` by reference. It is declared before `tokens` and so
      // outlives them within each round.
      tokens.push_back(center.addObserver(name, [&posted](const platform::Notification& note) {
        posted.push_back(note.name + (note.object ? " " + *note.object : ""));
      }));
    }
    std::vector<net::URL> urls;
    for (const char* link : c.links) urls.push_back(url(link));
    int shown = 0;
    // The client factory throws, so the expected announcements and stored links must come about
    // without a configured authentication client.
    KelmarOpenedLinks::open(
        urls, [&] { ++shown; }, [] () -> account::SupabaseAuthClient { throw std::runtime_error("not configured"); },
        store, center);
    EXPECT_EQ(posted, c.posted) << c.name;
    EXPECT_EQ(shown, c.windowShown) << c.name;
    // This and the next helper turn an empty optional and a null pointer into the same word, so a
    // missing link compares equal to an expected absence.
    auto text = [](const std::optional<net::URL>& u) { return u ? u->absoluteString() : std::string("none"); };
    auto expected = [](const char* u) { return std::string(u ? u : "none"); };
    EXPECT_EQ(text(store.consumeRecoveryURL()), expected(c.recoveryLeft)) << c.name;
    EXPECT_EQ(text(store.consumeRejectedRecoveryURL()), expected(c.rejectedRecoveryLeft)) << c.name;
    EXPECT_EQ(text(store.consumeConfirmationURL()), expected(c.confirmationLeft)) << c.name;
    EXPECT_EQ(text(store.consumeRejectedConfirmationURL()), expected(c.rejectedConfirmationLeft)) << c.name;
  }
}

}  // namespace opened_links_test
}  // namespace
}  // namespace kelmar::app
