#pragma once
// The verified cached catalog, kept per catalog file so that the recipe presentations,
// which run on every library change while Steam runs, check the signature once per
// file: the entry holds while the cache file and the trusted-revision file keep their
// identity, size and modification time and the verifier trusts the same keys. The
// catalog's expiry is still checked against `now` on every call.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"

namespace kelmar::app::compatibility {

class CompatibilityRecipeCatalogCache {
 public:
  // The process's cache; any thread.
  static CompatibilityRecipeCatalogCache& shared();

  // As the store's loadCached: absent without a cache file, throws what it throws.
  std::optional<recipes::CompatibilityRecipeCatalog> loadCached(const recipes::CompatibilityRecipeCatalogStore& store,
                                                                const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                                                recipes::Date now);
  // How many times a catalog was verified (read by the benchmark and the tests).
  int verifications() const;

 private:
  struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Key {
    std::string directory;
    recipes::CompatibilityRecipeCatalogVerifier verifier;
    FileStamp cache;
    FileStamp trustedRevision;
    bool operator==(const Key& other) const {
      return directory == other.directory && verifier.expectedEnvironment == other.verifier.expectedEnvironment &&
             verifier.trustedPublicKeys == other.verifier.trustedPublicKeys && cache == other.cache &&
             trustedRevision == other.trustedRevision;
    }
  };
  struct Entry {
    Key key;
    recipes::CompatibilityRecipeCatalog catalog;
  };
  static FileStamp stamp(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  int verifications_ = 0;
};

}  // namespace kelmar::app::compatibility
