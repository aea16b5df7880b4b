#pragma once
// The merge of a re-imported game-process log with the stored run history, and the
// alias tables that keep failure reports findable when the key of a play session
// changes.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Error.h"
#include "launch/journal/LaunchSnapshot.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::historyrefresh {

// What the run history needs of the pending failure reports: their file (an input of
// the refresh's short cut) and the two alias recordings, each under the report store's
// own lock. The failure report store implements it; each recording throws when the
// reports' document cannot be read or written.
class FailureReportAliasStore {
 public:
  virtual ~FailureReportAliasStore() = default;
  virtual std::filesystem::path url() const = 0;
  // Report key to anchor key; adds the pairs whose key the document does not hold yet.
  virtual void recordRunKeyAliases(const std::map<std::string, std::string>& aliases) = 0;
  // Run key to launch key, and the run keys that several launches claim.
  virtual void recordLaunchAliases(const std::map<std::string, std::string>& aliases,
                                   const std::set<std::string>& ambiguousRunKeys) = 0;
};

namespace LocalCompatibilityRefresh {

class CorrelationError : public Error {
 public:
  enum class Code { aliasesNotRecorded, snapshotsNotCommitted };
  static constexpr std::string_view domain = "Kelmar.LocalCompatibilityStore.CorrelationError";
  CorrelationError(Code code, std::exception_ptr underlying = nullptr);
  Code kind() const noexcept { return code_; }

 private:
  Code code_;
};

// Stored and imported records by id: a re-import keeps what was learnt about a run
// (its end, evidence, run-time modes, flags, the earliest boundary start), never drops
// a stored run, and returns the list newest first.
std::vector<history::LocalCompatibilityRunRecord> merge(const std::vector<history::LocalCompatibilityRunRecord>& existing,
                                               const std::vector<history::LocalCompatibilityRunRecord>& imported);
// The same, taking the imported records over instead of copying them.
std::vector<history::LocalCompatibilityRunRecord> merge(const std::vector<history::LocalCompatibilityRunRecord>& existing,
                                               std::vector<history::LocalCompatibilityRunRecord>&& imported);
// Report key to anchor key for every session whose run boundary started in another
// whole second than the session.
std::map<std::string, std::string> reportKeyAnchorAliases(const std::vector<history::LocalCompatibilityRunRecord>& records);
// "launch:" + the snapshot id in lower case.
std::string launchKey(const launch::LaunchSnapshot& snapshot);
// Records "compatibility:<run id>" -> launch key for every run one snapshot claims, and
// the runs several snapshots claim as ambiguous. Throws CorrelationError
// aliasesNotRecorded carrying the report store's error.
void recordLaunchAliases(const std::vector<launch::LaunchSnapshot>& snapshots, FailureReportAliasStore& failureReportStore);

}  // namespace LocalCompatibilityRefresh
}  // namespace kelmar::historyrefresh
