/*
 * Turns a failed report upload into one sentence for the user. diagnosticsUploadErrorMessage
 * rethrows the stored exception to learn its type: an upload client error gets its text from
 * clientErrorMessage, while the rest fall through to localizedDescription. When the local privacy
 * check blocked the upload, its matches go through joinedLabels and diagnosticsScanMatchLabel to
 * ruleLabel, so the user reads kinds of data rather than internal rule names. No state is kept
 * apart from the constant label table.
 */
#include "app/reports/UploadFailureMessages.h"

#include <map>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::reports::UploadFailureMessages {

using diagnostics::DiagnosticsUploadClientError;
using diagnostics::DiagnosticsUploadScanMatch;

namespace {

constexpr const char* kMissingReport =
    "The local support report is missing. Delete this report and create a new one after the next issue.";

std::string ruleLabel(const std::string& rule) {
  // Built on first use and never deleted, so the references stay valid even while other statics
  // are destroyed at exit. Several rules share one label on purpose of wording: users_path,
  // windows_user_path and home_path all read "local path".
  static const auto& labels = *new std::map<std::string_view, const char*>{
      {"uuid", "identifier"},
      {"users_path", "local path"},
      {"windows_user_path", "local path"},
      {"email", "email"},
      {"ip_address", "IP address"},
      {"authorization_bearer", "credential-like value"},
      {"credential_value", "credential-like value"},
      {"steam_account_hint", "Steam account hint"},
      {"machine_identifier", "machine identifier"},
      {"home_path", "local path"},
      {"username", "login name"},
      {"host_name", "computer name"},
      {"jwt", "sign-in token"},
      {"access_token", "access token"},
      {"private_key", "private key"},
      {"url_userinfo", "sign-in details in a link"},
      {"steam_login", "Steam sign-in"},
      {"secret_shape", "secret-like value"},
      {"mac_address", "network card address"},
      {"url", "web address"},
      {"structured_json_invalid", "unreadable file"},
  };
  // A rule of a newer scanner or of the service is named in words too, never by its
  // name.
  const auto found = labels.find(rule);
  return L10n::tr(found == labels.end() ? "private data" : found->second);
}

// Keeps the order of the matches and does not merge equal labels: users_path with 1 hit and
// home_path with 3 give "local path x1, local path x3". An empty list gives an empty string, which
// is why the caller picks a sentence without a list in that case.
std::string joinedLabels(const std::vector<DiagnosticsUploadScanMatch>& matches) {
  std::string joined;
  for (const auto& match : matches) {
    if (!joined.empty()) joined += ", ";
    joined += diagnosticsScanMatchLabel(match);
  }
  return joined;
}

std::string clientErrorMessage(const DiagnosticsUploadClientError& error) {
  using Case = DiagnosticsUploadClientError::Case;
  switch (error.kase()) {
    case Case::httpStatus:
      // A message carried by the error wins and is shown as it stands, without translation. Only
      // without one does the status code appear, for example "HTTP 503."
      if (error.message()) return *error.message();
      return L10n::format("Could not send support report. HTTP %@.", {std::to_string(error.statusCode())});
    case Case::localSafetyScanFailed:
      if (error.matches().empty())
        return L10n::tr(
            "Kelmar blocked this upload because the local privacy check found private identifiers that were not "
            "removed.");
      return L10n::format(
          "Kelmar blocked this upload because the local privacy check found private identifiers that were not "
          "removed: %@.",
          {joinedLabels(error.matches())});
    case Case::fileTooLarge:
      return L10n::format("%@ is too large to send.", {error.relativePath()});
    case Case::tooManyFiles:
      return L10n::format("This support report has too many files to send (%@).", {std::to_string(error.count())});
    case Case::invalidResponse:
      return L10n::tr("Kelmar could not read the support report response.");
    case Case::missingPackage:
    case Case::missingUploadIdempotencyKey:
      return L10n::tr(kMissingReport);
    case Case::noUploadableFiles:
      return L10n::tr("This support report has no redacted diagnostic files.");
    case Case::protectedStartupBlocker:
      return L10n::tr("Diagnostic reports aren't sent for games with anti-cheat.");
  }
  // Reached only by a case that the switch does not list; the error's own description then stands
  // in.
  return error.description();
}

}  // namespace

std::string diagnosticsScanMatchLabel(const DiagnosticsUploadScanMatch& match) {
  return ruleLabel(match.rule) + " x" + std::to_string(match.count);
}

std::string diagnosticsUploadErrorMessage(const std::exception_ptr& error) {
  try {
    // A null pointer must not be rethrown, so it skips this step and reaches localizedDescription
    // as null.
    if (error) std::rethrow_exception(error);
  } catch (const DiagnosticsUploadClientError& clientError) {
    return clientErrorMessage(clientError);
  } catch (...) {
  }
  return localizedDescription(error);
}

}  // namespace kelmar::app::reports::UploadFailureMessages
