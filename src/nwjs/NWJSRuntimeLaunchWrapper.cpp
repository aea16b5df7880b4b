#include "nwjs/NWJSRuntimeLaunchWrapper.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "launch/InputSourceLaunchWrapper.h"
#include "launch/InputSourceRecipeLaunchOptions.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

namespace {

using Failure = launch::InputSourceLaunchWrapper::Failure;

// The switches the managed runtime's own command line carries; a user's copy would
// override the profile, log or app the launch is checked against.
constexpr const char* kManagedSwitchPattern =
    R"((?:^|[\s"])(?:--(?:nwapp|user-data-dir|log-file|type|in-process-gpu|disable-features|enable-features|kelmar-[^\s=]*))(?:=|[\s"]|$))";

bool namesManagedSwitch(const std::string& options) {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kManagedSwitchPattern), UREGEX_CASE_INSENSITIVE, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  if (!pattern) return true;  // refuse rather than pass options unchecked
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(options);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return true;
  const bool found = matcher->find(status);
  return U_FAILURE(status) || found;
}

}  // namespace

std::string launchOptions(std::uint64_t appID, std::uint64_t accountID, const std::optional<std::string>& arguments) {
  if (accountID == 0 || accountID > 4294967295ULL) throw Failure::invalidArguments();
  if (!launch::InputSourceRecipeLaunchOptions::accepts(arguments)) throw Failure::invalidArguments();
  if (arguments && namesManagedSwitch(*arguments)) throw Failure::invalidArguments();
  std::string line = launch::InputSourceLaunchWrapper::launchOptions(appID, arguments);
  const std::string plain = " --appid " + std::to_string(appID) + " -- ";
  const auto at = line.find(plain);
  if (at == std::string::npos) throw Failure::invalidArguments();
  line.replace(at, plain.size(),
               " --runtime nwjs --appid " + std::to_string(appID) + " --account " + std::to_string(accountID) + " -- ");
  return line;
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
