/*
 * Gathers the anti-cheat evidence of one installed game and turns it into a report. staticSnapshot
 * walks the install folder and hands entries with component names to a StaticScanAccumulator,
 * whose finish adds the install scripts' evidence and, after a walk without errors, a fingerprint.
 * report joins that snapshot with matches from running command lines, then removes duplicates,
 * sorts, caps and rates the result. The accumulator must have seen its entries and any
 * markIncomplete before finish is called.
 */
#include "outcomes/scan/AntiCheatDetectorScan.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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

// With the root "/g/A", the entry "/g/A/bin/x.dll" gives "bin/x.dll", so a component's signature
// does not depend on where the game is installed. An entry outside the root gives its bare file
// name, the root itself an empty string.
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
  // 1500 ns gives 2 and -1500 ns gives -2.
  return std::int64_t(std::llround(double(ns) / 1000.0));
}

std::optional<std::string> readText(const fs::path& file) {
  // A game's own install script: read without blocking, within the bound of Steam's
  // KeyValues files.
  auto read = readOutsideFile(file, library::KeyValues::kMaximumInputBytes);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  UErrorCode status = U_ZERO_ERROR;
  // A dry run to check the encoding: with no room to write, ICU reports an overflow for
  // well-formed text, so that status means success here, while malformed UTF-8 gives a different
  // failure. An empty text causes no failure and is returned as it is.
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
  // The status follows links, so a link is described by its target. An attribute that cannot be
  // read later on stays empty without discarding the others.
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
  // The file clock may count from another epoch than the system clock, so the time is converted,
  // not just recast.
  if (!ec) values.contentModificationDate = std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::to_sys(modified));
  return values;
}

std::string caseFolded(const std::string& text) { return lower(text); }

}  // namespace

// Taken by value because the sort needs a copy of its own. Sorting makes the digest independent of
// the order in which a folder happens to list its entries.
std::optional<std::string> stableDigest(std::vector<std::string> texts) {
  if (texts.empty()) return std::nullopt;
  std::sort(texts.begin(), texts.end());
  Sha256 digest;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The NUL between texts keeps the boundaries in the digest: without it {"ab", "c"} and {"a",
    // "bc"} would hash alike.
    if (i) digest.update(std::string_view("\0", 1));
    digest.update(texts[i]);
  }
  return digest.finishHex();
}

StaticScanAccumulator::StaticScanAccumulator(const fs::path& installURL) : installURL_(installURL.lexically_normal()) {}

void StaticScanAccumulator::inspect(const fs::path& entry, const std::optional<EntryAttributes>& values) {
  // An entry whose attributes could not be read is matched as a file.
  const bool directory = values && values->isDirectory.value_or(false);
  auto matches = nameMatches(entry.filename().string(),
                             directory ? AntiCheatEvidenceSource::directory : AntiCheatEvidenceSource::file);
  if (matches.empty()) return;
  for (auto& match : matches) {
    // The cap bounds the evidence only. The signature below is still added, so the fingerprint
    // covers matched entries beyond the cap, once each even when several providers match.
    if (evidence_.size() >= kMaxEvidence) break;
    evidence_.push_back(std::move(match));
  }
  // -1 marks an unknown size or time and keeps it apart from a real 0, such as an empty file. A
  // folder has no size and so gets -1 too.
  const std::int64_t size = values && values->fileSize ? *values->fileSize : -1;
  const std::int64_t modified = values && values->contentModificationDate ? microseconds(*values->contentModificationDate) : -1;
  // A 2048-byte file Bin/X.dll with an unreadable time becomes "bin/x.dll|file|2048|-1". A change
  // of path, kind, size or time therefore changes the component digest.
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
    // Runtime components are required here: a script that merely runs a provider's setup program
    // gives no evidence.
    for (auto& match : textMatches(script.text, AntiCheatEvidenceSource::installScript, name, true))
      snapshot.evidence.push_back(std::move(match));
    scriptLines.push_back(lower(name) + "|" + script.text);
  }
  // Script evidence was appended last, so it is the first to go when the cap is exceeded.
  if (snapshot.evidence.size() > kMaxEvidence) snapshot.evidence.resize(kMaxEvidence);
  // After an incomplete walk the evidence is still returned but the fingerprint stays absent, as
  // it would describe only part of the folder.
  if (incomplete_) return snapshot;
  auto& f = snapshot.fingerprint.emplace();
  f.schemaVersion = kFingerprintSchemaVersion;
  f.patternVersion = kPatternVersion;
  f.manifestDigest = fileDigest(game.manifestURL);
  f.installScriptDigest = stableDigest(std::move(scriptLines));
  // No components give an empty string, whereas a game without install scripts leaves the script
  // digest absent.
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
  // The flag is shared by the whole recursion and only ever set, so an error at any depth reaches
  // staticSnapshot.
  if (ec) {
    errorNoted = true;
    return;
  }
  for (const fs::directory_iterator end; it != end;) {
    const fs::directory_entry entry = *it;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) {
      // Attributes are read only for names that pass this test, which spares the other entries
      // that cost.
      if (isComponentName(name)) accumulator.inspect(entry.path(), entryAttributes(entry));
      std::error_code kind;
      // is_directory follows links, so links are ruled out first; otherwise a link to a parent
      // folder would send the recursion round in circles.
      const bool link = entry.is_symlink(kind);
      const bool folderEntry = !kind && !link && entry.is_directory(kind);
      if (kind) errorNoted = true;
      if (folderEntry) walkInstallFolder(entry.path(), accumulator, errorNoted);
    }
    it.increment(ec);
    // A failed step ends the listing of this folder only; the folders above carry on with their
    // next entries.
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
  // Without an install folder the snapshot is empty and has no fingerprint.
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
  // Windows-style paths in a command line are brought to the same form as the install path before
  // comparing.
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  normalised = lower(normalised);
  if (installURL) {
    const std::string path = lower(installURL->lexically_normal().string());
    // The slash or the end of the command must follow the path, so that "/games/foo" does not
    // claim "/games/foobar/x.exe".
    if (normalised.find(path + "/") != std::string::npos || normalised.ends_with(path)) return true;
  }
  std::string dir = game.installDir.value_or(std::string());
  std::replace(dir.begin(), dir.end(), '\\', '/');
  const auto first = dir.find_first_not_of('/');
  // Slashes at both ends go: "/Foo/" has its first letter at 1 and its last at 3, which gives the
  // 3 characters "Foo". A name of slashes alone becomes empty and skips the test below.
  dir = first == std::string::npos ? std::string() : dir.substr(first, dir.find_last_not_of('/') - first + 1);
  if (!dir.empty() && normalised.find("/steamapps/common/" + lower(dir) + "/") != std::string::npos) return true;
  // The app id is digits only: nothing to escape.
  const std::string id = std::to_string(game.appID);
  static const std::string& applaunch = *new std::string("(?:^|\\s)-applaunch\\s+");
  return firstPatternMatch(normalised, applaunch + id + "(?:\\s|$)").has_value() ||
         firstPatternMatch(normalised, "steam://run/" + id + "(?:\\D|$)").has_value();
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
    // The key is built before the piece is moved from. Its value is lower-cased, so the same
    // script found under both spellings counts once for a provider; the first piece, with its
    // detail, is the one kept.
    const std::string key =
        std::string(rawValue(piece.provider)) + "|" + std::string(rawValue(piece.source)) + "|" + lower(piece.value);
    if (seen.insert(key).second) unique.push_back(std::move(piece));
  }
  if (unique.empty()) return AntiCheatReport::none(now);

  // Pieces of one provider with the same value from different sources compare equal, and the
  // stable sort leaves them in the order they were collected.
  std::stable_sort(unique.begin(), unique.end(), [](const AntiCheatEvidence& a, const AntiCheatEvidence& b) {
    const auto la = label(a.provider), lb = label(b.provider);
    if (la != lb) return la < lb;
    return caseFolded(a.value) < caseFolded(b.value);
  });
  // Cut after sorting, so the providers and the confidence below rest on the pieces the report
  // really carries.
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
  // The "=" with nothing after it leaves out the column header, so the first line is already a
  // process.
  const auto output = steam::SteamProcessMonitor::processOutput("/bin/ps", {"-ax", "-o", "command="});
  if (!output) return {};
  std::vector<std::string> lines;
  const auto text = icu::UnicodeString::fromUTF8(*output);
  int32_t start = 0;
  const auto flush = [&](int32_t end) {
    // Empty pieces are dropped, such as the one between the two characters of a CR LF pair.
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
  // The last line may have no break after it.
  flush(text.length());
  return lines;
}

}  // namespace kelmar::outcomes::AntiCheatDetector
