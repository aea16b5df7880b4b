#pragma once
// The sentences the review panel shows when a failure report could not be sent, and the
// label of one privacy-scan finding. Pure functions of their argument and the interface
// language.
#include <exception>
#include <string>

#include "diagnostics/DiagnosticsUploadRecords.h"

namespace kelmar::app::reports::UploadFailureMessages {

// The rule's label, " x" and the count ("email x2"); a rule the table does not know is
// shown by its own name.
std::string diagnosticsScanMatchLabel(const diagnostics::DiagnosticsUploadScanMatch& match);

// An upload client error in words; any other error is its own localized description.
std::string diagnosticsUploadErrorMessage(const std::exception_ptr& error);

}  // namespace kelmar::app::reports::UploadFailureMessages
