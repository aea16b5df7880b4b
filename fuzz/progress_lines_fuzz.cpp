// The prepare script's progress lines: the input after its first byte is the log; the
// first byte picks where the log is cut into two reads. For a log that is UTF-8 the
// reports must not depend on the cut (a character split by a read waits for the rest)
// and must be those of the log's lines parsed one by one; every line is non-empty and
// holds no separator, and every report has a trimmed, non-empty message.
#include <vector>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntimeProgressLog.h"

using kelmar::baseline::SteamBaselineRuntimePreparationProgress;
using Parser = kelmar::baseline::SteamBaselineRuntimeProgressLogParser;

namespace {

std::vector<SteamBaselineRuntimePreparationProgress> reports(std::string_view log, size_t cut) {
  std::vector<SteamBaselineRuntimePreparationProgress> out;
  Parser parser([&](const SteamBaselineRuntimePreparationProgress& p) { out.push_back(p); });
  parser.consume(log.substr(0, cut));
  parser.consume(log.substr(cut));
  parser.flush();
  return out;
}

bool holdsSeparator(std::string_view line) {
  for (std::string_view s : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (line.find(s) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view log = kelmar::fuzz::text(data + 1, size - 1);
  const size_t cut = log.empty() ? 0 : data[0] % (log.size() + 1);

  const auto split = reports(log, cut);
  for (const auto& report : split) {
    KELMAR_FUZZ_CHECK(!report.message.empty());
    const char first = report.message.front(), last = report.message.back();
    KELMAR_FUZZ_CHECK(first != ' ' && first != '\t' && last != ' ' && last != '\t');
  }
  if (!kelmar::Text::isValidUTF8(log)) return 0;

  std::vector<SteamBaselineRuntimePreparationProgress> lineByLine;
  for (const std::string& line : Parser::lines(log)) {
    KELMAR_FUZZ_CHECK(!line.empty());
    KELMAR_FUZZ_CHECK(!holdsSeparator(line));
    if (auto update = Parser::progressUpdate(line)) lineByLine.push_back(*update);
  }
  const auto whole = reports(log, log.size());
  KELMAR_FUZZ_CHECK(whole == lineByLine);
  KELMAR_FUZZ_CHECK(split == lineByLine);
  return 0;
}
