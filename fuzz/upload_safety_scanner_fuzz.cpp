// The upload safety scanner over any package text of at most 512 KiB: the input is
// scanned as metadata (its first line), a log and a JSON file (the rest), and as the
// package's redaction summary. It never throws, reports each rule at most once in its
// fixed order, every count is positive, and what its second pass takes out is gone: a
// second run of it takes nothing and changes nothing, and what it writes stays within
// its bound.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"

namespace Scanner = kelmar::diagnostics::DiagnosticsUploadSafetyScanner;
using kelmar::diagnostics::DiagnosticsUploadFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 524288) return 0;
  const std::string text(kelmar::fuzz::text(data, size));
  const auto cut = std::min(text.find('\n'), text.size());
  const std::map<std::string, std::string> metadata = {{"gameTitle", text.substr(0, cut)}};
  const std::string rest = cut < text.size() ? text.substr(cut + 1) : std::string();
  const std::vector<DiagnosticsUploadFile> files = {
      {"logs/games/a.redacted.log", rest, "text/x-log"},
      {"logs/games/a.redacted.json", rest, "application/json"},
      {"redaction.json", rest, "application/json"},
  };
  const auto& order = Scanner::ruleOrder();
  const Scanner::KnownFacts facts{"fuzz", "/home/fuzz", "fuzz-host"};
  std::size_t last = 0;
  std::set<std::string> seen;
  for (const auto& match : Scanner::scan(metadata, files, facts)) {
    KELMAR_FUZZ_CHECK(match.count >= 1);
    KELMAR_FUZZ_CHECK(seen.insert(match.rule).second);
    const auto at = std::find(order.begin(), order.end(), match.rule);
    KELMAR_FUZZ_CHECK(at != order.end());
    const auto index = static_cast<std::size_t>(at - order.begin()) + 1;
    KELMAR_FUZZ_CHECK(index > last);
    last = index;
  }
  // The second pass's own redaction leaves nothing its checks of shape would find: a
  // pass over its own output is the identity, and every file it writes is within the
  // upload's bound.
  auto takenMetadata = metadata;
  auto takenFiles = files;
  for (const auto& [rule, count] : Scanner::redactShapes(takenMetadata, takenFiles, facts)) KELMAR_FUZZ_CHECK(count >= 1);
  for (const auto& file : takenFiles) KELMAR_FUZZ_CHECK(file.content.size() <= 524288 || file.path == "redaction.json");
  auto again = takenFiles;
  auto againMetadata = takenMetadata;
  KELMAR_FUZZ_CHECK(Scanner::redactShapes(againMetadata, again, facts).empty());
  KELMAR_FUZZ_CHECK(againMetadata == takenMetadata);
  for (std::size_t i = 0; i < again.size(); ++i) KELMAR_FUZZ_CHECK(again[i].content == takenFiles[i].content);
  // One file as the package builder writes it, held to its bound, and written alike again.
  std::string one = rest;
  Scanner::redactShapes(one, false, facts, 262144);
  KELMAR_FUZZ_CHECK(one.size() <= 262144);
  std::string oneAgain = one;
  KELMAR_FUZZ_CHECK(Scanner::redactShapes(oneAgain, false, facts, 262144).empty());
  KELMAR_FUZZ_CHECK(oneAgain == one);
  return 0;
}
