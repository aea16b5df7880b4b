/*
 * Decides from a list of processes whether a Windows program still runs in the bottle. Each row is
 * reduced to a lower-case image name, which is tested against the ignored images and Wine's own
 * programs. The first row that passes these tests and is not another prefix's ends the scan, and
 * the blocker returned carries no game name.
 */
#include "webview2/WebView2InstallBlocker.h"

#include "base/Text.h"

namespace kelmar::webview2::WebView2InstallBlocker {

namespace {

// The image a Wine loader process runs: the last piece of its first argument, which
// Wine sets to the Windows path.
std::string loaderImageName(const std::string& firstArgument) {
  // "C:\Games\Foo.exe" gives "foo.exe". Trailing separators are skipped, and text of separators
  // alone gives an empty name, which the caller passes over.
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
  // The set is allocated once and never freed, so it stays usable while other statics are
  // destroyed at exit.
  static const std::set<std::string>& images = *new std::set<std::string>{
      "steam.exe",        "steamwebhelper.exe", "steamservice.exe", "steamerrorreporter.exe",
      "steamerrorreporter64.exe", "gameoverlayui.exe", "gameoverlayui64.exe", "kelmar-input-source-launch.exe",
      "services.exe",     "winedevice.exe",     "plugplay.exe",     "explorer.exe",
      "rpcss.exe",        "svchost.exe",        "conhost.exe",      "start.exe",
      "wineboot.exe",     "tabtip.exe",         "reg.exe",          "regedit.exe"};
  return images;
}

std::optional<Blocker> blocker(const std::optional<std::vector<Row>>& rows, const ProcessScope& scope) {
  if (!rows) return Blocker{};
  const auto isWineProgram = [&](std::string_view name) { return scope.isWineProgram && scope.isWineProgram(name); };
  for (const auto& [pid, command] : *rows) {
    const auto start = scope.start ? scope.start(pid) : std::nullopt;
    std::string image;
    if (start && isWineProgram(start->executable) && !start->arguments.empty()) {
      image = loaderImageName(start->arguments.front());
    } else {
      // Without a usable Wine start record the short command name decides, and a name not ending
      // in ".exe" is passed over.
      const std::string lower = Text::lowercased(command);
      if (!endsWith(lower, ".exe")) continue;
      image = lower;
    }
    if (image.empty() || ignoredImages().count(image) != 0 || isWineProgram(image)) continue;
    if (scope.belongsToAnotherPrefix && scope.belongsToAnotherPrefix(pid)) continue;
    return Blocker{};
  }
  return std::nullopt;
}

}  // namespace kelmar::webview2::WebView2InstallBlocker
