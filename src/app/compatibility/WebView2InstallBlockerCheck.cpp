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
  std::map<int32_t, std::optional<Info>> seen;
  const auto startup = [&](int32_t pid) -> const std::optional<Info>& {
    auto it = seen.find(pid);
    if (it == seen.end()) it = seen.emplace(pid, info ? info(pid) : std::nullopt).first;
    return it->second;
  };
  webview2::WebView2InstallBlocker::ProcessScope scope;
  scope.start = [&](int32_t pid) -> std::optional<webview2::WebView2InstallBlocker::ProcessStart> {
    const auto& record = startup(pid);
    if (!record) return std::nullopt;
    return webview2::WebView2InstallBlocker::ProcessStart{record->executable, record->arguments};
  };
  scope.isWineProgram = steam::WineProcessScope::isWineExecutable;
  scope.belongsToAnotherPrefix = [&](int32_t pid) {
    const auto& record = startup(pid);
    const Ownership owner =
        ownership ? ownership(pid, record) : steam::WineProcessScope::ownership(pid, bottleURL, record);
    return owner == Ownership::foreign;
  };
  return webview2::WebView2InstallBlocker::blocker(rows, scope);
}

}  // namespace kelmar::app::compatibility::WebView2InstallBlockerCheck
