#pragma once
// The last local check before a report leaves the machine: looks, in the metadata and
// the re-redacted package files, for what the redactor should have removed, and
// reports per rule how many places it found; an empty result lets the upload go on. Its
// checks of shape need no list of forms, and what they find is taken out first
// (redactShapes), so that a form nobody listed is never sent.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/DiagnosticsUploadRecords.h"

namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner {

// What this machine knows of its user, looked for in any case and in every decoded view
// of a text. Each may be empty.
struct KnownFacts {
  std::string username;
  std::string homeDirectory;
  std::string hostName;
};

// The names findings are reported under, in their fixed order.
const std::vector<std::string_view>& ruleOrder();

// Findings in a fixed rule order, each rule at most once with its summed count. Beside
// the redactor's table, it judges by shape: a value under any credential-like key that
// is no placeholder, a long base64url, base64 or hexadecimal run with a secret's variety
// outside what is public ("secret_shape": a digest or build identifier a key names by
// its words, a module's digest after its file name, a git commit, a program database's
// signature, an Unreal crash id), a web token split by blanks ("jwt"), and the login name, home folder
// or host name in any case or encoding. With a login name, each time it stands in the
// source name part of a file's path counts under "username" too (the redactor takes it
// out of every text, and the paths must agree). Never throws.
std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files, const KnownFacts& facts);
std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files,
                                             const std::string& username = {});

// The checks of shape as a redaction: every place they find (a secret-shaped run, a web
// token split by blanks, a known fact in any case or encoding) is replaced in the
// metadata and the files by its placeholder ("<redacted-token>", "<user>", "$HOME",
// "<host>"); a JSON file is walked and written again (one that does not parse is judged
// as text). Each file is then held to the upload's bound, as whatever writes a file last
// bounds it. A pass over its own output changes nothing. Returns the places replaced,
// per rule. Never throws.
std::map<std::string, std::int64_t> redactShapes(std::map<std::string, std::string>& metadata,
                                                 std::vector<DiagnosticsUploadFile>& files, const KnownFacts& facts);
// The same over one file's text as the package builder writes it, held to `maxBytes`
// (JSON compact when it would not fit, else a note; text cut at a line start).
std::map<std::string, std::int64_t> redactShapes(std::string& content, bool json, const KnownFacts& facts,
                                                 std::uint64_t maxBytes);

}  // namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner
