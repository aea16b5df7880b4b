#pragma once
// The scoped launch journal: the record of one launch's temporary changes to a bottle
// (files moved aside or copied in, per-executable defaults, registry values), kept in
// compatibility/launch-transaction.json so that an interrupted launch can be rolled
// back. This is its record and its reader; the file is read as a whole or not at all.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/GraphicsBackend.h"
#include "graphics/plans/GraphicsBackendInstaller.h"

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

  bool operator==(const ScopedLaunchTransaction&) const = default;
};

// The journal in its file form: whole-second ISO 8601 dates in UTC ("...Z"), UUIDs in
// either letter case, the older write-evidence keys read as well. Throws
// Json::DecodingError for anything that does not decode as a whole.
ScopedLaunchTransaction decodeScopedLaunchTransaction(const nlohmann::json& value);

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
