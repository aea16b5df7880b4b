#pragma once
// The per-environment cache of the last accepted catalog envelope, kept exactly as
// signed and verified again on every load, and the trusted revision below which no
// catalog is accepted again.
#include <filesystem>
#include <optional>
#include <string>

#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"

namespace kelmar::recipes {

class CompatibilityRecipeCatalogStore {
 public:
  struct TrustedRevision {
    std::int64_t revision = 0;
    std::string payloadSHA256;
    bool operator==(const TrustedRevision&) const = default;
  };

  explicit CompatibilityRecipeCatalogStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  const std::filesystem::path& directory() const { return directory_; }

  std::filesystem::path cacheURL(const std::string& environment) const;
  std::filesystem::path trustedRevisionURL(const std::string& environment) const;

  // The cached catalog of the verifier's environment, verified again; absent without a
  // cache file. Throws CompatibilityRecipeError: a failure that is not one becomes
  // invalidEnvelope. The cache file is kept whatever happens.
  std::optional<CompatibilityRecipeCatalog> loadCached(const CompatibilityRecipeCatalogVerifier& verifier,
                                                       Date now) const;
  // Throws catalogRollback for a revision below the trusted one, or equal to it with
  // another digest.
  void enforceMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;
  // Raises the trusted revision to an accepted envelope's when it is newer.
  void saveTrustedRevision(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;
  // Writes an accepted envelope as the environment's cache.
  void save(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;

  // Letters, numbers, '-' and '_' of the name, lowercased; "unknown" when none is left.
  static std::string fileSafe(const std::string& environment);

 private:
  std::optional<TrustedRevision> loadTrustedRevision(const std::string& environment) const;
  std::filesystem::path directory_;
};

}  // namespace kelmar::recipes
