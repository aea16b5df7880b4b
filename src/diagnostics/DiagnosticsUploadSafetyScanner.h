#pragma once
// The last local check before a report leaves the machine: looks, in the metadata and
// the re-redacted package files, for what the redactor should have removed, and
// reports per rule how many places it found. Reads only; an empty result lets the
// upload go on.
#include <map>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsUploadRecords.h"

namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner {

// Findings in a fixed rule order, each rule at most once with its summed count. With a
// login name, each time it stands in the source name part of a file's path counts under
// "username" (the redactor takes it out of every text, and the paths must agree).
// Never throws.
std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files,
                                             const std::string& username = {});

}  // namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner
