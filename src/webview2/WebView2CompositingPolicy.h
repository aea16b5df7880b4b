#pragma once
// The per-game WebView2 compositing rows and the runtime's version override in a
// bottle's registry: added only where none exists, recorded in the ownership manifest
// before the import, removed only while their live data is still the system's own, and
// read back after every import. Stateless apart from one lock per bottle that keeps two
// reconciliations of a bottle from overlapping.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Error.h"
#include "webview2/WebView2Requirement.h"

namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::webview2 {

// An import that did not take: the status was not 0, or the rows read back differ.
// Same domain and codes as the prefix files' registry defaults, whose failures these are.
class WebView2PolicyFailure : public Error {
 public:
  enum class Case { importFailed, readBackMismatch };
  static WebView2PolicyFailure importFailed(int32_t status);
  static WebView2PolicyFailure readBackMismatch();
  Case kase() const { return case_; }
  int32_t status() const { return status_; }
  std::string description() const override;

 private:
  WebView2PolicyFailure(Case c, int32_t status);
  Case case_;
  int32_t status_;
};

namespace WebView2CompositingPolicy {

inline constexpr const char* kCompositingKey =
    "HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";
inline constexpr const char* kVersionKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\msedgewebview2.exe";
inline constexpr const char* kCompositingData = "--disable-gpu-compositing";
inline constexpr const char* kVersionData = "win7";

// What the policy reads of one game's backend plan.
struct PlanFacts {
  std::uint64_t steamAppID = 0;
  WebView2Requirement requirement;
  std::optional<std::string> hostExecutable;  // the host evidence's path, when there is evidence
  bool operator==(const PlanFacts&) const = default;
};

struct Host {
  std::uint64_t appID = 0;
  std::string valueName;
  std::string key() const;  // lower-cased value name
  bool operator==(const Host&) const = default;
};

struct Manifest {
  std::vector<Host> hosts;
  std::optional<bool> ownsVersion;
  bool operator==(const Manifest&) const = default;
};

struct Configured {
  std::vector<std::string> confirmed;
  std::vector<std::string> unconfirmed;
  bool operator==(const Configured&) const = default;
};

// The exported text of a key (hive included), or absent when the key does not exist.
using Export = std::function<std::optional<std::string>(const std::string& keyPath)>;
// Imports registry-file text; returns the import's status (0 is success).
using Importer = std::function<int32_t(const std::string& content)>;

// `<bottle>/drive_c/windows/system32/.kelmar-webview2-policy.json`.
std::filesystem::path manifestURL(const std::filesystem::path& bottleURL);

// Before a Steam start: the runtime counts as installed when the bottle's status is
// `installed`; exports and imports run through the Wine layer. Failures pass on.
void apply(const std::string& bottle, const std::filesystem::path& bottleURL,
           const std::vector<std::uint64_t>& inventoryAppIDs, const std::vector<PlanFacts>& plans,
           const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {});

// Brings the rows in line with the plans; returns the hosts whose row this run added.
// In session mode nothing is removed and a failing version step fails the call.
std::vector<Host> reconcile(const std::filesystem::path& bottleURL, const std::vector<std::uint64_t>& inventoryAppIDs,
                            const std::vector<PlanFacts>& plans, bool runtimeInstalled, const Export& exportKey,
                            const Importer& importer, bool inSession);

// Test seam: called on the waiting thread, before it waits, when a reconciliation finds
// another reconciliation of the same bottle running. Empty to remove it.
void setContentionObserver(std::function<void(const std::filesystem::path& bottleURL)> observer);

// The compositing rows that should exist, sorted by key. A host name the registry
// writer refuses is logged and left out.
std::vector<Host> desired(const std::vector<PlanFacts>& plans, bool runtimeInstalled);

// Read-only queries over the registry files and the manifest (no Wine process).
// `hostConfigured` also counts rows that an in-session reconcile of this process added
// and read back live, which wineserver may not have written to the files yet.
bool hostConfigured(const PlanFacts& plan, const std::filesystem::path& bottleURL);
bool versionConfirmed(const std::filesystem::path& bottleURL);
Configured configured(const std::filesystem::path& bottleURL);

Manifest loadManifest(const std::filesystem::path& url);
void save(const Manifest& manifest, const std::filesystem::path& url);

// Live reads through the registry snapshot capture.
std::map<std::string, std::string> liveValues(const Export& exportKey);
std::optional<std::string> liveVersion(const Export& exportKey);

}  // namespace WebView2CompositingPolicy
}  // namespace kelmar::webview2
