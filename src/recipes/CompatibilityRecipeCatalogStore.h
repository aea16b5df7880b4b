#pragma once
// The per-environment cache of the last accepted catalog envelope, kept exactly as
// signed and verified again on every load, and the trusted revision below which no
// catalog is accepted again.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

  // Writes a whole document atomically; AtomicFile::write unless a test needs a write
  // to fail that the file system cannot make fail.
  using FileWriter = std::function<void(const std::filesystem::path&, std::string_view)>;

  // Touches no file.
  explicit CompatibilityRecipeCatalogStore(std::filesystem::path directory, FileWriter write = {});
  const std::filesystem::path& directory() const { return directory_; }

  std::filesystem::path cacheURL(const std::string& environment) const;
  std::filesystem::path trustedRevisionURL(const std::string& environment) const;

  // The cached catalog of the verifier's environment, verified again; absent without a
  // cache file. Throws CompatibilityRecipeError: a failure that is not one becomes
  // invalidEnvelope. The cache file is kept whatever happens. First takes over the
  // environment-less files of the older layout (catalog-envelope.json,
  // trusted-revision.json) when the legacy envelope verifies and the environment has
  // no cache that does; the legacy files are removed either way.
  std::optional<CompatibilityRecipeCatalog> loadCached(const CompatibilityRecipeCatalogVerifier& verifier,
                                                       Date now) const;
  // Throws catalogRollback for a revision below the trusted one, or equal to it with
  // another digest.
  void enforceMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;
  // The same check for readers that must leave the store as it is (diagnostics): a
  // trusted revision that does not decode counts as none and stays where it is. Throws
  // catalogRollback as above, and the read error of a record that cannot be read.
  void checkMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;
  // Raises the trusted revision to an accepted envelope's when it is newer. Throws the
  // read error of a trusted revision file that exists, and write failures.
  void saveTrustedRevision(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;
  // Writes an accepted envelope as the environment's cache (pretty-printed, keys
  // sorted); throws write failures, leaving the previous file as it was.
  void save(const CompatibilityRecipeCatalogEnvelope& envelope, const std::string& environment) const;

  // Letters, numbers, '-' and '_' of the name, lowercased; "unknown" when none is left.
  static std::string fileSafe(const std::string& environment);

 private:
  std::optional<TrustedRevision> loadTrustedRevision(const std::string& environment) const;
  // Absent without a record; an undecodable record is absent too, and removed only when
  // `removeUndecodable`.
  std::optional<TrustedRevision> readTrustedRevision(const std::string& environment, bool removeUndecodable) const;
  // The verified catalog at `url` (envelope, signature, floor) or the failure.
  CompatibilityRecipeCatalog loadVerified(const std::filesystem::path& url, const CompatibilityRecipeCatalogVerifier& verifier,
                                          Date now) const;
  void migrateSharedStateIfNeeded(const CompatibilityRecipeCatalogVerifier& verifier, Date now) const;

  std::filesystem::path directory_;
  FileWriter write_;
};

}  // namespace kelmar::recipes
