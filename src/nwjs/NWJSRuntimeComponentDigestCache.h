#pragma once
// The component digest cache: a managed NW.js component folder's strict tree digest,
// kept across checks while the folder's tree identity holds. The profile doctor's
// component check and the installer's check of an installed component share it.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

// Hashes each component folder at most once per evaluation pass and, when shared, lets
// later passes reuse a digest while the folder's tree identity is unchanged. Also
// carries the component failure reason the check records. One check at a time.
class ComponentDigestCache {
 public:
  explicit ComponentDigestCache(bool sharedAcrossEvaluations) : sharedAcrossEvaluations_(sharedAcrossEvaluations) {}

  // The folder's strict tree digest, or absent when it cannot be computed. Never throws.
  std::optional<std::string> digest(const std::filesystem::path& url);

  // "component_missing", "component_digest_mismatch" or "component_unsealed".
  std::optional<std::string> componentFailure;

  // Metadata of every entry of the tree (its identifier, size, modification and change
  // times, never the contents); absent when any of it cannot be read.
  static std::optional<std::string> treeIdentity(const std::filesystem::path& root);

  // The process-wide store of digests, keyed by folder path as given.
  class SharedDigests {
   public:
    static SharedDigests& shared();
    std::optional<std::string> digest(const std::filesystem::path& url, const std::string& identity);
    void store(const std::string& digest, const std::filesystem::path& url, const std::string& identity);

   private:
    std::mutex lock_;
    std::map<std::filesystem::path, std::pair<std::string, std::string>> storage_;  // identity, digest
  };

  // Tests: how many times this instance hashed a folder.
  std::size_t hashCount() const { return hashCount_; }

 private:
  bool sharedAcrossEvaluations_;
  std::map<std::filesystem::path, std::string> digests_;
  std::size_t hashCount_ = 0;
};

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
