#include "app/compatibility/WebView2InstallBlockerCheck.h"

#include "evidence/SteamAppRunAttribution.h"

namespace kelmar::app::compatibility::WebView2InstallBlockerCheck {

std::optional<Blocker> webView2InstallBlocker(const std::filesystem::path& bottleURL,
                                              const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
                                              const std::map<int32_t, std::string>& commandLines,
                                              const std::optional<std::vector<Row>>& rows, const InfoLookup& info,
                                              const OwnershipDecision& ownership) {
  for (const auto& plan : plans) {
    if (!evidence::SteamAppRunAttribution::hostProcesses(plan, commandLines).empty()) return Blocker{plan.gameName};
  }
  return webview2::WebView2InstallBlocker::blocker<Info>(
      rows, info, [](const Info& record) { return webview2::WebView2InstallBlocker::ProcessStart{record.executable, record.arguments}; },
      steam::WineProcessScope::isWineExecutable, [&](int32_t pid, const std::optional<Info>& record) {
        const Ownership owner =
            ownership ? ownership(pid, record) : steam::WineProcessScope::ownership(pid, bottleURL, record);
        return owner == Ownership::foreign;
      });
}

}  // namespace kelmar::app::compatibility::WebView2InstallBlockerCheck
