#pragma once
// Shared pieces of the sign-in screen tests: a shell stand-in that records requests
// and answers them when told, a timer queue on a manual clock, and the return links
// the sign-in service would mail.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/KelmarAuthService.h"
#include "async/Clock.h"
#include "ui/signin/AuthScreenModel.h"
#include "ui/signin/AuthScreenRequests.h"

namespace kelmar::testing {

class FakeAuthScreenRequests final : public ui::AuthScreenRequests {
 public:
  struct Sent {
    account::KelmarAuthRequest request;
    Completion completion;
  };
  void perform(const account::KelmarAuthRequest& request, Completion completion) override {
    sent.push_back({request, std::move(completion)});
    if (autoAnswer) answer(*autoAnswer);
  }
  // The link's account: answered at once with `linkAnswer` when set, else by answerLink.
  void readLinkAccount(const net::URL& link, std::function<void(account::LinkAccountAnswer)> completion) override {
    linkReads.push_back({link, std::move(completion)});
    if (linkAnswer) answerLink(*linkAnswer);
  }
  void acceptLinkAccount(const net::URL& link) override {
    accepted.push_back(link);
    calls.push_back("acceptLinkAccount");
  }
  std::optional<account::KelmarAccountProfile> signedInAccount() const override { return signedIn; }
  ui::AuthScreenLinks links() const override { return current; }
  void recoveryRefused(const net::URL&, const std::string& message) override {
    calls.push_back("recoveryRefused");
    refusals.push_back(message);
  }
  void confirmationRefused(const net::URL&, const std::string& message) override {
    calls.push_back("confirmationRefused");
    refusals.push_back(message);
  }
  void recoveryConsumed() override { calls.push_back("recoveryConsumed"); }
  void recoveryRejectedDismissed() override { calls.push_back("recoveryRejectedDismissed"); }
  void confirmationConsumed() override { calls.push_back("confirmationConsumed"); }
  void confirmationRejectedDismissed() override { calls.push_back("confirmationRejectedDismissed"); }

  void setLinks(ui::AuthScreenLinks links) {
    current = std::move(links);
    emit linksChanged();
  }
  // Answers the oldest open request.
  void answer(const account::KelmarAuthResult& result) { answerOldest(sent, result); }
  // Answers the oldest open read of a link's account.
  void answerLink(const account::LinkAccountAnswer& answer) { answerOldest(linkReads, answer); }
  int openCount() const {
    int n = 0;
    for (const auto& s : sent) n += s.completion ? 1 : 0;
    return n;
  }

  struct LinkRead {
    net::URL link;
    std::function<void(account::LinkAccountAnswer)> completion;
  };
  std::vector<Sent> sent;
  std::vector<LinkRead> linkReads;
  std::vector<net::URL> accepted;
  std::optional<account::KelmarAccountProfile> signedIn;
  std::optional<account::LinkAccountAnswer> linkAnswer;
  std::vector<std::string> calls;
  std::vector<std::string> refusals;  // the messages of recoveryRefused and confirmationRefused
  ui::AuthScreenLinks current;
  std::optional<account::KelmarAuthResult> autoAnswer;

 private:
  template <class Waiting, class Answer>
  static void answerOldest(std::vector<Waiting>& waiting, const Answer& answer) {
    for (auto& w : waiting) {
      if (w.completion) {
        auto completion = std::exchange(w.completion, nullptr);
        completion(answer);
        return;
      }
    }
  }
};

// Continuations due at a time of the manual clock, run as time is moved on.
class TimerQueue {
 public:
  ui::AuthScreenModel::Delay delay() {
    return [this](async::Seconds duration, std::function<void()> next) {
      pending_.push_back({clock.now() + std::chrono::duration_cast<async::WallTime::duration>(duration), std::move(next)});
    };
  }
  // Moves time forward, running each continuation when its time comes (in due order).
  void advance(double seconds) {
    const async::WallTime end = clock.now() + std::chrono::duration_cast<async::WallTime::duration>(async::Seconds(seconds));
    for (;;) {
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->due <= end && (next == pending_.end() || it->due < next->due)) next = it;
      }
      if (next == pending_.end()) break;
      if (next->due > clock.now()) clock.advance(next->due - clock.now());
      auto fn = std::move(next->fn);
      pending_.erase(next);
      fn();
    }
    if (end > clock.now()) clock.advance(end - clock.now());
  }
  std::size_t pendingCount() const { return pending_.size(); }

  async::ManualClock clock;

 private:
  struct Entry {
    async::WallTime due;
    std::function<void()> fn;
  };
  std::vector<Entry> pending_;
};

inline std::string base64url(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
  return out;
}
// An unsigned token of the service's shape carrying `email` (none when empty).
inline std::string accessToken(const std::string& email) {
  const std::string claims = email.empty() ? R"({"sub":"user-1"})" : R"({"sub":"user-1","email":")" + email + R"("})";
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims) + ".c2lnbmF0dXJl";
}
// An account as the sign-in service names it for a link.
inline account::KelmarAccountProfile linkProfile(const std::string& id, const std::string& email) {
  return account::KelmarAccountProfile(id, account::KelmarAccountProfile::nameFrom(email), email,
                                       account::KelmarAccountProvider::email, true);
}
inline account::LinkAccountAnswer linkAnswerFor(const std::string& id, const std::string& email) {
  return {linkProfile(id, email), {}};
}
inline std::string recoveryLink(const std::string& email) {
  return "kelmar://auth/recovery#access_token=" + accessToken(email) + "&refresh_token=r1&type=recovery";
}
inline std::string confirmationLink(const std::string& email) {
  return "kelmar://auth/callback#access_token=" + accessToken(email) + "&refresh_token=r1&type=signup";
}

}  // namespace kelmar::testing
