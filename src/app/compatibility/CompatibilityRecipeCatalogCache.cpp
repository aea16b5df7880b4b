/*
 * Keeps verified catalogs in memory and hands one out again while the directory, the verifier and
 * the stamps of both files are unchanged; otherwise the store loads and verifies the catalog. One
 * mutex guards the entries and the counter. It is not held while the store works, so two threads
 * may verify the same catalog at once.
 */
#include "app/compatibility/CompatibilityRecipeCatalogCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::app::compatibility {

namespace fs = std::filesystem;

CompatibilityRecipeCatalogCache& CompatibilityRecipeCatalogCache::shared() {
  // Never deleted, so threads or static destructors that still use the cache at process exit find
  // it alive.
  static CompatibilityRecipeCatalogCache& cache = *new CompatibilityRecipeCatalogCache();
  return cache;
}

CompatibilityRecipeCatalogCache::FileStamp CompatibilityRecipeCatalogCache::stamp(const fs::path& path) {
  struct stat info {};
  // A failed stat gives the all-default stamp, so two failed looks at a path compare equal.
  if (::stat(path.c_str(), &info) != 0) return {};
  // A time of 5 s and 7 ns becomes 5000000007.
  return {true, static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
          static_cast<unsigned long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

std::optional<recipes::CompatibilityRecipeCatalog> CompatibilityRecipeCatalogCache::loadCached(
    const recipes::CompatibilityRecipeCatalogStore& store, const recipes::CompatibilityRecipeCatalogVerifier& verifier,
    recipes::Date now) {
  const std::string& environment = verifier.expectedEnvironment;
  std::error_code ec;
  // The older layout is taken over by the store itself, so it always goes through.
  const bool legacy = fs::exists(store.directory() / "catalog-envelope.json", ec) ||
                      fs::exists(store.directory() / "trusted-revision.json", ec);
  // The stamps must be taken before the store reads the files, since they are compared with fresh
  // ones afterwards.
  Key key{store.directory().string(), verifier, stamp(store.cacheURL(environment)),
          stamp(store.trustedRevisionURL(environment))};
  if (!legacy && key.cache.exists) {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(entries_, [&](const Entry& entry) { return entry.key == key; });
    if (found != entries_.end()) {
      // A catalog that expires exactly at now is already expired. The entry is kept, but later
      // calls check it again.
      if (!(found->catalog.expiresAt > now))
        throw recipes::CompatibilityRecipeError(recipes::CompatibilityRecipeError::Code::expired);
      return found->catalog;
    }
  }
  {
    std::lock_guard lock(mutex_);
    ++verifications_;
  }
  auto catalog = store.loadCached(verifier, now);
  if (!catalog || legacy) return catalog;
  std::lock_guard lock(mutex_);
  // The files may have changed while they were read: keep the entry only when the
  // stamps taken before still hold.
  if (!(stamp(store.cacheURL(environment)) == key.cache) ||
      !(stamp(store.trustedRevisionURL(environment)) == key.trustedRevision))
    return catalog;
  // Leaves at most one entry per directory and environment, so changed files or keys replace the
  // old catalog. This must run before the key is moved from below.
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.key.directory == key.directory && entry.key.verifier.expectedEnvironment == environment;
  });
  entries_.push_back({std::move(key), *catalog});
  return catalog;
}

int CompatibilityRecipeCatalogCache::verifications() const {
  std::lock_guard lock(mutex_);
  return verifications_;
}

}  // namespace kelmar::app::compatibility
