#pragma once
// Plays the system browser for a browser sign-in: opens the authorisation address on
// the loopback stand-in service and hands the service's redirect back the way the
// desktop does, as a second start of the application with the link (so the running
// instance receives it through its link forwarding). Tests install it as the shared
// workspace.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/URL.h"
#include "platform/URLSchemeForwarding.h"
#include "platform/Workspace.h"

namespace kelmar::testing {

class PlayedBrowser final : public platform::Workspace {
 public:
  ~PlayedBrowser() override {
    for (auto& t : threads_) t.join();
  }
  bool openURL(const std::string& url) override {
    threads_.emplace_back([url] {
      const auto parsed = net::URL::parse(url);
      ASSERT_TRUE(parsed && parsed->port()) << url;
      httplib::Client browser("127.0.0.1", std::stoi(*parsed->port()));
      const auto answer = browser.Get(parsed->path() + "?" + parsed->query().value_or(""));
      ASSERT_TRUE(answer && answer->status == 302) << url;
      const std::string link = answer->get_header_value("Location");
      const char* argv[] = {"kelmar", link.c_str()};
      EXPECT_TRUE(platform::URLSchemeForwarding::forwardToRunningInstance(2, argv));
    });
    return true;
  }
  void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
    completion(nullptr);
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace kelmar::testing
