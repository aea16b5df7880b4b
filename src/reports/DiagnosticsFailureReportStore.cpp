/*
 * Keeps a JSON document of failure reports and decides, for a given de-duplication key, whether
 * its failure is waiting, ignored or already uploaded. Writing methods hand mutate() a change that
 * edits a copy of the freshly loaded document and lists folders to delete; mutate() saves the copy
 * if it differs, releases the lock and then deletes. Reading methods pass a query to read(), which
 * does not write. One failure can be known under several keys, so most answers first go through
 * resolvedDedupeKey(), which follows aliases and equivalent spellings to the key with the
 * strongest state. The free helpers work on a Document and take no lock, which lets them be
 * combined inside one change.
 */
#include "reports/DiagnosticsFailureReportStore.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"

namespace kelmar::reports {

namespace fs = std::filesystem;
using Report = DiagnosticsFailureReport;
using Receipt = DiagnosticsUploadedFailureReport;

struct DiagnosticsFailureReportStore::Document {
  // Also the version that gets written: a foreign document is replaced by a default one, so what
  // is saved carries 1.
  std::int64_t schemaVersion = 1;
  std::vector<Report> pendingReports;
  // Holds no times, so nothing here tells an old key from a recent one.
  std::set<std::string> ignoredDedupeKeys;
  // Newest entry first by insertion: new and re-keyed receipts go to the front, and trimming cuts
  // the back.
  std::vector<Receipt> uploadedReports;
  // Maps an alias to its replacement. A replacement may itself be an alias, so lookups have to
  // follow chains.
  std::map<std::string, std::string> supersededDedupeKeys;
  // A document of another schema version was read as empty: it is set aside before
  // anything replaces it.
  bool foreignVersion = false;

  // Leaves out foreignVersion on purpose: a foreign document that no change touched compares equal
  // and stays on disk as it is.
  bool sameContent(const Document& other) const {
    return schemaVersion == other.schemaVersion && pendingReports == other.pendingReports &&
           ignoredDedupeKeys == other.ignoredDedupeKeys && uploadedReports == other.uploadedReports &&
           supersededDedupeKeys == other.supersededDedupeKeys;
  }
};

namespace {

using Document = DiagnosticsFailureReportStore::Document;
using Folders = std::vector<fs::path>;

// Every store value of the process shares it.
std::mutex& mutationLock() {
  static std::mutex lock;
  return lock;
}

// The numbers are a ranking that resolvedDedupeKey() compares with >: a receipt beats an ignored
// key, which beats a waiting report. Reordering them changes which key wins.
enum class KeyState { none = 0, pending = 1, ignored = 2, uploaded = 3 };

std::string stableForm(const std::string& key) {
  return history::LocalCompatibilityRunSessionGrouper::stableReportKey(key);
}

// A report tied to a Steam session but to no game. The pending list keeps at most one of these
// after normalizing, and they are replaced and removed as a group.
bool isSteamSessionReport(const Report& report) { return !report.game && report.steamSessionID.has_value(); }

// Looks at the path itself without following a link, so a dangling symlink still counts as
// present. An empty path counts as missing.
bool packageExists(const Report& report) {
  std::error_code error;
  return !report.packagePath.empty() && fs::exists(fs::symlink_status(report.packageURL(), error));
}

// A report whose package is gone has nothing left to upload. No folder is scheduled for deletion
// here, since there is none.
void dropReportsWithoutPackage(Document& document) {
  std::erase_if(document.pendingReports, [](const Report& report) { return !packageExists(report); });
}

// Fills the key in once and leaves an existing one alone. The random value stays the same across
// calls because the caller runs inside mutate(), which saves the changed document.
Report migratingUploadIdempotencyKey(Report report) {
  if (!report.uploadIdempotencyKey) report.uploadIdempotencyKey = Uuid::random();
  return report;
}

void migrateAll(Document& document) {
  for (auto& report : document.pendingReports) report = migratingUploadIdempotencyKey(std::move(report));
}

// Upper case makes ids that differ only in letter case compare alike when they break ties.
std::string canonicalID(const Report& report) { return Text::uppercased(report.id); }

// Newest first. The id settles equal times, so the order, and with it which report falls off the
// end, does not depend on the order in the file.
bool pendingReportSort(const Report& lhs, const Report& rhs) {
  if (lhs.createdAt != rhs.createdAt) return lhs.createdAt > rhs.createdAt;
  return canonicalID(lhs) < canonicalID(rhs);
}

// Sorts newest first, keeps the newest Steam-session report and cuts the list at kPendingLimit.
// Sorting must come first, because both choices take whatever they meet first. Callers that want
// the folders of dropped reports deleted compare the lists before and after with droppedReports().
std::vector<Report> normalizedPendingReports(std::vector<Report> reports) {
  std::stable_sort(reports.begin(), reports.end(), pendingReportSort);
  std::vector<Report> kept;
  bool steamSessionTaken = false;
  for (auto& report : reports) {
    if (kept.size() >= DiagnosticsFailureReportStore::kPendingLimit) break;
    if (isSteamSessionReport(report)) {
      // A skipped report uses up no place: of 14 reports with 3 Steam-session ones, 2 are skipped
      // and the other 12 all stay.
      if (steamSessionTaken) continue;
      steamSessionTaken = true;
    }
    kept.push_back(std::move(report));
  }
  return kept;
}

// Drops from the end of the ordered set, so the keys greatest in string order go first, whatever
// their age.
void trimIgnoredKeys(Document& document) {
  auto& keys = document.ignoredDedupeKeys;
  while (keys.size() > DiagnosticsFailureReportStore::kIgnoredKeyLimit) keys.erase(std::prev(keys.end()));
}

// Cuts the entries at the back, which were inserted first. A key whose receipt is cut no longer
// counts as uploaded.
void trimUploadedReports(Document& document) {
  if (document.uploadedReports.size() > DiagnosticsFailureReportStore::kReceiptLimit) {
    document.uploadedReports.resize(DiagnosticsFailureReportStore::kReceiptLimit);
  }
}

bool hasReceipt(const Document& document, const std::string& key) {
  return std::any_of(document.uploadedReports.begin(), document.uploadedReports.end(),
                     [&](const Receipt& receipt) { return receipt.dedupeKey == key; });
}

// Tests the strongest state first, since one key may sit in several lists. The comparison is
// exact; aliases and other spellings are the business of resolvedDedupeKey().
KeyState stateOf(const std::string& key, const Document& document) {
  if (hasReceipt(document, key)) return KeyState::uploaded;
  if (document.ignoredDedupeKeys.contains(key)) return KeyState::ignored;
  if (std::any_of(document.pendingReports.begin(), document.pendingReports.end(),
                  [&](const Report& report) { return report.dedupeKey == key; })) {
    return KeyState::pending;
  }
  return KeyState::none;
}

// Lists the key itself first, then each key in the document with the same stable form. Only stable
// forms starting with "compatibility:" have such relatives. The order matters, because on equal
// rank the earlier candidate wins: pending, uploaded, ignored, then aliases. Repeats are possible,
// and the caller's visited set removes them.
std::vector<std::string> equivalents(const std::string& key, const Document& document) {
  const std::string stable = stableForm(key);
  std::vector<std::string> answer = {key};
  if (!stable.starts_with("compatibility:")) return answer;
  const auto consider = [&](const std::string& candidate) {
    if (candidate != key && stableForm(candidate) == stable) answer.push_back(candidate);
  };
  for (const auto& report : document.pendingReports) consider(report.dedupeKey);
  for (const auto& receipt : document.uploadedReports) consider(receipt.dedupeKey);
  for (const auto& ignored : document.ignoredDedupeKeys) consider(ignored);  // a std::set is in ascending order
  for (const auto& [alias, target] : document.supersededDedupeKeys) consider(alias);
  return answer;
}

// Finds the key that speaks for this failure: a depth-first walk over equivalents and aliases that
// keeps the best-ranked key. When nothing reached has a state, the key comes back unchanged, even
// if it has an alias.
std::string resolvedDedupeKey(const std::string& key, const Document& document) {
  std::set<std::string> visited;
  std::string best = key;
  KeyState bestRank = KeyState::none;
  std::function<void(const std::string&)> visit = [&](const std::string& k) {
    std::vector<std::string> taken;
    for (auto& candidate : equivalents(k, document)) {
      // Claiming candidates before following any alias ends cycles: with A to B and B to A, the
      // second visit to A finds nothing new and returns.
      if (visited.insert(candidate).second) taken.push_back(std::move(candidate));
    }
    // Alias targets are ranked before the keys that point to them, and a later key needs a
    // strictly higher rank. If run key R points to launch key L and both are pending, L wins with
    // 1 against 1; if R is uploaded and L pending, R wins with 3 against 1.
    for (const auto& n : taken) {
      if (const auto alias = document.supersededDedupeKeys.find(n); alias != document.supersededDedupeKeys.end()) {
        visit(alias->second);
      }
    }
    for (const auto& n : taken) {
      const auto rank = stateOf(n, document);
      if (rank > bestRank) {
        best = n;
        bestRank = rank;
      }
    }
  };
  visit(key);
  return best;
}

// Works on a copy, so queries can disregard vanished packages without changing the file.
Document withoutMissingPackages(Document document) {
  dropReportsWithoutPackage(document);
  return document;
}

void appendFolders(Folders& folders, const std::vector<Report>& reports) {
  for (const auto& report : reports) folders.push_back(report.packageURL());
}

// The reports of `before` whose id the list no longer holds.
std::vector<Report> droppedReports(const std::vector<Report>& before, const std::vector<Report>& after) {
  std::vector<Report> dropped;
  for (const auto& report : before) {
    if (std::none_of(after.begin(), after.end(), [&](const Report& kept) { return kept.id == report.id; })) {
      dropped.push_back(report);
    }
  }
  return dropped;
}

// Removes every pending report with `id` and, when the first one is a Steam-session
// report, every Steam-session report; answers the removed ones (none when no report has
// the id).
std::vector<Report> removeReportAndSteamSession(Document& document, const std::string& id) {
  const auto found = std::find_if(document.pendingReports.begin(), document.pendingReports.end(),
                                  [&](const Report& report) { return report.id == id; });
  if (found == document.pendingReports.end()) return {};
  // Read before the loop, which moves the reports out of the vector that `found` points into.
  const bool steamSession = isSteamSessionReport(*found);
  std::vector<Report> removed;
  std::vector<Report> kept;
  for (auto& report : document.pendingReports) {
    if (report.id == id || (steamSession && isSteamSessionReport(report))) {
      removed.push_back(std::move(report));
    } else {
      kept.push_back(std::move(report));
    }
  }
  document.pendingReports = std::move(kept);
  return removed;
}

// Folds everything known about a launch's run keys into its launch key: receipts first, then
// ignored keys, then pending reports, because each step depends on the state settled before it.
// Answers the folders of the pending reports that lost their place; the caller deletes them
// through mutate().
Folders mergeEquivalenceClass(const std::string& launchKey, const std::set<std::string>& runKeys, Document& document) {
  std::set<std::string> family = runKeys;
  family.insert(launchKey);
  auto& receipts = document.uploadedReports;
  // A receipt already under the launch key stands. Otherwise the earliest upload of the family is
  // re-keyed, so the launch counts as uploaded from then on.
  if (!hasReceipt(document, launchKey)) {
    const Receipt* pick = nullptr;
    for (const auto& receipt : receipts) {
      if (family.contains(receipt.dedupeKey) && (!pick || receipt.uploadedAt < pick->uploadedAt)) pick = &receipt;
    }
    if (pick) {
      // Copied before the erase, which would leave `pick` pointing at a moved or destroyed
      // element.
      Receipt moved = *pick;
      std::erase_if(receipts, [&](const Receipt& receipt) { return receipt.remoteReportID == moved.remoteReportID; });
      moved.dedupeKey = launchKey;
      receipts.insert(receipts.begin(), std::move(moved));
    }
  }
  const bool uploaded = hasReceipt(document, launchKey);
  const bool ignored = std::any_of(family.begin(), family.end(),
                                   [&](const std::string& key) { return document.ignoredDedupeKeys.contains(key); });
  // A receipt outranks an ignored key, so the family's ignored entries go altogether. Without a
  // receipt, one ignored run is enough to make the whole launch ignored.
  if (uploaded) {
    for (const auto& key : family) document.ignoredDedupeKeys.erase(key);
  } else if (ignored) {
    for (const auto& key : runKeys) document.ignoredDedupeKeys.erase(key);
    // Inserted after the erasing, so the launch key survives even when it is also among the run
    // keys.
    document.ignoredDedupeKeys.insert(launchKey);
  }
  std::vector<Report> members;
  std::vector<Report> others;
  for (auto& report : document.pendingReports) {
    (family.contains(report.dedupeKey) ? members : others).push_back(std::move(report));
  }
  document.pendingReports = std::move(others);
  Folders folders;
  if (members.empty()) return folders;
  // The user has already settled this launch, so its waiting reports are not put back into the
  // list and their folders are given up.
  if (uploaded || ignored) {
    appendFolders(folders, members);
    return folders;
  }
  const Report* keeper = nullptr;
  for (const auto& report : members) {
    if (report.dedupeKey == launchKey) {
      keeper = &report;
      break;
    }
  }
  // With no report under the launch key, the oldest one represents the launch, the smaller id
  // deciding equal times. Reports of runs at 10:00 and 10:05 thus become the 10:00 report under
  // the launch key, and the 10:05 folder is deleted.
  if (!keeper) {
    for (const auto& report : members) {
      if (!keeper || report.createdAt < keeper->createdAt ||
          (report.createdAt == keeper->createdAt && canonicalID(report) < canonicalID(*keeper))) {
        keeper = &report;
      }
    }
  }
  Report kept = *keeper;
  kept.dedupeKey = launchKey;
  for (const auto& report : members) {
    if (report.id != kept.id) folders.push_back(report.packageURL());
  }
  // The place at the front is temporary: normalizing sorts the report back to where its creation
  // time puts it.
  document.pendingReports.insert(document.pendingReports.begin(), std::move(kept));
  document.pendingReports = normalizedPendingReports(std::move(document.pendingReports));
  return folders;
}

struct KeySets {
  std::set<std::string> pending, uploaded, ignored;
};

// Sorts known keys into three disjoint sets by the state of the key each resolves to, not by the
// list it was found in. A run key aliased to an uploaded launch therefore counts as uploaded. Both
// the stored spelling and the stable form are entered, so callers can look up either.
KeySets keySets(const Document& loaded) {
  const Document document = withoutMissingPackages(loaded);
  std::set<std::string> candidates;
  const auto add = [&](const std::string& key) {
    candidates.insert(key);
    candidates.insert(stableForm(key));
  };
  for (const auto& report : document.pendingReports) add(report.dedupeKey);
  for (const auto& receipt : document.uploadedReports) add(receipt.dedupeKey);
  for (const auto& key : document.ignoredDedupeKeys) add(key);
  for (const auto& [alias, target] : document.supersededDedupeKeys) add(alias);
  KeySets sets;
  for (const auto& candidate : candidates) {
    switch (stateOf(resolvedDedupeKey(candidate, document), document)) {
      case KeyState::pending: sets.pending.insert(candidate); break;
      case KeyState::ignored: sets.ignored.insert(candidate); break;
      case KeyState::uploaded: sets.uploaded.insert(candidate); break;
      case KeyState::none: break;
    }
  }
  return sets;
}

// Omits foreignVersion, which describes how the document was read and is not part of its content.
// The set and the map are written in key order, so equal content gives the same order in the file.
nlohmann::json encode(const Document& document) {
  nlohmann::json out = nlohmann::json::object();
  out["schemaVersion"] = document.schemaVersion;
  out["pendingReports"] = document.pendingReports;
  out["ignoredDedupeKeys"] = document.ignoredDedupeKeys;
  out["uploadedReports"] = document.uploadedReports;
  out["supersededDedupeKeys"] = document.supersededDedupeKeys;
  return out;
}

template <class T>
T listOrEmpty(const nlohmann::json& object, const char* key) {
  return Json::optional<T>(object, key).value_or(T{});
}

}  // namespace

DiagnosticsFailureReportStore::DiagnosticsFailureReportStore()
    : DiagnosticsFailureReportStore(core::AppPaths::pendingDiagnosticsFailureReportsURL(),
                                    core::AppPaths::diagnosticsPackagesDir()) {}

DiagnosticsFailureReportStore::DiagnosticsFailureReportStore(fs::path url, fs::path packagesRoot, FolderRemover remover)
    : url_(std::move(url)), packagesRoot_(std::move(packagesRoot)), remover_(std::move(remover)) {}

// A missing file is an empty document, while an unreadable one throws, so that damage is not
// mistaken for emptiness and overwritten by the next save. Callers hold the lock.
Document DiagnosticsFailureReportStore::loadDocument() const {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(url_, error))) return Document{};
  const auto object = Json::parse(AtomicFile::read(url_));
  Document document;
  document.schemaVersion = Json::required<std::int64_t>(object, "schemaVersion");
  document.pendingReports = listOrEmpty<std::vector<Report>>(object, "pendingReports");
  const auto ignored = listOrEmpty<std::vector<std::string>>(object, "ignoredDedupeKeys");
  document.ignoredDedupeKeys = {ignored.begin(), ignored.end()};
  document.uploadedReports = listOrEmpty<std::vector<Receipt>>(object, "uploadedReports");
  // Aliases that cannot be decoded are given up alone, so they do not cost the user the reports
  // and receipts. Decoding errors in the other lists reach the caller.
  try {
    document.supersededDedupeKeys = listOrEmpty<std::map<std::string, std::string>>(object, "supersededDedupeKeys");
  } catch (const Json::DecodingError&) {
    document.supersededDedupeKeys.clear();
  }
  // Checked after decoding, so a foreign document whose lists do not decode throws instead of
  // being read as empty.
  if (document.schemaVersion != 1) {
    Document empty;
    empty.foreignVersion = true;
    return empty;
  }
  // Restores the rule that an uploaded key is not ignored as well. As this happens while loading,
  // it alone does not make the document count as changed.
  for (const auto& receipt : document.uploadedReports) document.ignoredDedupeKeys.erase(receipt.dedupeKey);
  return document;
}

void DiagnosticsFailureReportStore::saveDocument(const Document& document) const {
  // Must come before the write, which would otherwise replace reports this version could not read.
  // If setting aside throws, nothing is written.
  if (document.foreignVersion) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(url_, error))) {
      const auto target = AtomicFile::setAside(url_);
      core::KelmarLog::notice("Set aside failure reports of another version", target.string());
    }
  }
  fs::create_directories(url_.parent_path());
  AtomicFile::write(url_, Json::write(encode(document), {Json::Style::pretty, true}));
}

// Loads, changes and saves under the lock. The mutex is not recursive, so a change must not call
// the store's public methods; it uses the free helpers instead.
template <class Result, class Change>
Result DiagnosticsFailureReportStore::mutate(Change&& change) {
  Folders folders;
  Result result = [&] {
    std::lock_guard guard(mutationLock());
    const Document loaded = loadDocument();
    // The untouched original is kept for comparison, so a change that alters nothing causes no
    // write.
    Document copy = loaded;
    Result answer = change(copy, folders);
    if (!copy.sameContent(loaded)) {
      copy.foreignVersion = loaded.foreignVersion;
      saveDocument(copy);
    }
    return answer;
  }();
  // Reached only after the lock is released and a needed save has succeeded. If loading, changing
  // or saving throws, no folder is deleted, so the document on disk does not lose packages it
  // still lists.
  removeFolders(folders);
  return result;
}

// The document is a temporary that ends with this call, so a query must answer by value and not
// keep references into it.
template <class Result, class Query>
Result DiagnosticsFailureReportStore::read(Query&& query) const {
  std::lock_guard guard(mutationLock());
  return query(loadDocument());
}

// Paths come from the stored document, so each is checked before a recursive delete. A refused
// folder is logged and skipped, and the rest are still handled.
void DiagnosticsFailureReportStore::removeFolders(const Folders& folders) const {
  const auto refuse = [](const fs::path& folder, std::string_view why) {
    core::KelmarLog::notice("Delete diagnostics package folder", std::string(why) + ": " + folder.string());
  };
  for (const auto& folder : folders) {
    // A relative path would be resolved against the process's current directory, which has nothing
    // to do with the packages root.
    if (folder.empty() || folder.is_relative()) {
      refuse(folder, "not an absolute path");
      continue;
    }
    std::error_code error;
    // Both sides are resolved so that ".." parts and symlinks are judged by where they lead. The
    // folder must then be a direct child of the root and carry the package prefix; the root itself
    // and deeper folders are refused.
    const fs::path resolved = fs::weakly_canonical(folder, error);
    const fs::path root = fs::weakly_canonical(packagesRoot_, error);
    if (error || resolved.parent_path() != root || !resolved.filename().string().starts_with(kPackageFolderPrefix)) {
      refuse(folder, "outside the diagnostics packages folder");
      continue;
    }
    if (!fs::exists(fs::symlink_status(resolved, error))) continue;
    if (remover_) {
      remover_(resolved);
    } else {
      // A failed removal is not reported: the document has been saved by now, and the remaining
      // folders should still get their turn.
      fs::remove_all(resolved, error);
    }
  }
}

// Answers false when the failure is already known under a stronger or equivalent key, is ignored
// or uploaded, or waits under another id, and also when the report is too old for the list. The
// same id replaces the waiting report. Reports with missing packages are dropped from the document
// even when the new one is refused.
bool DiagnosticsFailureReportStore::savePendingReport(const Report& report) {
  return mutate<bool>([&](Document& document, Folders& folders) {
    dropReportsWithoutPackage(document);
    const std::string& key = report.dedupeKey;
    // The key must speak for itself: if an equivalent key or alias target has a state that wins,
    // the failure is already recorded there.
    if (reports::resolvedDedupeKey(key, document) != key) return false;
    if (document.ignoredDedupeKeys.contains(key)) return false;
    if (hasReceipt(document, key)) return false;
    for (const auto& pending : document.pendingReports) {
      if (pending.dedupeKey == key && pending.id != report.id) return false;
    }
    std::vector<Report> replaced;
    std::vector<Report> others;
    for (auto& pending : document.pendingReports) {
      const bool replaces = pending.dedupeKey == key || pending.id == report.id ||
                            (isSteamSessionReport(report) && isSteamSessionReport(pending));
      (replaces ? replaced : others).push_back(std::move(pending));
    }
    others.insert(others.begin(), report);
    // Taken after the new report joined, so that the report itself shows up among the dropped ones
    // when twelve newer reports push it out.
    const std::vector<Report> before = others;
    document.pendingReports = normalizedPendingReports(std::move(others));
    const auto dropped = droppedReports(before, document.pendingReports);
    const bool kept = std::any_of(document.pendingReports.begin(), document.pendingReports.end(),
                                  [&](const Report& pending) { return pending.id == report.id; });
    // A report beyond the newest twelve takes the reports it replaced with it, folders
    // and all, so nothing is left on disk that no document lists.
    for (const auto& gone : replaced) {
      // An updated report may reuse its predecessor's folder, which must then survive.
      if (gone.packageURL() != report.packageURL()) folders.push_back(gone.packageURL());
    }
    for (const auto& gone : dropped) {
      // The new report's own folder is spared only while the report is kept; once it is dropped,
      // the folder goes too.
      if (!kept || gone.packageURL() != report.packageURL()) folders.push_back(gone.packageURL());
    }
    return kept;
  });
}

// Although it loads, it goes through mutate(), because it drops stale reports, fills in upload
// keys and has to save both.
std::vector<Report> DiagnosticsFailureReportStore::loadPendingReports() {
  return mutate<std::vector<Report>>([&](Document& document, Folders& folders) {
    dropReportsWithoutPackage(document);
    migrateAll(document);
    const auto before = document.pendingReports;
    document.pendingReports = normalizedPendingReports(std::move(document.pendingReports));
    appendFolders(folders, droppedReports(before, document.pendingReports));
    std::vector<Report> answer;
    for (const auto& report : document.pendingReports) {
      // Shows a report only if its key wins for its stable form. A run report whose equivalent was
      // uploaded or ignored stays in the document but is hidden here.
      if (report.dedupeKey == reports::resolvedDedupeKey(stableForm(report.dedupeKey), document)) answer.push_back(report);
    }
    return answer;
  });
}

std::optional<Report> DiagnosticsFailureReportStore::pendingReport(const std::string& dedupeKey) {
  return mutate<std::optional<Report>>([&](Document& document, Folders&) -> std::optional<Report> {
    dropReportsWithoutPackage(document);
    migrateAll(document);
    // Searching by the winning key passes over a waiting report when an equivalent, differently
    // keyed one has a receipt.
    const auto resolved = reports::resolvedDedupeKey(dedupeKey, document);
    for (const auto& report : document.pendingReports) {
      if (report.dedupeKey == resolved) return report;
    }
    return std::nullopt;
  });
}

// An unknown id changes nothing. With removePackage false, the folders stay on disk although the
// document no longer lists them.
void DiagnosticsFailureReportStore::deletePendingReport(const std::string& id, bool markIgnored, bool removePackage) {
  mutate<bool>([&](Document& document, Folders& folders) {
    const auto found = std::find_if(document.pendingReports.begin(), document.pendingReports.end(),
                                    [&](const Report& report) { return report.id == id; });
    if (found == document.pendingReports.end()) return false;
    // Copied now, since the removal below replaces the vector that `found` points into. Only this
    // key is ignored, even when other Steam-session reports leave with it.
    const std::string key = found->dedupeKey;
    const auto removed = removeReportAndSteamSession(document, id);
    if (markIgnored) {
      document.ignoredDedupeKeys.insert(key);
      trimIgnoredKeys(document);
    }
    if (removePackage) appendFolders(folders, removed);
    return true;
  });
}

bool DiagnosticsFailureReportStore::markPendingReportUploaded(const std::string& id, const std::string& remoteReportID,
                                                              Date uploadedAt, bool removePackage) {
  return mutate<bool>([&](Document& document, Folders& folders) {
    const auto found = std::find_if(document.pendingReports.begin(), document.pendingReports.end(),
                                    [&](const Report& report) { return report.id == id; });
    if (found == document.pendingReports.end()) {
      // Makes a repeated call harmless: the report is gone after the first one, and the receipt
      // with the same remote id answers true.
      return std::any_of(document.uploadedReports.begin(), document.uploadedReports.end(),
                         [&](const Receipt& receipt) { return receipt.remoteReportID == remoteReportID; });
    }
    const Report report = *found;
    const auto removed = removeReportAndSteamSession(document, id);
    document.ignoredDedupeKeys.erase(report.dedupeKey);
    // Clearing both matches first leaves one receipt for this key and one for this remote id.
    std::erase_if(document.uploadedReports, [&](const Receipt& receipt) {
      return receipt.dedupeKey == report.dedupeKey || receipt.remoteReportID == remoteReportID;
    });
    document.uploadedReports.insert(document.uploadedReports.begin(),
                                    Receipt{report.dedupeKey, remoteReportID, uploadedAt, report.title,
                                            report.game ? std::optional(report.game->title) : std::nullopt});
    trimIgnoredKeys(document);
    trimUploadedReports(document);
    if (removePackage) appendFolders(folders, removed);
    return true;
  });
}

bool DiagnosticsFailureReportStore::hasUploadReceipt(const std::string& remoteReportID) const noexcept {
  // The function is noexcept, so an exception leaving it would end the program.
  try {
    return read<bool>([&](const Document& document) {
      return std::any_of(document.uploadedReports.begin(), document.uploadedReports.end(),
                         [&](const Receipt& receipt) { return receipt.remoteReportID == remoteReportID; });
    });
  } catch (...) {
    return false;
  }
}

bool DiagnosticsFailureReportStore::isUploaded(const std::string& dedupeKey) const {
  return read<bool>([&](const Document& document) {
    // Missing packages need no filtering here or in isIgnored(): pending ranks below both states,
    // so a stale report cannot hide them.
    return hasReceipt(document, reports::resolvedDedupeKey(dedupeKey, document));
  });
}

bool DiagnosticsFailureReportStore::isIgnored(const std::string& dedupeKey) const {
  return read<bool>([&](const Document& document) {
    return document.ignoredDedupeKeys.contains(reports::resolvedDedupeKey(dedupeKey, document));
  });
}

std::string DiagnosticsFailureReportStore::resolvedDedupeKey(const std::string& dedupeKey) const {
  return read<std::string>([&](const Document& document) {
    // A report without its package would otherwise still count as pending and could win over keys
    // with no state.
    return reports::resolvedDedupeKey(dedupeKey, withoutMissingPackages(document));
  });
}

std::set<std::string> DiagnosticsFailureReportStore::pendingDedupeKeys() const {
  return read<std::set<std::string>>([](const Document& document) { return keySets(document).pending; });
}

std::set<std::string> DiagnosticsFailureReportStore::uploadedDedupeKeys() const {
  return read<std::set<std::string>>([](const Document& document) { return keySets(document).uploaded; });
}

std::set<std::string> DiagnosticsFailureReportStore::ignoredDedupeKeys() const {
  return read<std::set<std::string>>([](const Document& document) { return keySets(document).ignored; });
}

std::set<std::string> DiagnosticsFailureReportStore::supersededDedupeKeys() const {
  return read<std::set<std::string>>([](const Document& loaded) {
    const Document document = withoutMissingPackages(loaded);
    std::set<std::string> keys;
    for (const auto& [alias, target] : document.supersededDedupeKeys) {
      // An alias counts only while it leads to something pending, ignored or uploaded; one that
      // leads nowhere is left out.
      if (stateOf(reports::resolvedDedupeKey(alias, document), document) != KeyState::none) keys.insert(stableForm(alias));
    }
    return keys;
  });
}

void DiagnosticsFailureReportStore::recordRunKeyAliases(const std::map<std::string, std::string>& aliases) {
  if (aliases.empty()) return;
  mutate<bool>([&](Document& document, Folders&) {
    // Keeps an existing alias, so a launch key recorded earlier is not overwritten by a run-to-run
    // one.
    for (const auto& [from, to] : aliases) document.supersededDedupeKeys.try_emplace(from, to);
    return true;
  });
}

void DiagnosticsFailureReportStore::recordLaunchAliases(const std::map<std::string, std::string>& aliases,
                                                        const std::set<std::string>& ambiguousRunKeys) {
  if (aliases.empty() && ambiguousRunKeys.empty()) return;
  mutate<bool>([&](Document& document, Folders& folders) {
    // Unlike recordRunKeyAliases(), this overwrites. Ambiguous keys are erased afterwards, so a
    // key in both arguments ends without an alias.
    for (const auto& [runKey, launchKey] : aliases) document.supersededDedupeKeys[runKey] = launchKey;
    for (const auto& key : ambiguousRunKeys) document.supersededDedupeKeys.erase(key);
    // Grouped first because a merge picks the earliest receipt or oldest report of the whole
    // family: r1 and r2 both pointing to L become one merge of L with {r1, r2}.
    std::map<std::string, std::set<std::string>> families;
    for (const auto& [runKey, launchKey] : aliases) families[launchKey].insert(runKey);
    for (const auto& [launchKey, runKeys] : families) {
      auto merged = mergeEquivalenceClass(launchKey, runKeys, document);
      folders.insert(folders.end(), merged.begin(), merged.end());
    }
    return true;
  });
}

}  // namespace kelmar::reports
