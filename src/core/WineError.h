#pragma once
// The error type of the Wine layer.
#include <cstdint>
#include <exception>
#include <string>

#include "base/Error.h"

namespace kelmar::core {

class WineError : public Error {
 public:
  enum class Case {
    bottleNotFound,
    prefixUpdateFailed,
    processFailedToStart,
    registryExportFailed,
    serverStopFailed,
    rosettaMissing,
    timedOut,
  };

  static WineError bottleNotFound(std::string bottleIdentifier);
  static WineError prefixUpdateFailed(int32_t status);
  static WineError processFailedToStart(std::string message);
  static WineError registryExportFailed(std::string keyPath, int32_t status);
  static WineError serverStopFailed(int32_t status);
  static WineError rosettaMissing();
  // A run outlived its time limit and was ended. `step` is a technical label kept for
  // logs ("wine reg import", ...); status() holds the limit in whole seconds.
  static WineError timedOut(std::string step, double seconds);

  // The one mapping from a child that could not be started to a WineError.
  static WineError launchFailure(const std::exception_ptr& error);

  Case kase() const { return case_; }
  const std::string& text() const { return text_; }  // identifier, message, key path or step
  int32_t status() const { return status_; }

  std::string description() const override;
  bool operator==(const WineError& other) const {
    return case_ == other.case_ && text_ == other.text_ && status_ == other.status_;
  }

 private:
  WineError(Case c, std::string text, int32_t status);
  Case case_;
  std::string text_;
  int32_t status_;
};

}  // namespace kelmar::core
