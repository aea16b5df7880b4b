#pragma once
// The errors of the component store and of the feed and download client. Callers in
// other subsystems tell the cases apart, so every failure keeps its case; components
// are named by their raw value.
#include <cstdint>
#include <string>

#include "base/Error.h"

namespace kelmar::components {

class RuntimeComponentStoreError : public Error {
 public:
  enum class Case {
    missingComponent,
    downloadFailed,
    artifactNotFound,
    checksumMismatch,
    cachedComponentMissing,
    invalidFeed,
    authenticationRequired,
  };

  static RuntimeComponentStoreError missingComponent(std::string name);
  static RuntimeComponentStoreError downloadFailed(std::string detail);
  static RuntimeComponentStoreError artifactNotFound(std::string component, int status);
  static RuntimeComponentStoreError checksumMismatch(std::string component, std::string expected, std::string actual);
  static RuntimeComponentStoreError cachedComponentMissing(std::string name);
  static RuntimeComponentStoreError invalidFeed();
  static RuntimeComponentStoreError authenticationRequired();

  Case kase() const { return case_; }
  // The component name of missingComponent, artifactNotFound, checksumMismatch and
  // cachedComponentMissing; the detail of downloadFailed.
  const std::string& text() const { return text_; }
  int status() const { return status_; }
  const std::string& expected() const { return expected_; }
  const std::string& actual() const { return actual_; }

  // The user-facing sentence, looked up when asked (errorDescription).
  std::string description() const override;
  std::string errorDescription() const { return description(); }

  bool operator==(const RuntimeComponentStoreError& other) const {
    return case_ == other.case_ && text_ == other.text_ && status_ == other.status_ && expected_ == other.expected_ &&
           actual_ == other.actual_;
  }

 private:
  RuntimeComponentStoreError(Case c, std::string text, int status = 0, std::string expected = {},
                             std::string actual = {});
  Case case_;
  std::string text_;
  int status_;
  std::string expected_;
  std::string actual_;
};

}  // namespace kelmar::components
