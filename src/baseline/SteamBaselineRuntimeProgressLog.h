#pragma once
// The progress lines the prepare script writes into its preparation log, read back from
// the log's bytes as they arrive.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baseline/SteamBaselineRuntimePreparationTypes.h"

namespace kelmar::baseline {

using PreparationProgressHandler = std::function<void(const SteamBaselineRuntimePreparationProgress&)>;

// The text that marks a progress line: "kelmar-progress:<current>:<total>:<message>".
inline constexpr std::string_view kProgressMarker = "kelmar-progress:";
inline constexpr const char* kDefaultProgressMessage = "Preparing Windows Steam setup";

// Turns log bytes into progress reports; keeps only an unfinished last line.
class SteamBaselineRuntimeProgressLogParser {
 public:
  explicit SteamBaselineRuntimeProgressLogParser(PreparationProgressHandler progress) : progress_(std::move(progress)) {}

  // New bytes of the log. A multi-byte character cut by the read is kept for the next
  // bytes; otherwise bytes that are not UTF-8 are ignored.
  void consume(std::string_view bytes);
  // An unfinished last line is parsed as a line.
  void flush();
  const std::string& pending() const { return pending_; }

  // Splits at LF, VT, FF, CR (CR LF once), NEL, U+2028 and U+2029; empty lines dropped.
  static std::vector<std::string> lines(std::string_view text);
  static bool endsWithLineSeparator(std::string_view text);
  static std::optional<SteamBaselineRuntimePreparationProgress> progressUpdate(std::string_view line);

 private:
  void parse(std::string_view line);
  PreparationProgressHandler progress_;
  std::string pending_;
  std::string undecoded_;  // the start of a character whose remaining bytes are not read yet
};

}  // namespace kelmar::baseline
