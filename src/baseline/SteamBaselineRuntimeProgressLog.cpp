/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines of text and reports those that
 * carry the progress marker. Two buffers bridge the reads: undecoded_ holds up to three bytes of a
 * split character, pending_ the text after the last separator. consume() joins both with the new
 * bytes, splits them and passes complete lines to parse(). When the input has ended, flush() has
 * to be called, or a last line without a separator is not reported.
 */
#include "baseline/SteamBaselineRuntimeProgressLog.h"

#include <charconv>

#include "base/Text.h"

namespace kelmar::baseline {
namespace {

// Length of the line separator starting at `i`, 0 when there is none.
size_t separatorLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third == 0xA8 || third == 0xA9) return 3;
  }
  return 0;
}

// How many bytes at the end of `bytes` begin a UTF-8 character that is not complete.
size_t incompleteTail(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = 0;
    if ((c & 0xE0) == 0xC0) need = 2;
    else if ((c & 0xF0) == 0xE0) need = 3;
    else if ((c & 0xF8) == 0xF0) need = 4;
    // A log cut after E2 80 finds the lead byte at back 2 with need 3, so two bytes are held; with
    // A8 also there, back is 3 and nothing is held.
    return (need > back) ? back : 0;
  }
  return 0;
}

std::string_view trimHorizontal(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> decimal(std::string_view text) {
  text = trimHorizontal(text);
  // from_chars accepts a minus sign but no plus, so one plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12x" and a value beyond 64 bits both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool SteamBaselineRuntimeProgressLogParser::endsWithLineSeparator(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    const size_t start = text.size() - len;
    // A match counts only when it reaches exactly to the end of the text.
    const size_t found = separatorLength(text, start);
    if (found == len) return true;
  }
  return false;
}

std::vector<std::string> SteamBaselineRuntimeProgressLogParser::lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (const size_t len = separatorLength(text, i)) {
      if (i > start) out.emplace_back(text.substr(start, i - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

std::optional<SteamBaselineRuntimePreparationProgress> SteamBaselineRuntimeProgressLogParser::progressUpdate(
    std::string_view line) {
  const size_t marker = line.find(kProgressMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(marker + kProgressMarker.size());
  const size_t first = rest.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two colons after the marker divide fields, so the message may hold more:
  // "2:5:Copy: fonts" gives 2, 5 and "Copy: fonts".
  const size_t second = rest.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto current = decimal(rest.substr(0, first));
  auto total = decimal(rest.substr(first + 1, second - first - 1));
  if (!current || !total) return std::nullopt;
  std::string message(trimHorizontal(rest.substr(second + 1)));
  if (message.empty()) message = kDefaultProgressMessage;
  return SteamBaselineRuntimePreparationProgress{*current, *total, std::move(message)};
}

void SteamBaselineRuntimeProgressLogParser::parse(std::string_view line) {
  if (auto update = progressUpdate(line); update && progress_) progress_(*update);
}

void SteamBaselineRuntimeProgressLogParser::consume(std::string_view bytes) {
  std::string data = undecoded_;
  data.append(bytes);
  undecoded_.clear();
  const size_t tail = incompleteTail(data);
  undecoded_ = data.substr(data.size() - tail);
  data.resize(data.size() - tail);
  // One invalid byte drops the whole joined piece, while pending_ keeps its earlier text.
  if (data.empty() || !Text::isValidUTF8(data)) return;
  pending_ += data;
  // A CR at the end closes its line at once. If its LF comes with the next read, it only makes an
  // empty line, which lines() drops.
  const bool complete = endsWithLineSeparator(pending_);
  std::vector<std::string> found = lines(pending_);
  pending_.clear();
  if (!complete && !found.empty()) {
    pending_ = std::move(found.back());
    found.pop_back();
  }
  for (const std::string& line : found) parse(line);
}

void SteamBaselineRuntimeProgressLogParser::flush() {
  if (pending_.empty()) return;
  const std::string line = std::move(pending_);
  // A moved-from string has no specified content, so it is emptied explicitly.
  pending_.clear();
  parse(line);
}

}  // namespace kelmar::baseline
