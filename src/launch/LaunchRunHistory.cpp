#include "launch/LaunchRunHistory.h"

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/KelmarLog.h"

namespace kelmar::launch::LaunchRunHistory {

namespace Store = history::LocalCompatibilityStore;
using Records = std::vector<history::LocalCompatibilityRunRecord>;

Records load(const std::filesystem::path& url) {
  try {
    return Store::load(url);
  } catch (const Json::DecodingError&) {
    // Another writer may be replacing the file right now; only a document that still
    // does not decode under the lock its writers take is moved.
  }
  return Store::withPublicationLock([&]() -> Records {
    try {
      return Store::load(url);
    } catch (const Json::DecodingError& error) {
      const auto target = AtomicFile::setAside(url);
      core::KelmarLog::failure("Read " + url.filename().string(), error);
      core::KelmarLog::notice("Set aside unreadable document", target.string());
      return {};
    }
  });
}

}  // namespace kelmar::launch::LaunchRunHistory
