#include "diagnostics/DiagnosticsLogAdapterCatalog.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "platform/Bundle.h"

namespace kelmar::diagnostics {

namespace {

using Run = history::DiagnosticsCompatibilityRunSnapshot;

constexpr std::array<std::string_view, 17> kGenericPathWords = {
    "bin",      "binaries", "client",   "common",  "default",   "drive c", "game",  "launcher", "program files",
    "program files x86", "service", "shipping", "steam", "steamapps", "win32", "win64", "windows"};

template <class T>
std::vector<T> optionalList(const nlohmann::json& in, const char* key) {
  if (!in.contains(key)) return {};
  return Json::required<std::vector<T>>(in, key);
}

bool isSpecificGameLogToken(const std::string& searchable) {
  return Text::characterCount(searchable) >= 3 &&
         std::find(kGenericPathWords.begin(), kGenericPathWords.end(), searchable) == kGenericPathWords.end();
}

std::string normalizedPath(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  return Text::lowercased(text);
}

std::string executableStem(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isFailureRun(const Run& run) {
  if (run.exitCode) return *run.exitCode != 0;
  return run.failureCategory && !run.failureCategory->empty();
}

}  // namespace

void from_json(const nlohmann::json& in, DiagnosticsLogAdapter& adapter) {
  adapter.id = Json::required<std::string>(in, "id");
  adapter.displayName = Json::required<std::string>(in, "displayName");
  adapter.requiresFailureRun = Json::required<bool>(in, "requiresFailureRun");
  const auto& match = Json::required<nlohmann::json>(in, "match");
  if (!match.is_object()) throw Json::DecodingError("match is not an object");
  adapter.match.steamAppIDs = optionalList<std::uint64_t>(match, "steamAppIDs");
  adapter.match.titleContains = optionalList<std::string>(match, "titleContains");
  adapter.match.executableNames = optionalList<std::string>(match, "executableNames");
  adapter.match.executablePathContains = optionalList<std::string>(match, "executablePathContains");
  adapter.match.installMarkerFiles = optionalList<std::string>(match, "installMarkerFiles");
  for (const auto& path : Json::required<std::vector<nlohmann::json>>(in, "knownLogPaths")) {
    DiagnosticsLogAdapterKnownLogPath known;
    const auto root = Json::required<std::string>(path, "root");
    if (root == "prefix") {
      known.root = DiagnosticsLogAdapterPathRoot::prefix;
    } else if (root == "windowsUsers") {
      known.root = DiagnosticsLogAdapterPathRoot::windowsUsers;
    } else if (root == "gameInstallDirectory") {
      known.root = DiagnosticsLogAdapterPathRoot::gameInstallDirectory;
    } else {
      throw Json::DecodingError("unknown log path root " + root);
    }
    known.relativePath = Json::required<std::string>(path, "relativePath");
    known.excludeWindowsUsers = optionalList<std::string>(path, "excludeWindowsUsers");
    adapter.knownLogPaths.push_back(std::move(known));
  }
  adapter.gameLogPathTokens = Json::required<std::vector<std::string>>(in, "gameLogPathTokens");
}

bool DiagnosticsLogAdapter::matches(const Run& run) const {
  if (requiresFailureRun && !isFailureRun(run)) return false;
  if (std::find(match.steamAppIDs.begin(), match.steamAppIDs.end(), run.steamAppID) != match.steamAppIDs.end()) return true;
  const auto executable = Text::lowercased(run.executableName);
  for (const auto& name : match.executableNames) {
    if (Text::lowercased(name) == executable) return true;
  }
  const auto title = DiagnosticsLogAdapterCatalog::searchableText(run.gameName);
  for (const auto& word : match.titleContains) {
    if (title.find(DiagnosticsLogAdapterCatalog::searchableText(word)) != std::string::npos) return true;
  }
  const auto path = normalizedPath(run.executablePath);
  for (const auto& fragment : match.executablePathContains) {
    if (path.find(normalizedPath(fragment)) != std::string::npos) return true;
  }
  return false;
}

DiagnosticsLogAdapterCatalog DiagnosticsLogAdapterCatalog::load(const std::filesystem::path& url) {
  const auto document = Json::parse(AtomicFile::read(url));
  if (!document.is_object()) throw Json::DecodingError("the adapter file is not an object");
  (void)Json::required<std::int64_t>(document, "schemaVersion");
  DiagnosticsLogAdapterCatalog catalog;
  catalog.adapters = Json::required<std::vector<DiagnosticsLogAdapter>>(document, "adapters");
  return catalog;
}

DiagnosticsLogAdapterCatalog DiagnosticsLogAdapterCatalog::bundled() {
  const auto& bundle = platform::Bundle::main();
  std::vector<std::filesystem::path> candidates;
  for (const auto* folder : {"Diagnostics/LogAdapters", "LogAdapters", ""}) {
    const auto url = bundle.resourcesPath() / folder / "diagnostics-log-adapters.json";
    std::error_code error;
    if (std::filesystem::exists(url, error)) candidates.push_back(url);
  }
  for (const auto& url : candidates) {
    try {
      return load(url);
    } catch (const std::exception&) {
    }
  }
  return {};
}

std::vector<DiagnosticsLogAdapter> DiagnosticsLogAdapterCatalog::matchingAdapters(const Run* run) const {
  std::vector<DiagnosticsLogAdapter> found;
  if (!run) return found;
  for (const auto& adapter : adapters) {
    if (adapter.matches(*run)) found.push_back(adapter);
  }
  return found;
}

std::vector<std::string> DiagnosticsLogAdapterCatalog::recentGameLogMatchTokens(const Run& run) const {
  std::vector<std::string> tokens;
  const auto offer = [&](const std::string& text) {
    auto searchable = searchableText(text);
    if (isSpecificGameLogToken(searchable) && std::find(tokens.begin(), tokens.end(), searchable) == tokens.end()) {
      tokens.push_back(std::move(searchable));
    }
  };
  offer(std::to_string(run.steamAppID));
  offer(run.gameName);
  offer(executableStem(run.executableName));
  const auto path = normalizedPath(run.executablePath);
  for (std::size_t from = 0; from <= path.size();) {
    const auto cut = std::min(path.find('/', from), path.size());
    if (cut > from) {
      const auto component = path.substr(from, cut - from);
      if (isSpecificGameLogToken(searchableText(component))) offer(component);
    }
    from = cut + 1;
  }
  for (const auto& adapter : matchingAdapters(&run)) {
    for (const auto& token : adapter.gameLogPathTokens) offer(token);
  }
  return tokens;
}

bool DiagnosticsLogAdapterCatalog::shouldCollectRecentGameLog(const std::filesystem::path& url, const Run* run) const {
  if (!run) return true;
  const auto tokens = recentGameLogMatchTokens(*run);
  if (tokens.empty()) return false;
  const auto searchable = searchableText(url.string());
  const auto compact = compactSearchableText(url.string());
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
    std::string joined = token;
    std::erase(joined, ' ');
    return searchable.find(token) != std::string::npos || compact.find(joined) != std::string::npos;
  });
}

std::string DiagnosticsLogAdapterCatalog::searchableText(const std::string& text) {
  const std::string lower = Text::lowercased(text);
  std::string out;
  bool pendingBlank = false;
  for (std::int32_t at = 0, size = std::int32_t(lower.size()); at < size;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(lower.data(), at, size, c);
    const auto category = U_GET_GC_MASK(c);
    const bool kept = c >= 0 && (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (!kept) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out.append(lower, std::size_t(start), std::size_t(at - start));
  }
  return out;
}

std::string DiagnosticsLogAdapterCatalog::compactSearchableText(const std::string& text) {
  auto searchable = searchableText(text);
  std::erase(searchable, ' ');
  return searchable;
}

}  // namespace kelmar::diagnostics
