/*
 * Decides whether a running process forbids the install, in two passes over one snapshot. The
 * library's games come first because a match there can name the game; the general process-table
 * rule decides only when no game matched. Both passes share one cache of process information and
 * one ownership decision.
 */
#include "app/compatibility/WebView2InstallBlockerCheck.h"

#include "evidence/SteamAppRunAttribution.h"

namespace kelmar::app::compatibility::WebView2InstallBlockerCheck {

std::optional<Blocker> webView2InstallBlocker(const std::filesystem::path& bottleURL,
                                              const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
                                              const std::map<int32_t, std::string>& commandLines,
                                              const std::optional<std::vector<Row>>& rows, const InfoLookup& info,
                                              const OwnershipDecision& ownership) {
  // One look-up per process serves the plans' check and the table's.
  std::map<int32_t, std::optional<Info>> seen;
  // A failed look-up is cached too, as an empty value, so a process matched by two plans and also
  // listed in the table still costs one call to the source.
  const InfoLookup once = [&](int32_t pid) -> std::optional<Info> {
    auto it = seen.find(pid);
    if (it == seen.end()) it = seen.emplace(pid, info ? info(pid) : std::nullopt).first;
    return it->second;
  };
  const auto owner = [&](int32_t pid, const std::optional<Info>& record) {
    return ownership ? ownership(pid, record) : steam::WineProcessScope::ownership(pid, bottleURL, record);
  };
  for (const auto& plan : plans) {
    // Only the bottle's own game blocks: another Wine prefix may run one of its name.
    for (const auto& host : evidence::SteamAppRunAttribution::hostProcesses(plan, commandLines)) {
      // Unknown ownership does not block here, since naming a game needs proof that its process
      // belongs to this bottle.
      if (owner(host.processID, once(host.processID)) == Ownership::owned) return Blocker{plan.gameName};
    }
  }
  // The test is reversed from the loop above: only a process known to be foreign is reported as
  // such, so an unknown owner can still block.
  return webview2::WebView2InstallBlocker::blocker<Info>(
      rows, once, [](const Info& record) { return webview2::WebView2InstallBlocker::ProcessStart{record.executable, record.arguments}; },
      steam::WineProcessScope::isWineExecutable, [&](int32_t pid, const std::optional<Info>& record) {
        return owner(pid, record) == Ownership::foreign;
      });
}

}  // namespace kelmar::app::compatibility::WebView2InstallBlockerCheck
