// Reclaiming superseded managed NW.js components.
#include <fstream>
#include <iterator>
#include <map>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "core/KelmarLog.h"
#include "core/SealedFolder.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "webview2/WebView2InstallBlocker.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

namespace {

constexpr const char* kReclaimOperation = "Reclaim superseded NW.js components";
constexpr std::string_view kRecordSuffix = ".install.json";

// Only the text is folded here, so the caller must pass a needle that is already case-folded.
bool containsIgnoringCase(std::string_view text, const std::string& foldedNeedle) {
  return Text::caseFolded(text).find(foldedNeedle) != std::string::npos;
}

std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Turns a hashing failure into an empty result, which the reclaim treats as unverified and
// therefore keeps the folder.
std::optional<std::string> strictTreeSHA256(const fs::path& folder) {
  try {
    return baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(folder);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ReclaimContext ReclaimContext::with(const recipes::CompatibilityRecipeExecutor& executor,
                                    std::function<bool()> steamStopped, std::string legacyTreeSHA256) {
  ReclaimContext context;
  context.steamStopped = std::move(steamStopped);
  // The executor is captured by reference, so it must outlive the returned context.
  context.loadManifest = [&executor] { return executor.loadManifest(); };
  context.localConfigURLs = [](const fs::path& bottle) {
    std::vector<fs::path> urls;
    for (const auto& user : recipes::CompatibilityRecipeExecutor::discoverSteamUsers(bottle))
      urls.push_back(user.localConfigURL);
    return urls;
  };
  context.legacyTreeSHA256 = std::move(legacyTreeSHA256);
  context.treeSHA256 = strictTreeSHA256;
  return context;
}

// Rejects names that could not be a component folder directly under the root: empty or hidden
// ones, those with a path separator, and "profiles" in whatever letter case.
bool isComponentName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  return Text::caseFolded(name) != "profiles";
}

// Launch options and configuration texts are searched for the name as a substring, so a longer
// name that contains it also counts, which errs towards keeping the folder. The policy's folder
// name must match in full. Original launch options count as much as those last applied.
bool isReferenced(const std::string& name, const recipes::CompatibilityRecipeManagedManifest& manifest,
                  const std::vector<std::string>& localConfigs) {
  const std::string folded = Text::caseFolded(name);
  for (const auto& text : localConfigs)
    if (containsIgnoringCase(text, folded)) return true;
  for (const auto& entry : manifest.entries) {
    if (entry.lastAppliedLaunchOptions && containsIgnoringCase(*entry.lastAppliedLaunchOptions, folded)) return true;
    if (entry.originalLaunchOptions && containsIgnoringCase(*entry.originalLaunchOptions, folded)) return true;
    if (entry.runtimePolicy &&
        Text::caseFolded(NWJSRuntimeProfile::policy(*entry.runtimePolicy).componentDirectoryName) == folded)
      return true;
  }
  return false;
}

// Answers true only on positive knowledge. A missing process list or an uncertain scope counts as
// running, as does a Steam row in this bottle.
bool steamAndGamesStopped(const fs::path& bottleURL,
                          const std::optional<std::vector<steam::SteamProcessMonitor::ProcessRow>>& rows,
                          const std::function<std::optional<steam::WineProcessScope::Info>(int32_t)>& info,
                          const steam::SteamBaselineProcessCleanup::OpenFileLister& openFiles) {
  if (!rows) return false;
  const auto scoped = steam::SteamProcessMonitor::scopedSteamRows(*rows, bottleURL, nullptr, info, openFiles);
  if (!scoped.rows.empty() || scoped.uncertain) return false;
  std::vector<webview2::WebView2InstallBlocker::Row> pairs;
  pairs.reserve(rows->size());
  for (const auto& row : *rows) pairs.emplace_back(row.pid, row.command);
  // Each process's start-up record is read once, for its image and its owner.
  using Info = steam::WineProcessScope::Info;
  // The last predicate is true only for processes whose ownership is known to be foreign to this
  // bottle; an undecided owner does not count as foreign. A found blocker means that something is
  // still running.
  return !webview2::WebView2InstallBlocker::blocker<Info>(
              pairs, info,
              [](const Info& record) { return webview2::WebView2InstallBlocker::ProcessStart{record.executable, record.arguments}; },
              steam::WineProcessScope::isWineExecutable,
              [&](int32_t pid, const std::optional<Info>& record) {
                return steam::WineProcessScope::ownership(pid, bottleURL, record, openFiles) ==
                       steam::WineProcessScope::Ownership::foreign;
              })
              .has_value();
}

// Gathers candidates, then narrows them: real folders inside the root, not referenced by
// configuration, Steam stopped, current component verified. Only then are folders deleted, each
// after its own digest check. A doubt about the configuration, Steam or the current component ends
// the run with nothing deleted from the candidates. Exceptions are logged here and not passed on,
// so a failed reclaim does not fail the caller.
void reclaimSuperseded(const NWJSRuntimeProfile::Layout& layout, const fs::path& current,
                       const std::string& currentTreeSHA256, const ReclaimContext& context) {
  try {
    const fs::path root = layout.rootURL();
    const std::string currentName = current.filename().string();
    std::map<std::string, std::string> candidates;

    const std::string legacyName =
        NWJSRuntimeProfile::policy(NWJSRuntimeProfile::PolicyID::nwjsSDK0112()).componentDirectoryName;
    // The built-in build becomes a candidate even without an install record, with the digest
    // supplied by the context. If a record for it is found below, the recorded digest replaces
    // this one.
    if (entryType(root / legacyName) != "absent") candidates[legacyName] = context.legacyTreeSHA256;

    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    // A listing that broke off is dropped whole, which leaves at most the built-in build as a
    // candidate.
    if (ec) names.clear();
    for (const auto& name : names) {
      if (name.size() < 1 || name.front() != '.' || name.size() < kRecordSuffix.size() ||
          name.compare(name.size() - kRecordSuffix.size(), kRecordSuffix.size(), kRecordSuffix) != 0)
        continue;
      // Cuts the leading dot and the 13-character suffix: ".nwjs-ab.install.json" has 21
      // characters, so 7 remain and give "nwjs-ab". The bare ".install.json" gives an empty name,
      // which isComponentName() rejects.
      const std::string folder =
          name.size() >= 1 + kRecordSuffix.size() ? name.substr(1, name.size() - 1 - kRecordSuffix.size()) : "";
      if (folder == currentName || !isComponentName(folder)) continue;
      const auto bytes = readText(root / name);
      if (!bytes) continue;
      InstallRecord installRecord;
      try {
        installRecord = decodeInstallRecord(*bytes);
      } catch (...) {
        continue;
      }
      // A record whose folder is gone has nothing left to describe. It is removed right away,
      // before the configuration and Steam checks, which guard only folders.
      if (entryType(root / folder) == "absent") {
        std::error_code ignored;
        fs::remove(root / name, ignored);
        continue;
      }
      // Digests are compared as exact text further down, so the letter case of the recorded one is
      // evened out here.
      candidates[folder] = Text::asciiLowercased(installRecord.componentTreeSHA256);
    }
    // The loop skips the current component, but the built-in build was added before it and may
    // itself be the current one.
    candidates.erase(currentName);

    for (auto it = candidates.begin(); it != candidates.end();) {
      const fs::path folder = root / it->first;
      if (entryType(folder) == "directory" && NWJSRuntimeProfileDoctor::isContained(folder, root))
        ++it;
      else
        it = candidates.erase(it);
    }
    if (candidates.empty()) return;

    recipes::CompatibilityRecipeManagedManifest manifest;
    std::vector<std::string> localConfigs;
    // One unreadable configuration stops the whole run, because a reference in it would go
    // unnoticed and a folder still in use could be deleted.
    try {
      manifest = context.loadManifest();
      for (const auto& url : context.localConfigURLs(layout.bottleURL)) {
        // Steam's per-user configuration in the bottle: read without blocking, within the
        // bound launch preparation reads it with.
        auto text = readOutsideFile(url, 64ULL * 1024 * 1024);
        if (!text) throw std::runtime_error("unreadable " + url.string());
        localConfigs.push_back(std::move(*text));
      }
    } catch (...) {
      core::KelmarLog::info(kReclaimOperation, "kept: managed configuration unreadable");
      return;
    }
    for (auto it = candidates.begin(); it != candidates.end();) {
      if (isReferenced(it->first, manifest, localConfigs))
        it = candidates.erase(it);
      else
        ++it;
    }
    if (candidates.empty()) {
      core::KelmarLog::info(kReclaimOperation, "kept: referenced by managed configuration");
      return;
    }
    if (!context.steamStopped()) {
      core::KelmarLog::info(kReclaimOperation, "kept: Steam or a game is running");
      return;
    }
    // Older builds are given up only while the current one is a directory with the expected
    // digest; otherwise the bottle could be left without a usable component.
    const auto currentDigest = entryType(current) == "directory" ? context.treeSHA256(current) : std::nullopt;
    if (!currentDigest || *currentDigest != currentTreeSHA256) {
      core::KelmarLog::info(kReclaimOperation, "kept: the current component is not verified");
      return;
    }
    for (const auto& [name, digest] : candidates) {  // ascending by name
      const fs::path folder = root / name;
      const auto found = context.treeSHA256(folder);
      // A folder whose content differs from its recorded digest is kept. Steam is asked about
      // again for each folder, because hashing takes time and a game may have started meanwhile.
      if (!found || *found != digest || !context.steamStopped()) {
        core::KelmarLog::info(kReclaimOperation, "kept " + name);
        continue;
      }
      try {
        // The folder goes before its record. If removal throws, the record stays and a later run
        // can find the folder again. If only the record survives, a later run deletes it as one
        // without a folder.
        core::SealedFolder::removeSealed(folder);
      } catch (...) {
        core::KelmarLog::failure(kReclaimOperation, std::current_exception());
        continue;
      }
      std::error_code ignored;
      fs::remove(installRecordURL(root, name), ignored);
      core::KelmarLog::info(kReclaimOperation, "reclaimed " + name);
    }
  } catch (...) {
    core::KelmarLog::failure(kReclaimOperation, std::current_exception());
  }
}

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
