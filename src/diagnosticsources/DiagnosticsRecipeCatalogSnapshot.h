#pragma once
// The package's "recipe-catalog.json": whether the cached signed recipe catalog of one
// service environment could be trusted at packaging time, as one state word and a few
// numbers. Reads the cache and the trusted revision itself and verifies again with the
// store's reading rollback check, so a package never changes the trust store.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"

namespace kelmar::diagnosticsources {

struct DiagnosticsRecipeCatalogSnapshot {
  std::string state;  // "noCatalog", "active", a recipe error's label, or "unreadable"
  std::string environment;
  std::optional<std::int64_t> cachedRevision;
  std::optional<std::string> cachedEnvironment;
  std::optional<std::int64_t> trustedRevision;
  std::optional<std::int64_t> recipeCount;
  std::optional<diagnostics::DiagnosticsDate> expiresAt;
  bool desiredSetUnknown = false;
  bool operator==(const DiagnosticsRecipeCatalogSnapshot&) const = default;

  // Never throws: every outcome is a state word.
  static DiagnosticsRecipeCatalogSnapshot capture(const std::string& environment,
                                                  const recipes::CompatibilityRecipeCatalogStore& store,
                                                  const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                                  diagnostics::DiagnosticsDate now);
};

nlohmann::json encode(const DiagnosticsRecipeCatalogSnapshot& snapshot);
// Requires "state", "environment" and "desiredSetUnknown". Throws Json::DecodingError.
DiagnosticsRecipeCatalogSnapshot decodeRecipeCatalogSnapshot(const nlohmann::json& json);

}  // namespace kelmar::diagnosticsources
