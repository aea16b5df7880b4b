#include "webview2/WebView2InstallBlocker.h"

#include "base/Text.h"

namespace kelmar::webview2::WebView2InstallBlocker {

namespace {

// The image a Wine loader process runs: the last piece of its first argument, which
// Wine sets to the Windows path.
std::string loaderImageName(const std::string& firstArgument) {
  std::string text = firstArgument;
  for (char& c : text)
    if (c == '\\') c = '/';
  const size_t end = text.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const size_t slash = text.find_last_of('/', end);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return Text::lowercased(std::string_view(text).substr(start, end + 1 - start));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const std::set<std::string>& ignoredImages() {
  static const std::set<std::string> images{
      "steam.exe",        "steamwebhelper.exe", "steamservice.exe", "steamerrorreporter.exe",
      "steamerrorreporter64.exe", "gameoverlayui.exe", "gameoverlayui64.exe", "kelmar-input-source-launch.exe",
      "services.exe",     "winedevice.exe",     "plugplay.exe",     "explorer.exe",
      "rpcss.exe",        "svchost.exe",        "conhost.exe",      "start.exe",
      "wineboot.exe",     "tabtip.exe",         "reg.exe",          "regedit.exe"};
  return images;
}

std::optional<Blocker> blocker(const std::filesystem::path& bottleURL, const std::optional<std::vector<Row>>& rows,
                               const InfoLookup& info, const OwnershipDecision& ownership) {
  if (!rows) return Blocker{};
  for (const auto& [pid, command] : *rows) {
    const auto processInfo = info ? info(pid) : std::nullopt;
    std::string image;
    if (processInfo && steam::WineProcessScope::isWineExecutable(processInfo->executable) &&
        !processInfo->arguments.empty()) {
      image = loaderImageName(processInfo->arguments.front());
    } else {
      const std::string lower = Text::lowercased(command);
      if (!endsWith(lower, ".exe")) continue;
      image = lower;
    }
    if (image.empty() || ignoredImages().count(image) != 0 || steam::WineProcessScope::isWineExecutable(image)) continue;
    const auto owner = ownership ? ownership(pid, processInfo)
                                 : steam::WineProcessScope::ownership(pid, bottleURL, processInfo);
    if (owner == steam::WineProcessScope::Ownership::foreign) continue;
    return Blocker{};
  }
  return std::nullopt;
}

}  // namespace kelmar::webview2::WebView2InstallBlocker
