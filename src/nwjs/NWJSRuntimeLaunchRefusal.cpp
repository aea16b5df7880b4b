/*
 * Turns the reason for not taking over a launch into exceptions that carry a fixed text code, and
 * recognises the pass-through reason again in a caught exception. The enum value is the key
 * throughout: it indexes the code table, becomes the numeric error code and is what the
 * pass-through checks compare. A refusal wraps a failure and shares its numeric code, while its
 * message joins code and detail with a colon.
 */
#include "nwjs/NWJSRuntimeLaunchRefusal.h"

#include <array>

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

namespace {

// Indexed by the numeric value of Failure::Case, so the order must follow the enum:
// previousFailure is 7 and yields previous_trial_failed. A case appended to the enum needs its
// code here too.
constexpr std::array<std::string_view, 9> kRawValues = {
    "steam_account_changed",   "authorization_changed", "game_files_unavailable",
    "unexpected_game_command", "runtime_not_applicable", "protection_unverified",
    "component_unverified",    "previous_trial_failed", "automatic_not_applicable"};

}  // namespace

std::string_view rawValue(Failure::Case c) { return kRawValues[static_cast<std::size_t>(c)]; }

// The codes are what every reader of a refusal keeps (log, answer, diagnostics), so the
// description is the code itself.
Failure::Failure(Case c)
    : Error(kFailureDomain, static_cast<long>(c), std::string(NWJSRuntimeLaunchPreparation::rawValue(c))), case_(c) {}

std::optional<Failure> Failure::fromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kRawValues.size(); ++i) {
    if (kRawValues[i] == raw) return Failure(static_cast<Case>(i));
  }
  return std::nullopt;
}

std::string_view Failure::rawValue() const { return NWJSRuntimeLaunchPreparation::rawValue(case_); }

Refusal::Refusal(Failure failure, std::string detail)
    : Error("NWJSRuntimeLaunchPreparation.Refusal", failure.code(), std::string(failure.rawValue()) + ": " + detail),
      failure_(std::move(failure)),
      detail_(std::move(detail)) {}

bool isPassthrough(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // An exception_ptr can only be inspected by rethrowing it; the catch-all keeps unrelated
    // errors from escaping.
    std::rethrow_exception(error);
  } catch (const Refusal& refusal) {
    return refusal.failure().kase() == Failure::Case::passthrough;
  } catch (const Failure& failure) {
    return failure.kase() == Failure::Case::passthrough;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> passthroughDetail(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const Refusal& refusal) {
    if (refusal.failure().kase() == Failure::Case::passthrough) return refusal.detail();
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
