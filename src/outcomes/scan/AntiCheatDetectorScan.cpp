#include "outcomes/scan/AntiCheatDetectorScan.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "base/OutsideFile.h"
#include "base/Sha256.h"
#include "library/KeyValues.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::outcomes::AntiCheatDetector {

namespace fs = std::filesystem;
using library::SteamInstalledGame;

namespace {

using Expression = std::unique_ptr<icu::RegexPattern>;

struct ProviderPattern {
  AntiCheatProvider provider;
  std::vector<Expression> nameExpressions;  // the whole name
  std::vector<Expression> textExpressions;  // not part of a longer word or file name
  std::set<AntiCheatEvidenceSource> highConfidenceSources;
};

Expression compile(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  Expression compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), UREGEX_CASE_INSENSITIVE, parseError, status));
  if (U_FAILURE(status)) compiled.reset();
  return compiled;
}

// The component patterns are one flat list in provider order; these are the row sizes.
constexpr std::array<std::size_t, AntiCheatProviders::allCases.size()> kRowSizes{5, 4, 6, 5, 3, 1, 1, 2, 5, 2, 1, 2, 3};

const std::vector<ProviderPattern>& providerPatterns() {
  static const std::vector<ProviderPattern> rows = [] {
    std::vector<ProviderPattern> built;
    const auto& patterns = componentNamePatterns();
    std::size_t next = 0;
    for (std::size_t row = 0; row < kRowSizes.size(); ++row) {
      const auto provider = AntiCheatProviders::allCases[row];
      std::set<AntiCheatEvidenceSource> high{AntiCheatEvidenceSource::file, AntiCheatEvidenceSource::installScript,
                                             AntiCheatEvidenceSource::runningProcess};
      // A folder named like a protected launcher says little: only real providers trust it.
      if (provider != AntiCheatProvider::genericProtectedLauncher) high.insert(AntiCheatEvidenceSource::directory);
      ProviderPattern p{provider, {}, {}, std::move(high)};
      for (std::size_t i = 0; i < kRowSizes[row] && next < patterns.size(); ++i, ++next) {
        const std::string pattern(patterns[next]);
        p.nameExpressions.push_back(compile("^(?:" + pattern + ")$"));
        p.textExpressions.push_back(compile("(?<![A-Za-z0-9_])(?:" + pattern + ")(?![A-Za-z0-9_]|\\.[A-Za-z0-9_])"));
      }
      built.push_back(std::move(p));
    }
    return built;
  }();
  return rows;
}

std::optional<std::string> firstMatchOf(const icu::UnicodeString& text, const Expression& expression) {
  if (!expression) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(text, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString group = matcher->group(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  group.toUTF8String(out);
  return out;
}

std::optional<std::string> firstMatch(const icu::UnicodeString& text, const std::vector<Expression>& expressions) {
  for (const auto& expression : expressions)
    if (auto match = firstMatchOf(text, expression)) return match;
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))).toLower().toUTF8String(out);
  return out;
}

bool endsWithComponentExtension(const std::string& lowered) {
  for (std::string_view ext : {".exe", ".dll", ".sys", ".des", ".xem"})
    if (lowered.size() >= ext.size() && lowered.compare(lowered.size() - ext.size(), ext.size(), ext) == 0) return true;
  return false;
}

bool isStrongLogComponent(const std::string& component, AntiCheatProvider provider) {
  const std::string l = lower(component);
  if (l.find("setup") != std::string::npos || l.find("installer") != std::string::npos) return false;
  if (endsWithComponentExtension(l)) return true;
  return provider == AntiCheatProvider::tencentACE && l.starts_with("tenprotect");
}

std::vector<AntiCheatEvidence> nameMatches(std::string_view name, AntiCheatEvidenceSource source) {
  std::vector<AntiCheatEvidence> out;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  for (const auto& row : providerPatterns())
    if (auto match = firstMatch(text, row.nameExpressions))
      out.push_back({row.provider, source, trimmedEvidenceValue(name), "Matched component " + *match});
  return out;
}

// The first match of the first expression whose first match names a runtime component.
std::optional<std::string> firstStrongMatch(const icu::UnicodeString& text, const std::vector<Expression>& expressions,
                                            AntiCheatProvider provider) {
  for (const auto& expression : expressions) {
    auto match = firstMatchOf(text, expression);
    if (match && isStrongLogComponent(*match, provider)) return match;
  }
  return std::nullopt;
}

std::string relativeEntryPath(const fs::path& root, const fs::path& entry) {
  const std::string folder = root.lexically_normal().string();
  const std::string path = entry.lexically_normal().string();
  if (!path.starts_with(folder)) return entry.filename().string();
  std::string rest = path.substr(folder.size());
  const auto first = rest.find_first_not_of('/');
  if (first == std::string::npos) return {};
  rest = rest.substr(first);
  return rest.substr(0, rest.find_last_not_of('/') + 1);
}

// Whole microseconds since 1970, halves away from zero.
std::int64_t microseconds(Date date) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  return std::int64_t(std::llround(double(ns) / 1000.0));
}

std::optional<std::string> readText(const fs::path& file) {
  // A game's own install script: read without blocking, within the bound of Steam's
  // KeyValues files.
  auto read = readOutsideFile(file, library::KeyValues::kMaximumInputBytes);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, nullptr, text.data(), int32_t(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  return text;
}

struct ScriptSource {
  fs::path location;
  std::string text;
};

// Both spellings, in this order; a case-insensitive file system finds one file twice.
std::vector<ScriptSource> installScriptSources(const fs::path& installURL) {
  std::vector<ScriptSource> out;
  for (const char* name : {"installscript.vdf", "InstallScript.vdf"}) {
    const fs::path location = installURL / name;
    std::error_code ec;
    if (!fs::is_regular_file(location, ec)) continue;
    if (auto text = readText(location)) out.push_back({location, std::move(*text)});
  }
  return out;
}

std::optional<std::string> fileDigest(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    return Sha256::hexOfFile(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<EntryAttributes> entryAttributes(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.status(ec);
  if (ec) return std::nullopt;
  EntryAttributes values;
  values.isDirectory = fs::is_directory(status);
  values.isRegularFile = fs::is_regular_file(status);
  if (*values.isRegularFile) {
    const auto size = entry.file_size(ec);
    if (!ec) values.fileSize = std::int64_t(size);
  }
  const auto modified = entry.last_write_time(ec);
  if (!ec) values.contentModificationDate = std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::to_sys(modified));
  return values;
}

std::string caseFolded(const std::string& text) { return lower(text); }

}  // namespace

std::string trimmedEvidenceValue(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  const auto isSpace = [](char c) { return c == ' ' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  text.erase(0, start);
  // Characters, not bytes: count UTF-16 units as the platform's text does.
  const auto unicode = icu::UnicodeString::fromUTF8(text);
  if (unicode.length() < 161) return text;
  std::string out;
  icu::UnicodeString(unicode, 0, 157).toUTF8String(out);
  return out + "...";
}

std::optional<std::string> stableDigest(std::vector<std::string> texts) {
  if (texts.empty()) return std::nullopt;
  std::sort(texts.begin(), texts.end());
  Sha256 digest;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) digest.update(std::string_view("\0", 1));
    digest.update(texts[i]);
  }
  return digest.finishHex();
}

StaticScanAccumulator::StaticScanAccumulator(const fs::path& installURL) : installURL_(installURL.lexically_normal()) {}

void StaticScanAccumulator::inspect(const fs::path& entry, const std::optional<EntryAttributes>& values) {
  const bool directory = values && values->isDirectory.value_or(false);
  auto matches = nameMatches(entry.filename().string(),
                             directory ? AntiCheatEvidenceSource::directory : AntiCheatEvidenceSource::file);
  if (matches.empty()) return;
  for (auto& match : matches) {
    if (evidence_.size() >= kMaxEvidence) break;
    evidence_.push_back(std::move(match));
  }
  const std::int64_t size = values && values->fileSize ? *values->fileSize : -1;
  const std::int64_t modified = values && values->contentModificationDate ? microseconds(*values->contentModificationDate) : -1;
  componentSignatures_.push_back(lower(relativeEntryPath(installURL_, entry)) + "|" + (directory ? "directory" : "file") +
                                 "|" + std::to_string(size) + "|" + std::to_string(modified));
}

StaticSnapshot StaticScanAccumulator::finish(const SteamInstalledGame& game) const {
  StaticSnapshot snapshot;
  snapshot.evidence = evidence_;
  const auto scripts = installScriptSources(installURL_);
  std::vector<std::string> scriptLines;
  for (const auto& script : scripts) {
    const std::string name = script.location.filename().string();
    for (auto& match : textMatches(script.text, AntiCheatEvidenceSource::installScript, name, true))
      snapshot.evidence.push_back(std::move(match));
    scriptLines.push_back(lower(name) + "|" + script.text);
  }
  if (snapshot.evidence.size() > kMaxEvidence) snapshot.evidence.resize(kMaxEvidence);
  if (incomplete_) return snapshot;
  auto& f = snapshot.fingerprint.emplace();
  f.schemaVersion = kFingerprintSchemaVersion;
  f.patternVersion = kPatternVersion;
  f.manifestDigest = fileDigest(game.manifestURL);
  f.installScriptDigest = stableDigest(std::move(scriptLines));
  f.componentDigest = stableDigest(componentSignatures_).value_or(std::string());
  f.componentCount = std::int64_t(componentSignatures_.size());
  return snapshot;
}

namespace {

// Pre-order, every depth, hidden entries and everything inside hidden folders left
// out, links to folders not followed. A folder that cannot be listed, or an entry that
// cannot be read, is noted as an error and the walk goes on.
void walkInstallFolder(const fs::path& folder, StaticScanAccumulator& accumulator, bool& errorNoted) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    errorNoted = true;
    return;
  }
  for (const fs::directory_iterator end; it != end;) {
    const fs::directory_entry entry = *it;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) {
      if (isComponentName(name)) accumulator.inspect(entry.path(), entryAttributes(entry));
      std::error_code kind;
      const bool link = entry.is_symlink(kind);
      const bool folderEntry = !kind && !link && entry.is_directory(kind);
      if (kind) errorNoted = true;
      if (folderEntry) walkInstallFolder(entry.path(), accumulator, errorNoted);
    }
    it.increment(ec);
    if (ec) {
      errorNoted = true;
      return;
    }
  }
}

}  // namespace

StaticSnapshot staticSnapshot(const SteamInstalledGame& game) {
  const auto installURL = game.installationURL();
  std::error_code ec;
  if (!installURL || !fs::exists(*installURL, ec)) return {};
  StaticScanAccumulator accumulator(*installURL);
  bool errorNoted = false;
  walkInstallFolder(accumulator.installURL(), accumulator, errorNoted);
  if (errorNoted) accumulator.markIncomplete();
  return accumulator.finish(game);
}

bool processCommand(std::string_view commandLine, const SteamInstalledGame& game,
                    const std::optional<fs::path>& installURL) {
  std::string normalised(commandLine);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  normalised = lower(normalised);
  if (installURL) {
    const std::string path = lower(installURL->lexically_normal().string());
    if (normalised.find(path + "/") != std::string::npos || normalised.ends_with(path)) return true;
  }
  std::string dir = game.installDir.value_or(std::string());
  std::replace(dir.begin(), dir.end(), '\\', '/');
  const auto first = dir.find_first_not_of('/');
  dir = first == std::string::npos ? std::string() : dir.substr(first, dir.find_last_not_of('/') - first + 1);
  if (!dir.empty() && normalised.find("/steamapps/common/" + lower(dir) + "/") != std::string::npos) return true;
  // The app id is digits only: nothing to escape.
  const std::string id = std::to_string(game.appID);
  const auto text = icu::UnicodeString::fromUTF8(normalised);
  static const std::string applaunch = "(?:^|\\s)-applaunch\\s+";
  return firstMatchOf(text, compile(applaunch + id + "(?:\\s|$)")).has_value() ||
         firstMatchOf(text, compile("steam://run/" + id + "(?:\\D|$)")).has_value();
}

AntiCheatConfidence confidence(const std::vector<AntiCheatEvidence>& evidence) {
  if (evidence.empty()) return AntiCheatConfidence::none;
  const auto& rows = providerPatterns();
  for (const auto& piece : evidence) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ProviderPattern& p) { return p.provider == piece.provider; });
    if (row == rows.end() || !row->highConfidenceSources.count(piece.source) ||
        piece.source == AntiCheatEvidenceSource::directory)
      continue;
    const std::string candidate = lower(piece.source == AntiCheatEvidenceSource::file ? piece.value : piece.detail);
    if (endsWithComponentExtension(candidate)) return AntiCheatConfidence::high;
  }
  for (const auto& piece : evidence)
    if (piece.source == AntiCheatEvidenceSource::installScript || piece.source == AntiCheatEvidenceSource::steamManifest ||
        piece.source == AntiCheatEvidenceSource::runningProcess)
      return AntiCheatConfidence::medium;
  return AntiCheatConfidence::low;
}

std::vector<AntiCheatEvidence> textMatches(std::string_view text, AntiCheatEvidenceSource source,
                                           std::optional<std::string_view> value, bool requireRuntimeComponent) {
  std::vector<AntiCheatEvidence> out;
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  for (const auto& row : providerPatterns()) {
    auto match = requireRuntimeComponent ? firstStrongMatch(unicode, row.textExpressions, row.provider)
                                         : firstMatch(unicode, row.textExpressions);
    if (match) out.push_back({row.provider, source, trimmedEvidenceValue(value.value_or(text)), "Matched component " + *match});
  }
  return out;
}

std::optional<ComponentMatch> protectedLogComponentMatch(std::string_view text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  for (const auto& row : providerPatterns())
    if (auto match = firstStrongMatch(unicode, row.textExpressions, row.provider)) return ComponentMatch{row.provider, *match};
  return std::nullopt;
}

AntiCheatReport report(const StaticSnapshot& snapshot, const SteamInstalledGame& game, Date now,
                       const std::vector<std::string>& runningProcessCommands) {
  std::vector<AntiCheatEvidence> collected = snapshot.evidence;
  const auto installURL = game.installationURL();
  for (const auto& command : runningProcessCommands)
    if (processCommand(command, game, installURL))
      for (auto& match : textMatches(command, AntiCheatEvidenceSource::runningProcess, command, true))
        collected.push_back(std::move(match));

  std::vector<AntiCheatEvidence> unique;
  std::set<std::string> seen;
  for (auto& piece : collected) {
    const std::string key =
        std::string(rawValue(piece.provider)) + "|" + std::string(rawValue(piece.source)) + "|" + lower(piece.value);
    if (seen.insert(key).second) unique.push_back(std::move(piece));
  }
  if (unique.empty()) return AntiCheatReport::none(now);

  std::stable_sort(unique.begin(), unique.end(), [](const AntiCheatEvidence& a, const AntiCheatEvidence& b) {
    const auto la = label(a.provider), lb = label(b.provider);
    if (la != lb) return la < lb;
    return caseFolded(a.value) < caseFolded(b.value);
  });
  if (unique.size() > kMaxEvidence) unique.resize(kMaxEvidence);

  AntiCheatReport out;
  out.isProtected = true;
  for (const auto& piece : unique)
    if (std::find(out.providers.begin(), out.providers.end(), piece.provider) == out.providers.end())
      out.providers.push_back(piece.provider);
  std::sort(out.providers.begin(), out.providers.end(),
            [](AntiCheatProvider a, AntiCheatProvider b) { return label(a) < label(b); });
  out.confidence = confidence(unique);
  out.evidence = std::move(unique);
  out.scannedAt = now;
  return out;
}

std::vector<std::string> runningProcessCommands() {
  const auto output = steam::SteamProcessMonitor::processOutput("/bin/ps", {"-ax", "-o", "command="});
  if (!output) return {};
  std::vector<std::string> lines;
  const auto text = icu::UnicodeString::fromUTF8(*output);
  int32_t start = 0;
  const auto flush = [&](int32_t end) {
    if (end > start) {
      std::string line;
      icu::UnicodeString(text, start, end - start).toUTF8String(line);
      lines.push_back(std::move(line));
    }
  };
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      flush(i);
      start = i + 1;
    }
  }
  flush(text.length());
  return lines;
}

}  // namespace kelmar::outcomes::AntiCheatDetector
