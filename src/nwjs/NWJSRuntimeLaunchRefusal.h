#pragma once
// Why an NW.js launch is not taken over: a bare failure with a fixed reason code, or a
// refusal that adds a finer detail code. The same codes become the wrapper's answer and
// the failure log's entries.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

inline constexpr std::string_view kFailureDomain = "NWJSRuntimeLaunchPreparation.Failure";

class Failure : public Error {
 public:
  enum class Case { account, authorization, gameFiles, command, eligibility, protection, component, previousFailure, passthrough };

  static Failure account() { return Failure(Case::account); }
  static Failure authorization() { return Failure(Case::authorization); }
  static Failure gameFiles() { return Failure(Case::gameFiles); }
  static Failure command() { return Failure(Case::command); }
  static Failure eligibility() { return Failure(Case::eligibility); }
  static Failure protection() { return Failure(Case::protection); }
  static Failure component() { return Failure(Case::component); }
  static Failure previousFailure() { return Failure(Case::previousFailure); }
  static Failure passthrough() { return Failure(Case::passthrough); }

  explicit Failure(Case c);
  // The case for one of the nine codes.
  static std::optional<Failure> fromRawValue(std::string_view raw);

  Case kase() const { return case_; }
  // "steam_account_changed", "authorization_changed", "game_files_unavailable",
  // "unexpected_game_command", "runtime_not_applicable", "protection_unverified",
  // "component_unverified", "previous_trial_failed", "automatic_not_applicable"
  std::string_view rawValue() const;
  bool operator==(const Failure& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

std::string_view rawValue(Failure::Case c);

// A failure (component or passthrough) with a detail code.
class Refusal : public Error {
 public:
  Refusal(Failure failure, std::string detail);
  const Failure& failure() const { return failure_; }
  const std::string& detail() const { return detail_; }
  bool operator==(const Refusal& other) const { return failure_ == other.failure_ && detail_ == other.detail_; }

 private:
  Failure failure_;
  std::string detail_;
};

// Failure::passthrough, bare or in a Refusal.
bool isPassthrough(const std::exception_ptr& error);
// The detail of a pass-through Refusal; nothing for any other error, a bare
// Failure::passthrough included.
std::optional<std::string> passthroughDetail(const std::exception_ptr& error);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
