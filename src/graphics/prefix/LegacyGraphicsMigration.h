#pragma once
// Takes down the legacy graphics setup of a bottle: the DLL copies listed in
// system32/.kelmar-managed-graphics.json and the per-executable AppDefaults
// DllOverrides rows recorded there. Proof before change: a row is deleted only while it
// still holds exactly the value the system wrote (confirmed by exporting the key
// again); a file is deleted, or inside system32/syswow64 overwritten with Wine's own
// DLL, only when its bytes equal a file of an installed component or of the Wine
// runtime (the builtin-mark slot ignored), or it is the refusing d3d12 stub. What the
// installed components cannot decide stays listed; when DXMT is missing, legacy rows
// exist and some listed file cannot be decided at all, nothing is touched.
//
// A listed path that leaves drive_c (absolute, with a ".." piece, or through a
// symbolic link) is never read, deleted or restored: it is reported kept and stays
// listed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::launch {
class ScopedLaunchJournalGate;
}  // namespace kelmar::launch

namespace kelmar::graphics::prefix {

class LegacyGraphicsMigrationError : public Error {
 public:
  enum class Case { registryImportFailed, overrideStillPresent, manifestUnreadable, launchJournalUnrecovered };

  static LegacyGraphicsMigrationError registryImportFailed(std::int32_t status);
  static LegacyGraphicsMigrationError overrideStillPresent(std::string keyPath);
  static LegacyGraphicsMigrationError manifestUnreadable();
  static LegacyGraphicsMigrationError launchJournalUnrecovered();

  Case kase() const { return case_; }
  std::int32_t status() const { return status_; }          // registryImportFailed
  const std::string& keyPath() const { return keyPath_; }  // overrideStillPresent

  // One localised sentence for every case.
  std::string description() const override;
  bool operator==(const LegacyGraphicsMigrationError& other) const {
    return case_ == other.case_ && status_ == other.status_ && keyPath_ == other.keyPath_;
  }

 private:
  LegacyGraphicsMigrationError(Case c, std::int32_t status, std::string keyPath);
  Case case_;
  std::int32_t status_;
  std::string keyPath_;
};

namespace LegacyGraphicsMigration {

// Manifest paths as written in the manifest; override labels "<executable>: <dll>".
struct Report {
  std::vector<std::string> removedFiles;
  std::vector<std::string> keptFiles;
  std::vector<std::string> removedOverrides;
  std::vector<std::string> keptOverrides;
  std::vector<std::string> retainedFiles;
  std::vector<std::string> deferredFiles;  // only when the migration was deferred

  bool isEmpty() const;
  // One readable line: each list that is not empty, by name, its items joined.
  std::string description() const;
  bool operator==(const Report&) const = default;
};

// .reg text to `reg import`'s status; a key path to its exported text (absent when the
// key is missing). Both may throw.
using ImportOperation = std::function<std::int32_t(const std::string& content)>;
using ExportOperation = std::function<std::optional<std::string>(const std::string& keyPath)>;

// Runs the migration on the bottle folder. Empty importer or exporter: Wine's own
// through the bottle and runtime. Throws LegacyGraphicsMigrationError, the
// exporter's, importer's and registry snapshot's errors, file errors of the manifest
// deletion or rewrite (after all files were handled), CancellationError.
Report run(const std::string& bottle, const std::filesystem::path& bottleURL,
           const core::WineRuntimeLocating& runtimeLocator, const std::optional<DXMTComponent>& dxmtComponent,
           const std::optional<DXVKComponent>& dxvkComponent, const ImportOperation& importer = {},
           const ExportOperation& exporter = {}, std::stop_token stop = {});

// The launch preparation's entry: settles an interrupted environment archive and
// brings a waiting scoped launch journal to rest through `journal`, then runs. Throws
// launchJournalUnrecovered when either is not settled, else as run. Any error is
// logged at info level as "Legacy graphics migration did not finish" before it is
// passed on; a report that is not empty is logged as "Legacy graphics migration".
Report runAfterRecoveringLaunchJournal(const launch::ScopedLaunchJournalGate& journal, const std::string& bottle,
                                       const std::filesystem::path& bottleURL,
                                       const core::WineRuntimeLocating& runtimeLocator,
                                       const std::optional<DXMTComponent>& dxmtComponent,
                                       const std::optional<DXVKComponent>& dxvkComponent,
                                       const ImportOperation& importer = {}, const ExportOperation& exporter = {},
                                       std::stop_token stop = {});

// Whether the file at `url` is one the system supplied.
bool isKelmarCopy(const std::filesystem::path& url, const std::optional<DXMTComponent>& dxmt,
                  const std::optional<DXVKComponent>& dxvk, const std::optional<std::filesystem::path>& wineRoot);

// Whether the installed components can decide a file of this name at all.
bool canProve(std::string_view name, const std::optional<DXMTComponent>& dxmt, const std::optional<DXVKComponent>& dxvk,
              const std::optional<std::filesystem::path>& wineRoot);

// Equal bytes, bytes 64 to 95 (the builtin mark slot) ignored when both buffers have
// the same length and are longer than 96 bytes.
bool sameIgnoringBuiltinMark(std::string_view a, std::string_view b);

// The exported line of a string value: "name"="value", both escaped.
std::string expectedLine(std::string_view name, std::string_view value);

}  // namespace LegacyGraphicsMigration
}  // namespace kelmar::graphics::prefix
