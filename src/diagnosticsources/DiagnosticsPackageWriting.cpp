/*
 * Supplies the small steps a package build is put together from: writing text and JSON, forming
 * time stamps and file names, and copying JSON documents through a redactor. The copy helpers take
 * the redaction and the write as functions, so they work with whatever the caller passes, while
 * writeJSON and writeText go straight to AtomicFile. An unreadable source counts as absent; a
 * failed write is an error that reaches the caller.
 */
#include "diagnosticsources/DiagnosticsPackageWriting.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>
#include <exception>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

// The text is complete before the write starts, so an encoder error leaves the target file
// untouched.
void writeJSON(const nlohmann::json& value, const std::filesystem::path& url) {
  writeText(Json::write(value, {Json::Style::pretty, false}), url);
}

void writeText(std::string_view text, const std::filesystem::path& url) { AtomicFile::write(url, text); }

std::string compactTimestamp(diagnostics::DiagnosticsDate date) {
  // Floored first because to_time_t may round or truncate a fraction, as the library chooses;
  // flooring keeps the stamp in the second that has begun.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, length);
}

nlohmann::json packageDate(diagnostics::DiagnosticsDate date) { return Json::encodeDateISO(date); }

void setOptionalDate(nlohmann::json& object, const char* key, const std::optional<diagnostics::DiagnosticsDate>& date) {
  if (date) object[key] = packageDate(*date);
}

namespace {

bool isAllowed(UChar32 scalar) {
  if (scalar == '-' || scalar == '_' || scalar == '.') return true;
  // Works on general categories, so N also admits number characters that aren't decimal digits,
  // such as Roman numeral signs and fractions.
  const std::int32_t category = U_MASK(u_charType(scalar));
  return (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string trimmedHyphens(std::string text) {
  const std::size_t first = text.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('-');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string safeFileName(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(name.size());
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 scalar = 0;
    // Moves offset past what it read even when the bytes are ill-formed; scalar is then negative
    // and the sequence becomes a hyphen, so the loop ends on any input.
    U8_NEXT(name.data(), offset, length, scalar);
    if (scalar >= 0 && isAllowed(scalar)) {
      replaced.append(name.substr(start, offset - start));
    } else {
      replaced.push_back('-');
    }
  }
  // A hyphen is dropped when the last kept byte is one. "Steam (beta) / log" becomes
  // "Steam--beta----log" above and "Steam-beta-log" here. Going bytewise is enough, since no
  // multi-byte UTF-8 sequence contains the hyphen's byte.
  std::string collapsed;
  collapsed.reserve(replaced.size());
  for (const char byte : replaced)
    if (byte != '-' || collapsed.empty() || collapsed.back() != '-') collapsed.push_back(byte);
  std::string safe = trimmedHyphens(std::move(collapsed));
  if (safe.size() <= kSafeFileNameByteLimit) return safe;
  // The name is longer than the limit here, so safe[cut] exists. If a two-byte letter fills bytes
  // 199 and 200, byte 200 is a continuation, cut steps back to 199 and the whole letter goes.
  std::size_t cut = kSafeFileNameByteLimit;
  // Back to the first byte of a scalar: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  return trimmedHyphens(safe.substr(0, cut));
}

std::optional<std::string> readUTF8Text(const std::filesystem::path& url) {
  try {
    std::string text = AtomicFile::read(url);
    if (Text::isValidUTF8(text)) return text;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<diagnostics::DiagnosticsRedactionSummary> copyRedactedJSON(const std::filesystem::path& from, const std::filesystem::path& to,
                                                            const TextRedaction& redact, const FileWrite& write) {
  const auto text = readUTF8Text(from);
  if (!text) return std::nullopt;
  const diagnostics::DiagnosticsRedactionResult redacted = redact(*text, true);
  // Outside any catch, so a write error isn't mistaken for a missing source.
  write(to, redacted.text);
  return redacted.summary;
}

std::optional<diagnostics::DiagnosticsRedactionSummary> copyRebuildRecord(const std::optional<std::filesystem::path>& from,
                                                             const std::filesystem::path& packageURL,
                                                             const TextRedaction& redact, const FileWrite& write) {
  if (!from) return std::nullopt;
  return copyRedactedJSON(*from, packageURL / "environment-rebuild.json", redact, write);
}

// Counts for rules missing from the source map stay as they are; a new rule starts from zero.
void merge(const std::map<std::string, std::int64_t>& counts, std::map<std::string, std::int64_t>& into) {
  for (const auto& [rule, count] : counts) into[rule] += count;
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
