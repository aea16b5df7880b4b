/*
 * Brings two kinds of registry rows in a Wine bottle in line with what the planned apps need: a
 * browser argument per host program and one version override for the WebView2 process. A pass
 * takes the bottle's lock, compares the hive files, the live registry and a manifest of owned
 * rows, imports the difference and reads it back. The manifest is saved before an import and
 * settled after it, so an interrupted pass leaves no added row unrecorded. Rows added while a
 * session runs are also remembered in memory, where the later queries look for them.
 */
#include "webview2/WebView2CompositingPolicy.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "core/WineRegistryText.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::webview2 {
namespace fs = std::filesystem;

WebView2PolicyFailure::WebView2PolicyFailure(Case c, int32_t status)
    : Error("Kelmar.RegistryDefaults.Failure", static_cast<long>(c)), case_(c), status_(status) {}
WebView2PolicyFailure WebView2PolicyFailure::importFailed(int32_t status) { return {Case::importFailed, status}; }
WebView2PolicyFailure WebView2PolicyFailure::readBackMismatch() { return {Case::readBackMismatch, 0}; }
std::string WebView2PolicyFailure::description() const {
  if (case_ == Case::importFailed) return "Registry import failed with status " + std::to_string(status_) + ".";
  return "The registry read back after the import does not show what was written.";
}

namespace WebView2CompositingPolicy {
namespace {

// Key paths as they stand inside the hive files, without a root: the first is looked up in
// system.reg, the second in user.reg. Live exports and imports use kCompositingKey and kVersionKey
// instead.
constexpr const char* kCompositingFileKey = "Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";
constexpr const char* kVersionFileKey = "Software\\Wine\\AppDefaults\\msedgewebview2.exe";

// Registry text shows string data in quotes, so data read back is compared with the quoted form.
// Nothing is escaped here.
std::string quoted(const char* data) { return std::string("\"") + data + "\""; }

std::string hiveText(const fs::path& file) {
  // A hive in the bottle: read without blocking, within the bound every reader of the
  // bottle's hives keeps; anything else reads as an empty hive, as an absent one does.
  const auto read = readOutsideFile(file, std::uint64_t{256} << 20);
  // An empty hive makes wanted rows look missing. That alone adds nothing, since the live registry
  // is asked before an import.
  if (!read) return {};
  const std::string& bytes = *read;
  if (Text::isValidUTF8(bytes)) return bytes;
  return Text::utf8(Text::utf16(bytes)).value_or(std::string());
}

// Gives one map key for the spellings of a path: "/a/b/../c/" becomes "/a/c". The work is on the
// text alone; links on disk are not followed.
std::string standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// One lock per bottle: two reconciliations of a bottle never overlap.
std::shared_ptr<std::mutex> bottleLock(const fs::path& bottleURL) {
  static std::mutex guard;
  // Never freed, so the map outlives static destruction and a thread still running at exit can use
  // it. `guard` covers the lookup only; the caller locks the returned mutex itself.
  static std::map<std::string, std::shared_ptr<std::mutex>>& locks = *new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard hold(guard);
  auto& lock = locks[standardized(bottleURL)];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

std::mutex& observerLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(const fs::path&)>& contentionObserver() {
  static auto& observer = *new std::function<void(const fs::path&)>();
  return observer;
}

// What in-session reconciles of this process added and read back live per bottle:
// wineserver writes the registry files lazily, so the file-based query would not see
// them until it does.
struct SessionRows {
  // Lowercased names as Host::key() gives them; a name in its original case would not be found.
  std::set<std::string> hostKeys;
  bool version = false;
};
std::mutex& sessionRowsLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, SessionRows>& sessionRows() {
  static std::map<std::string, SessionRows>& rows = *new std::map<std::string, SessionRows>();
  return rows;
}
// `edit` runs with the lock held, so it must not call this function or sessionRowsOf: the mutex is
// not recursive.
void editSessionRows(const fs::path& bottleURL, const std::function<void(SessionRows&)>& edit) {
  std::lock_guard hold(sessionRowsLock());
  edit(sessionRows()[standardized(bottleURL)]);
}
// Returns a copy, and an unknown bottle reads as having no rows without getting an entry.
SessionRows sessionRowsOf(const fs::path& bottleURL) {
  std::lock_guard hold(sessionRowsLock());
  const auto it = sessionRows().find(standardized(bottleURL));
  return it == sessionRows().end() ? SessionRows{} : it->second;
}

bool containsKey(const std::vector<Host>& hosts, const std::string& key) {
  return std::any_of(hosts.begin(), hosts.end(), [&](const Host& h) { return h.key() == key; });
}

std::string nameList(const std::vector<Host>& hosts) {
  std::string out = "[";
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + hosts[i].valueName + "\"";
  }
  return out + "]";
}

// Whether the registry writer takes `name` as a value name of the compositing key.
bool writable(const std::string& name) {
  // A trial run: content for this one row is built and thrown away. An exception of another type
  // passes through to the caller.
  try {
    core::WineRegistryFile::content({{kCompositingKey, {core::WineRegistryValue(name, kCompositingData)}}});
    return true;
  } catch (const core::WineRegistryFileError&) {
    return false;
  }
}

void importChecked(const Importer& importer, const std::string& content) {
  const int32_t status = importer(content);
  if (status != 0) throw WebView2PolicyFailure::importFailed(status);
}

std::optional<std::string> captureLines(const Export& exportKey, const std::string& key,
                                        const std::function<void(const std::string&, const std::string&)>& each) {
  const auto snapshots = core::WineRegistrySnapshot::capture({key}, std::nullopt, true, exportKey);
  // No value means that the key could not be captured. liveValues and liveVersion ignore the
  // difference, so such a key reads as having no values.
  if (snapshots.empty() || !snapshots.front().valueLines) return std::nullopt;
  for (const auto& line : *snapshots.front().valueLines) {
    if (const auto value = core::WineRegistrySnapshot::valueOfLine(line)) each(value->first, value->second);
  }
  return std::string();
}

// The version step; true when it knows that the live registry now holds "Version".
bool versionStep(const fs::path& bottleURL, const fs::path& url, const Manifest& manifest, bool wanted,
                 const Export& exportKey, const Importer& importer) {
  const bool inFile = core::WineRegistryText::data(hiveText(bottleURL / "user.reg"), kVersionFileKey, "Version").has_value();
  const bool owned = manifest.ownsVersion.value_or(false);
  // Settled without the live registry: the wanted value is already in the file, whatever its data,
  // or there is nothing of ours to take back. False is enough in the first case, as later queries
  // find the value in the file.
  if (wanted ? inFile : !owned) return false;
  const auto live = liveVersion(exportKey);
  bool flag = false;
  bool change = false;
  if (wanted) {
    // A "Version" that is already live and not recorded as ours stays unowned, so a later pass
    // will not delete it.
    flag = owned || !live;
    if (!live) {
      // Saved before the import: if the process stops in between, the manifest already names the
      // value as ours.
      save(Manifest{manifest.hosts, true}, url);
      change = true;
    }
  } else {
    // Deleted only while it still holds the data written here. If it was changed since, it stays,
    // and ownership is given up below.
    change = live && *live == quoted(kVersionData);
  }
  if (change) {
    const auto value = wanted ? core::WineRegistryValue("Version", kVersionData) : core::WineRegistryValue::deleting("Version");
    importChecked(importer, core::WineRegistryFile::content({{kVersionKey, {value}}}));
    const auto after = liveVersion(exportKey);
    // When wanted, a missing value also differs from the expected data and so counts as a
    // mismatch.
    if (wanted ? after != quoted(kVersionData) : after.has_value()) throw WebView2PolicyFailure::readBackMismatch();
    core::KelmarLog::info("WebView2 version override", wanted ? "set" : "taken back");
  }
  // Saved before the import when the flag became true, so reload what is on disk.
  const Manifest current = change && wanted ? Manifest{manifest.hosts, true} : manifest;
  // An absent flag differs from false, so the first pass that gets this far writes it out. After a
  // change that was wanted, the flag on disk is already true and no second save follows.
  if (current.ownsVersion != std::optional<bool>(flag)) save(Manifest{manifest.hosts, flag}, url);
  // Also true when the value was live beforehand but not yet in the file; the caller remembers
  // that for the session.
  return wanted && (change || live.has_value());
}

}  // namespace

// Registry value names ignore case, so sets, lookups and duplicate tests go by this key, while
// `valueName` keeps the spelling to be written.
std::string Host::key() const { return Text::lowercased(valueName); }

fs::path manifestURL(const fs::path& bottleURL) {
  return bottleURL / "drive_c" / "windows" / "system32" / ".kelmar-webview2-policy.json";
}

// Without the runtime nothing is desired, so outside a session reconcile takes back the owned rows
// of planned apps.
std::vector<Host> desired(const std::vector<PlanFacts>& plans, bool runtimeInstalled) {
  std::vector<Host> out;
  if (!runtimeInstalled) return out;
  std::set<std::string> taken;
  for (const auto& plan : plans) {
    if (!plan.requirement.isRequired() || !plan.hostExecutable) continue;
    std::string name;
    // Keeps the last part that is not empty. For "Bin//Game.exe" the parts are "Bin", an empty one
    // and "Game.exe"; a trailing slash changes nothing. Only '/' separates, so a backslash stays
    // in the name.
    for (size_t start = 0; start <= plan.hostExecutable->size();) {
      const size_t end = std::min(plan.hostExecutable->find('/', start), plan.hostExecutable->size());
      if (end > start) name = plan.hostExecutable->substr(start, end - start);
      start = end + 1;
    }
    if (name.empty()) continue;
    // A name the registry writer refuses would fail the whole import: leave it out here,
    // so it is never recorded as owned and the other rows still apply.
    if (!writable(name)) {
      core::KelmarLog::notice("WebView2 compositing policy",
                              "appID=" + std::to_string(plan.steamAppID) + " host name refused by the registry writer");
      continue;
    }
    // Two apps whose hosts differ only in case share one row, recorded under the app whose plan
    // comes first.
    if (!taken.insert(Text::lowercased(name)).second) continue;
    out.push_back(Host{plan.steamAppID, name});
  }
  std::stable_sort(out.begin(), out.end(), [](const Host& a, const Host& b) { return a.key() < b.key(); });
  return out;
}

Manifest loadManifest(const fs::path& url) {
  std::string text;
  try {
    text = AtomicFile::read(url);
  } catch (...) {
    // A missing manifest is normal before the first save, so it gives an empty one without a log
    // line. Owning nothing means that no row is deleted.
    return {};
  }
  try {
    const auto document = Json::parse(text);
    if (!document.is_object()) throw Json::DecodingError("expected an object");
    const auto hosts = document.find("hosts");
    if (hosts == document.end() || !hosts->is_array()) throw Json::DecodingError("missing \"hosts\"");
    Manifest manifest;
    for (const auto& host : *hosts) {
      const auto appID = host.find("appID");
      const auto valueName = host.find("valueName");
      // `find` on a value that is not an object gives the end iterator, and the tests run left to
      // right, so nothing is read from a bad entry. One bad host rejects the whole manifest, and
      // so does a negative appID.
      if (!host.is_object() || appID == host.end() || !appID->is_number_unsigned() || valueName == host.end() ||
          !valueName->is_string())
        throw Json::DecodingError("bad host");
      manifest.hosts.push_back(Host{appID->get<std::uint64_t>(), valueName->get<std::string>()});
    }
    if (const auto owns = document.find("ownsVersion"); owns != document.end()) {
      if (!owns->is_boolean()) throw Json::DecodingError("bad \"ownsVersion\"");
      manifest.ownsVersion = owns->get<bool>();
    }
    return manifest;
  } catch (const std::exception&) {
    core::KelmarLog::info("WebView2 policy manifest", "unreadable; treated as owning nothing");
    return {};
  }
}

void save(const Manifest& manifest, const fs::path& url) {
  nlohmann::json hosts = nlohmann::json::array();
  for (const auto& host : manifest.hosts) hosts.push_back({{"appID", host.appID}, {"valueName", host.valueName}});
  nlohmann::json document{{"hosts", hosts}};
  // Left out when unset, so that "never decided" survives saving and loading apart from false.
  if (manifest.ownsVersion) document["ownsVersion"] = *manifest.ownsVersion;
  fs::create_directories(url.parent_path());
  AtomicFile::write(url, Json::write(document, {Json::Style::pretty}));
}

// Keys are lowercased to match Host::key(); data keeps its quotes. Of names that differ only in
// case, the first is kept.
std::map<std::string, std::string> liveValues(const Export& exportKey) {
  std::map<std::string, std::string> values;
  captureLines(exportKey, kCompositingKey,
               [&](const std::string& name, const std::string& data) { values.emplace(Text::lowercased(name), data); });
  return values;
}

std::optional<std::string> liveVersion(const Export& exportKey) {
  std::optional<std::string> version;
  captureLines(exportKey, kVersionKey, [&](const std::string& name, const std::string& data) {
    if (!version && Text::lowercased(name) == "version") version = data;
  });
  return version;
}

// Replaces the observer for the whole process; an empty function turns it off. It is called just
// before a pass waits for another one on the same bottle.
void setContentionObserver(std::function<void(const fs::path& bottleURL)> observer) {
  std::lock_guard guard(observerLock());
  contentionObserver() = std::move(observer);
}

// Returns the rows this call added, not those it took back. Failures of the host import or its
// read-back are thrown; the manifest then still holds the wider list saved before the import, and
// the next pass starts from that.
std::vector<Host> reconcile(const fs::path& bottleURL, const std::vector<std::uint64_t>& inventoryAppIDs,
                            const std::vector<PlanFacts>& plans, bool runtimeInstalled, const Export& exportKey,
                            const Importer& importer, bool inSession) {
  // Declared before `hold`, so the mutex still exists when `hold` unlocks it.
  const auto lock = bottleLock(bottleURL);
  // Tried first only to notice contention. The observer is copied out so that it runs without
  // observerLock held and may itself set another one.
  std::unique_lock hold(*lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    std::function<void(const fs::path&)> observer;
    {
      std::lock_guard guard(observerLock());
      observer = contentionObserver();
    }
    if (observer) observer(bottleURL);
    hold.lock();
  }
  // Outside a session Steam and its wineserver are down, so the files are current again.
  if (!inSession) editSessionRows(bottleURL, [](SessionRows& rows) { rows = {}; });

  const fs::path url = manifestURL(bottleURL);
  // Apps in the inventory that have no plan; their needs are unknown, so their rows are kept. With
  // inventory {10, 20} and a plan for 10, an owned row of 20 stays, while one of app 30, in
  // neither list, is stale.
  std::set<std::uint64_t> unplanned(inventoryAppIDs.begin(), inventoryAppIDs.end());
  for (const auto& plan : plans) unplanned.erase(plan.steamAppID);
  const Manifest owned = loadManifest(url);

  // An owned row of an unplanned app counts as a need, so the version override stays as long as
  // such a row does.
  const bool versionWanted =
      runtimeInstalled && (std::any_of(plans.begin(), plans.end(), [](const PlanFacts& p) { return p.requirement.isRequired(); }) ||
                           std::any_of(owned.hosts.begin(), owned.hosts.end(), [&](const Host& h) { return unplanned.count(h.appID) > 0; }));
  try {
    const bool liveVersionKnown = versionStep(bottleURL, url, owned, versionWanted, exportKey, importer);
    if (inSession && liveVersionKnown) editSessionRows(bottleURL, [](SessionRows& rows) { rows.version = true; });
  } catch (...) {
    // Cancellation always ends the pass. Another failure ends it only in a session; outside one it
    // is logged and the host rows are still handled.
    if (async::isCancellation(std::current_exception())) throw;
    core::KelmarLog::failure("Set WebView2 version override", std::current_exception());
    if (inSession) throw;
  }
  // Read again because versionStep may have saved a new flag, even if it then threw. The saves
  // below would otherwise put the old one back.
  const std::optional<bool> versionFlag = loadManifest(url).ownsVersion;

  const auto wanted = desired(plans, runtimeInstalled);
  std::set<std::string> wantedKeys;
  for (const auto& host : wanted) wantedKeys.insert(host.key());
  const std::string system = hiveText(bottleURL / "system.reg");

  std::vector<Host> stale;
  // In a session nothing is taken back: `stale` stays empty and `kept` equals the owned list.
  if (!inSession) {
    for (const auto& host : owned.hosts)
      if (!wantedKeys.count(host.key()) && !unplanned.count(host.appID)) stale.push_back(host);
  }
  std::vector<Host> missing;
  for (const auto& host : wanted)
    if (!core::WineRegistryText::data(system, kCompositingFileKey, host.valueName)) missing.push_back(host);
  // The usual end of a pass with nothing to do, reached without exporting the compositing key.
  if (missing.empty() && stale.empty()) return {};

  const auto live = liveValues(exportKey);
  std::vector<Host> toAdd, toTakeBack, newlyOwned;
  // A row that is live but not yet in the file is neither written again nor claimed as owned.
  for (const auto& host : missing)
    if (!live.count(host.key())) toAdd.push_back(host);
  // A row that was changed or has vanished is not deleted; it merely drops out of the manifest
  // through `kept`.
  for (const auto& host : stale) {
    const auto it = live.find(host.key());
    if (it != live.end() && it->second == quoted(kCompositingData)) toTakeBack.push_back(host);
  }
  // An owned row that was lost is added again but not recorded twice.
  for (const auto& host : toAdd)
    if (!containsKey(owned.hosts, host.key())) newlyOwned.push_back(host);

  std::vector<Host> kept;
  for (const auto& host : owned.hosts)
    if (!containsKey(stale, host.key())) kept.push_back(host);

  if (toAdd.empty() && toTakeBack.empty()) {
    if (kept != owned.hosts) save(Manifest{kept, versionFlag}, url);
    return {};
  }

  // Lists old, stale and new rows together, so wherever the pass stops, each row written here is
  // on record. With a and b owned, b stale and c new, this saves a, b, c, and the end of the pass
  // saves a, c.
  std::vector<Host> recorded = owned.hosts;
  recorded.insert(recorded.end(), newlyOwned.begin(), newlyOwned.end());
  save(Manifest{recorded, versionFlag}, url);

  std::vector<core::WineRegistryValue> values;
  for (const auto& host : toAdd) values.emplace_back(host.valueName, kCompositingData);
  for (const auto& host : toTakeBack) values.push_back(core::WineRegistryValue::deleting(host.valueName));
  importChecked(importer, core::WineRegistryFile::content({{kCompositingKey, values}}));

  const auto after = liveValues(exportKey);
  for (const auto& host : toAdd) {
    const auto it = after.find(host.key());
    if (it == after.end() || it->second != quoted(kCompositingData)) throw WebView2PolicyFailure::readBackMismatch();
  }
  for (const auto& host : toTakeBack)
    if (after.count(host.key())) throw WebView2PolicyFailure::readBackMismatch();
  core::KelmarLog::info("WebView2 compositing policy", "set: " + nameList(toAdd) + "; taken back: " + nameList(toTakeBack));
  // Remembered only after the read-back has shown the rows to be live.
  if (inSession) {
    editSessionRows(bottleURL, [&](SessionRows& rows) {
      for (const auto& host : toAdd) rows.hostKeys.insert(host.key());
    });
  }

  std::vector<Host> finalHosts = kept;
  finalHosts.insert(finalHosts.end(), newlyOwned.begin(), newlyOwned.end());
  if (finalHosts != owned.hosts) save(Manifest{finalHosts, versionFlag}, url);
  return toAdd;
}

// Runs outside a session, so the bottle's Steam must be down: the pass forgets the session rows
// and may delete stale ones. The two callbacks capture by reference, which holds because reconcile
// calls them before it returns.
void apply(const std::string& bottle, const fs::path& bottleURL, const std::vector<std::uint64_t>& inventoryAppIDs,
           const std::vector<PlanFacts>& plans, const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  const bool installed = WebView2RuntimeStatus::detect(bottleURL).isInstalled();
  const Export exportKey = [&](const std::string& key) {
    return core::WineRunner::exportRegistryKey(key, bottle, runtimeLocator, stop);
  };
  const Importer importer = [&](const std::string& content) {
    return core::WineRunner::importRegistryContent(content, bottle, runtimeLocator, stop);
  };
  reconcile(bottleURL, inventoryAppIDs, plans, installed, exportKey, importer, false);
}

bool hostConfigured(const PlanFacts& plan, const fs::path& bottleURL) {
  // Passing true asks which row the plan needs, whether or not the runtime is installed. A plan
  // that needs none counts as configured.
  const auto hosts = desired({plan}, true);
  if (hosts.empty()) return true;
  const auto session = sessionRowsOf(bottleURL);
  // Memory is asked first, so the hive is not read for a row added in this session. Presence is
  // enough here; the data is not compared.
  const bool row = session.hostKeys.count(hosts.front().key()) > 0 ||
                   core::WineRegistryText::data(hiveText(bottleURL / "system.reg"), kCompositingFileKey,
                                                hosts.front().valueName)
                       .has_value();
  if (!row) return false;
  return session.version ||
         core::WineRegistryText::data(hiveText(bottleURL / "user.reg"), kVersionFileKey, "Version").has_value();
}

// Stricter than hostConfigured: the value must be recorded as ours and the file must hold exactly
// the data written here. Session rows do not count.
bool versionConfirmed(const fs::path& bottleURL) {
  if (!loadManifest(manifestURL(bottleURL)).ownsVersion.value_or(false)) return false;
  return core::WineRegistryText::data(hiveText(bottleURL / "user.reg"), kVersionFileKey, "Version") ==
         quoted(kVersionData);
}

Configured configured(const fs::path& bottleURL) {
  const std::string system = hiveText(bottleURL / "system.reg");
  Configured out;
  for (const auto& host : loadManifest(manifestURL(bottleURL)).hosts) {
    // An absent row never equals the expected data, so it lands in `unconfirmed`, as does a live
    // row that has not yet reached the file.
    const bool confirmed = core::WineRegistryText::data(system, kCompositingFileKey, host.valueName) == quoted(kCompositingData);
    (confirmed ? out.confirmed : out.unconfirmed).push_back(host.valueName);
  }
  std::sort(out.confirmed.begin(), out.confirmed.end());
  std::sort(out.unconfirmed.begin(), out.unconfirmed.end());
  return out;
}

}  // namespace WebView2CompositingPolicy
}  // namespace kelmar::webview2
