#pragma once
// The game detail page's view of the shared WebView2 installer: forwards each question
// and request to the WebView2InstallCoordinator, reading a plan's requirement from it.
#include <memory>

#include "ui/detail/GameDetailLaunchActions.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui {

class DetailWebView2InstallerAdapter final : public DetailWebView2Installer {
 public:
  explicit DetailWebView2InstallerAdapter(std::shared_ptr<webview2::WebView2InstallCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  std::optional<Phase> phase(std::uint64_t appID) const override;
  std::vector<Action> actions(std::uint64_t appID) const override;
  bool launchCancelled(std::uint64_t appID) const override;
  bool holdsSteam() const override;
  bool hasTransaction() const override;
  webview2::WebView2Readiness readiness(const graphics::plans::GraphicsBackendPlan& plan) const override;
  bool rendersThroughWebView2(const graphics::plans::GraphicsBackendPlan& plan) const override;
  std::optional<Presentation> presentation() const override;
  void request(std::uint64_t appID, bool presentsCard) override;
  void presentationHandled(const std::string& presentationID) override;
  void retry() override;
  void notNow() override;
  void cancel() override;
  void cancelLaunch() override;

 private:
  std::shared_ptr<webview2::WebView2InstallCoordinator> coordinator_;
};

}  // namespace kelmar::ui
