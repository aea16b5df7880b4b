// The diagnostics redactor over any text of at most 512 KiB (the upload's file limit):
// both entry points return, counts are positive, the text rules write UTF-8, the JSON
// entry point writes either JSON or its fixed error document, and a pass over either
// entry point's own output changes nothing and counts nothing (the upload redacts every
// package file a second time).
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsRedactor.h"

using kelmar::diagnostics::DiagnosticsRedactionResult;
using kelmar::diagnostics::DiagnosticsRedactor;

namespace {

void checkCounts(const DiagnosticsRedactionResult& result) {
  for (const auto& [rule, count] : result.summary.replacements) KELMAR_FUZZ_CHECK(count >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 524288) return 0;
  const std::string_view text = kelmar::fuzz::text(data, size);
  const DiagnosticsRedactor redactor("/home/fuzz", "fuzz", "fuzz-host");

  const auto plain = redactor.redact(text);
  checkCounts(plain);
  KELMAR_FUZZ_CHECK(kelmar::Text::isValidUTF8(plain.text));
  KELMAR_FUZZ_CHECK(plain.text.find("/home/fuzz") == std::string::npos);
  const auto plainAgain = redactor.redact(plain.text);
  KELMAR_FUZZ_CHECK(plainAgain.text == plain.text);
  KELMAR_FUZZ_CHECK(plainAgain.summary.replacements.empty());

  const auto structured = redactor.redactJSON(text);
  checkCounts(structured);
  if (structured.summary.replacements.count("invalid_structured_input")) {
    KELMAR_FUZZ_CHECK(structured.text == R"({"redactionError":"invalid_structured_input"})");
  } else {
    // One document, or one compact document per line.
    bool parses = nlohmann::json::accept(structured.text);
    if (!parses) {
      parses = true;
      std::size_t start = 0;
      while (start <= structured.text.size()) {
        const auto end = std::min(structured.text.find('\n', start), structured.text.size());
        parses = parses && nlohmann::json::accept(structured.text.substr(start, end - start));
        start = end + 1;
      }
    }
    KELMAR_FUZZ_CHECK(parses);
    const auto structuredAgain = redactor.redactJSON(structured.text);
    KELMAR_FUZZ_CHECK(structuredAgain.text == structured.text);
    KELMAR_FUZZ_CHECK(structuredAgain.summary.replacements.empty());
  }
  (void)DiagnosticsRedactor::redactingSteamIDs(text);
  return 0;
}
