// The review panel's sentences for a failed send and the privacy-scan labels.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/reports/UploadFailureMessages.h"
#include "base/Error.h"

namespace kelmar::app::reports {
namespace {

using diagnostics::DiagnosticsUploadClientError;
using diagnostics::DiagnosticsUploadScanMatch;
using namespace UploadFailureMessages;

// A label is the rule's wording, then x and the count: email found twice reads "email x2". Several
// rules may share one wording, as the three path rules do with "local path", so a label can't be
// turned back into its rule.
TEST(UploadFailureMessagesTest, ScanMatchLabelsNameEachRuleAndTheCount) {
  const struct {
    const char* rule;
    int count;
    const char* label;
  } cases[] = {
      {"uuid", 1, "identifier x1"},
      {"users_path", 2, "local path x2"},
      {"windows_user_path", 3, "local path x3"},
      {"email", 2, "email x2"},
      {"ip_address", 4, "IP address x4"},
      {"authorization_bearer", 1, "credential-like value x1"},
      {"credential_value", 5, "credential-like value x5"},
      {"steam_account_hint", 1, "Steam account hint x1"},
      {"machine_identifier", 7, "machine identifier x7"},
      {"jwt", 2, "sign-in token x2"},
      {"username", 1, "login name x1"},
      {"host_name", 1, "computer name x1"},
      {"home_path", 1, "local path x1"},
      {"secret_shape", 3, "secret-like value x3"},
      {"private_key", 1, "private key x1"},
      {"access_token", 1, "access token x1"},
      {"url_userinfo", 1, "sign-in details in a link x1"},
      {"steam_login", 1, "Steam sign-in x1"},
      {"mac_address", 1, "network card address x1"},
      {"url", 1, "web address x1"},
      {"structured_json_invalid", 1, "unreadable file x1"},
      // A rule without words of its own (a newer scanner's, the service's) is named in
      // words too, never by its name; the comparison is exact and case-sensitive.
      {"custom_rule", 1, "private data x1"},
      {"Email", 1, "private data x1"},
      {"uuid ", 1, "private data x1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnosticsScanMatchLabel({c.rule, c.count}), c.label) << c.rule;
  }
}

TEST(UploadFailureMessagesTest, ClientErrorsBecomeTheirSentences) {
  // Shared by two errors, a missing package and a missing idempotency key: in both cases the
  // advice is to delete the report and create a new one.
  const std::string missing =
      "The local support report is missing. Delete this report and create a new one after the next issue.";
  // The pairs to watch are those where one error has two forms. A 503 without a message gets the
  // general sentence with its code, while the service's text with a 413 is shown as it is. Scan
  // matches follow a colon and are joined by commas; with no matches the sentence ends without the
  // colon.
  const struct {
    DiagnosticsUploadClientError error;
    std::string message;
  } cases[] = {
      {DiagnosticsUploadClientError::httpStatus(503, std::nullopt), "Could not send support report. HTTP 503."},
      {DiagnosticsUploadClientError::httpStatus(413, "Report too large for today"), "Report too large for today"},
      {DiagnosticsUploadClientError::localSafetyScanFailed({{"email", 3}, {"odd_rule", 1}}),
       "Kelmar blocked this upload because the local privacy check found private identifiers that were not removed: "
       "email x3, private data x1."},
      {DiagnosticsUploadClientError::localSafetyScanFailed({}),
       "Kelmar blocked this upload because the local privacy check found private identifiers that were not "
       "removed."},
      {DiagnosticsUploadClientError::fileTooLarge("logs/steam/console.redacted.log"),
       "logs/steam/console.redacted.log is too large to send."},
      {DiagnosticsUploadClientError::tooManyFiles(65), "This support report has too many files to send (65)."},
      {DiagnosticsUploadClientError::invalidResponse(), "Kelmar could not read the support report response."},
      {DiagnosticsUploadClientError::missingPackage(), missing},
      {DiagnosticsUploadClientError::missingUploadIdempotencyKey(), missing},
      {DiagnosticsUploadClientError::noUploadableFiles(), "This support report has no redacted diagnostic files."},
      {DiagnosticsUploadClientError::protectedStartupBlocker(),
       "Diagnostic reports aren't sent for games with anti-cheat."},
  };
  for (const auto& c : cases) {
    // The error travels as an exception pointer, so the function has to recover its type before it
    // can choose a sentence. The description only labels a failing case.
    EXPECT_EQ(diagnosticsUploadErrorMessage(std::make_exception_ptr(c.error)), c.message) << c.error.description();
  }
}

// An error that isn't the upload client's own gets no sentence from this table and passes through
// with its general description.
TEST(UploadFailureMessagesTest, OtherErrorsKeepThePlatformsDescription) {
  const std::exception_ptr errors[] = {
      std::make_exception_ptr(PosixError(ECONNRESET, "Send support report")),
      std::make_exception_ptr(std::runtime_error("The network connection was lost.")),
  };
  for (const auto& error : errors) {
    EXPECT_EQ(diagnosticsUploadErrorMessage(error), localizedDescription(error));
  }
  // The loop compares two calls that could both change together, so one text is also fixed
  // literally. The connection error's text is left out, as its wording comes from the system.
  EXPECT_EQ(diagnosticsUploadErrorMessage(errors[1]), "The network connection was lost.");
}

}  // namespace
}  // namespace kelmar::app::reports
