#include "diagnostics/DiagnosticsWordScreen.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelmar::diagnostics {

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

std::string lowered(std::string_view word) {
  std::string out;
  for (unsigned char c : word) {
    if (c >= 0x80) throw std::logic_error("a screened word is ASCII: " + std::string(word));
    out.push_back(static_cast<char>(lower(c)));
  }
  return out;
}

std::size_t pairOf(unsigned char first, unsigned char second) { return std::size_t(first) << 8 | second; }

bool has(const std::uint64_t* bits, std::size_t index) { return (bits[index / 64] >> (index % 64)) & 1U; }
void set(std::uint64_t* bits, std::size_t index) { bits[index / 64] |= std::uint64_t(1) << (index % 64); }

}  // namespace

DiagnosticsWordScreen::DiagnosticsWordScreen(std::vector<Requirement> requirements)
    : firstPairs_(65536 / 64), pairStart_(65537, 0) {
  for (const auto& requirement : requirements) {
    std::vector<std::vector<std::size_t>> groups;
    for (const auto& group : requirement) {
      if (group.empty()) throw std::logic_error("a screened group holds a word");
      std::vector<std::size_t> indices;
      for (const auto& word : group) {
        if (word.size() < 2) throw std::logic_error("a screened word has two characters at least");
        const std::string key = lowered(word);
        auto at = std::find(words_.begin(), words_.end(), key);
        if (at == words_.end()) {
          if (words_.size() == kWordLimit) throw std::logic_error("too many screened words");
          set(firstPairs_.data(), pairOf(static_cast<unsigned char>(key[0]), static_cast<unsigned char>(key[1])));
          words_.push_back(key);
          at = words_.end() - 1;
        }
        indices.push_back(static_cast<std::size_t>(at - words_.begin()));
      }
      groups.push_back(std::move(indices));
    }
    requirements_.push_back(std::move(groups));
  }
  // The words grouped by their first two bytes, each group found through pairStart_.
  std::vector<std::pair<std::size_t, std::uint32_t>> byPair;
  for (std::size_t i = 0; i < words_.size(); ++i)
    byPair.emplace_back(pairOf(static_cast<unsigned char>(words_[i][0]), static_cast<unsigned char>(words_[i][1])),
                        static_cast<std::uint32_t>(i));
  std::sort(byPair.begin(), byPair.end());
  for (const auto& [pair, index] : byPair) {
    ++pairStart_[pair + 1];
    pairWords_.push_back(index);
  }
  for (std::size_t pair = 1; pair < pairStart_.size(); ++pair) pairStart_[pair] += pairStart_[pair - 1];
}

DiagnosticsWordScreen::Line DiagnosticsWordScreen::read(std::string_view line) const {
  Line read;
  read.screen_ = this;
  if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    read.everything_ = true;
    return read;
  }
  for (std::size_t at = 0; at + 1 < line.size(); ++at) {
    const unsigned char first = lower(static_cast<unsigned char>(line[at]));
    const unsigned char second = lower(static_cast<unsigned char>(line[at + 1]));
    const std::size_t pair = pairOf(first, second);
    if (!has(firstPairs_.data(), pair)) continue;
    for (std::uint32_t slot = pairStart_[pair]; slot < pairStart_[pair + 1]; ++slot) {
      const std::size_t index = pairWords_[slot];
      const std::string& word = words_[index];
      if (word.size() > line.size() - at) continue;
      std::size_t k = 2;
      while (k < word.size() && lower(static_cast<unsigned char>(line[at + k])) == static_cast<unsigned char>(word[k])) ++k;
      if (k == word.size()) set(read.held_.data(), index);
    }
  }
  return read;
}

bool DiagnosticsWordScreen::Line::mayMeet(std::size_t index) const {
  if (everything_) return true;
  for (const auto& group : screen_->requirements_[index]) {
    if (std::none_of(group.begin(), group.end(), [&](std::size_t word) { return has(held_.data(), word); })) return false;
  }
  return true;
}

}  // namespace kelmar::diagnostics
