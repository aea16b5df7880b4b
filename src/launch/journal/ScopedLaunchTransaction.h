#pragma once
// The scoped launch journal: the record of one launch's temporary changes to a bottle
// (files moved aside or copied in, per-executable defaults, registry values), kept in
// compatibility/launch-transaction.json so that an interrupted launch can be rolled
// back. This is its record, its views, its state machine and its coding; the file is
// read as a whole or not at all.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Error.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"

namespace kelmar::launch {

struct ScopedLaunchOperation {
  enum class Kind { displace, copy };

  Kind kind = Kind::copy;
  std::string destinationPath;
  std::optional<std::string> backupPath;
  std::optional<std::string> manifestName;

  bool operator==(const ScopedLaunchOperation&) const = default;
};

// What is known of the launch's registry write.
struct ScopedRegistryEvidence {
  enum class Case { notAttempted, uncertain, confirmed };

  Case kase = Case::notAttempted;
  std::vector<std::string> keyPaths;  // uncertain and confirmed only

  // The key list of confirmed; empty for the other two cases.
  std::vector<std::string> confirmedKeyPaths() const {
    return kase == Case::confirmed ? keyPaths : std::vector<std::string>{};
  }
  bool operator==(const ScopedRegistryEvidence&) const = default;
};

struct ScopedLaunchWriteEvidence {
  std::vector<std::string> managedFiles;
  ScopedRegistryEvidence registry;

  bool operator==(const ScopedLaunchWriteEvidence&) const = default;
};

enum class ScopedLaunchResolution { applying, rollingBack, restoredAwaitingRecord, committedAwaitingRecord };
enum class ScopedLaunchRegistryWrite { notAttempted, started, completed };

std::string_view rawValue(ScopedLaunchResolution resolution);
// The two states in which the bottle is settled and only the record and the release
// remain.
bool isAwaitingRecord(ScopedLaunchResolution resolution);
// applying -> applying, rolling_back, committed_awaiting_record; rolling_back ->
// rolling_back, restored_awaiting_record; an awaiting-record state only to itself.
bool mayMove(ScopedLaunchResolution from, ScopedLaunchResolution to);
std::optional<ScopedLaunchResolution> scopedLaunchResolutionFromRaw(std::string_view text);
std::string_view rawValue(ScopedLaunchRegistryWrite write);
std::optional<ScopedLaunchRegistryWrite> scopedLaunchRegistryWriteFromRaw(std::string_view text);

struct ScopedLaunchTransaction {
  using AppDefault = graphics::plans::ManagedGraphicsManifest::AppDefault;

  std::string id;
  std::uint64_t steamAppID = 0;
  std::optional<std::string> launchID;  // canonical upper-case UUID text
  graphics::plans::GraphicsBackend backend = graphics::plans::GraphicsBackend::unknown;
  std::chrono::system_clock::time_point startedAt{};
  std::vector<AppDefault> previousAppDefaults;
  std::vector<std::string> previousManagedFiles;
  std::vector<core::RegistryKeySnapshot> previousRegistry;
  std::optional<ScopedLaunchOperation> inFlight;
  std::vector<ScopedLaunchOperation> operations;
  std::optional<std::string> routedInstallRoot;
  std::vector<AppDefault> appliedAppDefaults;
  std::vector<std::string> appliedManagedFiles;
  std::optional<ScopedLaunchWriteEvidence> writeEvidence;
  std::optional<ScopedLaunchResolution> resolution;
  std::optional<ScopedLaunchRegistryWrite> registryWrite;
  bool registryRestored = false;

  // `resolution`, or applying when absent.
  ScopedLaunchResolution resolvedState() const { return resolution.value_or(ScopedLaunchResolution::applying); }
  // `registryWrite`, or started when absent.
  ScopedLaunchRegistryWrite resolvedRegistryWrite() const {
    return registryWrite.value_or(ScopedLaunchRegistryWrite::started);
  }
  // The in-flight step first, then the completed steps from last to first.
  std::vector<ScopedLaunchOperation> undoOrder() const;
  // The frozen evidence; else from the captured keys and how far the write got.
  ScopedRegistryEvidence registryEvidence() const;
  std::vector<std::string> confirmedRegistryKeyPaths() const { return registryEvidence().confirmedKeyPaths(); }
  // The frozen evidence's files, else the files the launch put in the manifest.
  std::vector<std::string> touchedManagedFiles() const {
    return writeEvidence ? writeEvidence->managedFiles : appliedManagedFiles;
  }

  bool operator==(const ScopedLaunchTransaction&) const = default;
};

// A journal id that names one folder below the backups folder: not empty, "." or "..",
// and no "/" or control character (a system call cuts a path at its NUL).
bool isPlainFolderName(std::string_view name);

// The journal in its file form: whole-second ISO 8601 dates in UTC ("...Z"), UUIDs in
// either letter case, the older write-evidence keys read as well. Throws
// Json::DecodingError for anything that does not decode as a whole, an id or a path
// holding a control character among it.
ScopedLaunchTransaction decodeScopedLaunchTransaction(const nlohmann::json& value);
// The file's bytes: pretty-printed, keys sorted, slashes escaped, optional fields left
// out, only the current write-evidence form.
std::string encodeScopedLaunchTransaction(const ScopedLaunchTransaction& transaction);

// The errors of the journal's recovery, hand-off and archive. Technical texts for the
// log: they stay English.
class ScopedLaunchTransactionError : public Error {
 public:
  enum class Case { registryImportFailed, restoreIncomplete, backupLost, journalTransitionRefused,
                    managedManifestUnreadable };

  static ScopedLaunchTransactionError registryImportFailed(std::int32_t status);
  static ScopedLaunchTransactionError restoreIncomplete(std::string path);
  static ScopedLaunchTransactionError backupLost(std::string path);
  static ScopedLaunchTransactionError journalTransitionRefused(std::string message);
  static ScopedLaunchTransactionError managedManifestUnreadable();

  Case kase() const { return case_; }
  std::int32_t status() const { return status_; }      // registryImportFailed
  const std::string& text() const { return text_; }    // the path or the message

  std::string description() const override;
  bool operator==(const ScopedLaunchTransactionError& other) const {
    return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
  }

 private:
  ScopedLaunchTransactionError(Case c, std::int32_t status, std::string text);
  Case case_;
  std::int32_t status_;
  std::string text_;
};

// What the journal location holds.
struct ScopedLaunchPendingState {
  struct Pending {
    ScopedLaunchTransaction transaction;
    bool operator==(const Pending&) const = default;
  };
  struct Corrupt {
    std::string reason;  // "unreadable" or "undecodable"
    bool operator==(const Corrupt&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Pending, Corrupt, None> value;

  static ScopedLaunchPendingState pending(ScopedLaunchTransaction transaction) {
    return {Pending{std::move(transaction)}};
  }
  static ScopedLaunchPendingState corrupt(std::string reason) { return {Corrupt{std::move(reason)}}; }
  static ScopedLaunchPendingState none() { return {None{}}; }
  bool isNone() const { return std::holds_alternative<None>(value); }
  const ScopedLaunchTransaction* transaction() const {
    const auto* pending = std::get_if<Pending>(&value);
    return pending ? &pending->transaction : nullptr;
  }
  const std::string* corruptReason() const {
    const auto* corrupt = std::get_if<Corrupt>(&value);
    return corrupt ? &corrupt->reason : nullptr;
  }
  bool operator==(const ScopedLaunchPendingState&) const = default;
};

}  // namespace kelmar::launch
