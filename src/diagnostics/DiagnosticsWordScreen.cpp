#include "diagnostics/DiagnosticsWordScreen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kelmar::diagnostics {

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// lower() of every byte, looked up where a line is read byte by byte.
constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c)
    table[c] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : static_cast<unsigned char>(c);
  return table;
}();

std::string lowered(std::string_view word) {
  std::string out;
  for (unsigned char c : word) {
    if (c >= 0x80) throw std::logic_error("a screened word is ASCII: " + std::string(word));
    out.push_back(static_cast<char>(lower(c)));
  }
  return out;
}

std::size_t pairOf(unsigned char first, unsigned char second) { return std::size_t(first) << 8 | second; }
// Three (lowered) bytes in one value, the first lowest, as a little-endian load of a
// line's bytes holds them; and a 16-bit hash of it: most places of a line start no
// word's first three bytes, and one look at a byte of the table tells (a byte, not a
// bit: no shift finds it).
std::uint32_t tripleOf(unsigned char a, unsigned char b, unsigned char c) {
  return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16;
}
std::size_t tripleHash(std::uint32_t triple) { return (triple * 2654435761u) >> 16; }

// kLower of eight bytes at once: a byte from 'A' to 'Z' gains 0x20, every other byte
// (one outside ASCII too) stays.
std::uint64_t loweredBytes(std::uint64_t bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
  const std::uint64_t low = bytes & ~high;             // at most 0x7F a byte: no carry below
  const std::uint64_t fromA = low + ones * (0x80 - 'A');  // top bit: at least 'A'
  const std::uint64_t pastZ = low + ones * (0x80 - 'Z' - 1);  // top bit: past 'Z'
  return bytes | ((fromA & ~pastZ & ~bytes & high) >> 2);
}

void set(std::uint64_t* bits, std::size_t index) { bits[index / 64] |= std::uint64_t(1) << (index % 64); }

}  // namespace

DiagnosticsWordScreen::DiagnosticsWordScreen(std::vector<Requirement> requirements)
    : firstTriples_(65536, 0), pairStart_(65537, 0) {
  requirementGroups_.push_back(0);
  groupParts_.push_back(0);
  for (const auto& requirement : requirements) {
    for (const auto& group : requirement) {
      if (group.empty()) throw std::logic_error("a screened group holds a word");
      std::array<std::uint64_t, kWordLimit / 64> bits{};
      for (const auto& word : group) {
        if (word.size() < 3) throw std::logic_error("a screened word has three characters at least");
        const std::string key = lowered(word);
        auto at = std::find(words_.begin(), words_.end(), key);
        if (at == words_.end()) {
          if (words_.size() == kWordLimit) throw std::logic_error("too many screened words");
          firstTriples_[tripleHash(tripleOf(static_cast<unsigned char>(key[0]), static_cast<unsigned char>(key[1]),
                                            static_cast<unsigned char>(key[2])))] = 1;
          words_.push_back(key);
          at = words_.end() - 1;
        }
        const auto index = static_cast<std::size_t>(at - words_.begin());
        set(bits.data(), index);
        if (wordRequirements_.size() <= index) wordRequirements_.resize(index + 1, 0);
        const std::size_t requirementIndex = requirementGroups_.size() - 1;
        if (requirementIndex < 64) wordRequirements_[index] |= std::uint64_t(1) << requirementIndex;
      }
      for (std::size_t slot = 0; slot < bits.size(); ++slot) {
        if (bits[slot]) parts_.push_back({static_cast<std::uint32_t>(slot), bits[slot]});
      }
      groupParts_.push_back(static_cast<std::uint32_t>(parts_.size()));
    }
    const std::size_t requirementIndex = requirementGroups_.size() - 1;
    if (requirement.empty() && requirementIndex < 64) groupless_ |= std::uint64_t(1) << requirementIndex;
    requirementGroups_.push_back(static_cast<std::uint32_t>(groupParts_.size() - 1));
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
  read.touched_ = groupless_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  // Every byte or-ed, a loop of its own that the compiler widens: a byte outside ASCII
  // sets the top bit.
  unsigned char seen = 0;
  for (std::size_t at = 0; at < size; ++at) seen |= bytes[at];
  // Each place's first three lowered bytes, hashed: a byte the place's word would have
  // set, clear at nearly every place. Eight bytes are loaded and lowered at once and give
  // the triples of six places, none depending on the last.
  const unsigned char* const triples = firstTriples_.data();
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= size; at += 6) {
      std::uint64_t block;
      std::memcpy(&block, bytes + at, sizeof block);
      block = loweredBytes(block);
      for (std::size_t k = 0; k < 6; ++k) {
        const auto triple = static_cast<std::uint32_t>(block >> (8 * k)) & 0xFFFFFF;
        if (triples[tripleHash(triple)]) [[unlikely]]
          readWordsAt(bytes, size, at + k, read);
      }
    }
  }
  for (; at + 2 < size; ++at) {
    if (triples[tripleHash(tripleOf(kLower[bytes[at]], kLower[bytes[at + 1]], kLower[bytes[at + 2]]))])
      [[unlikely]] readWordsAt(bytes, size, at, read);
  }
  read.everything_ = (seen & 0x80) != 0;
  return read;
}

// The words that begin at `at` (a place whose triple's byte is set), marked held. Kept
// out of read's loop, which then holds its few values in registers.
void DiagnosticsWordScreen::readWordsAt(const unsigned char* bytes, std::size_t size, std::size_t at, Line& read) const {
  const std::size_t pair = pairOf(kLower[bytes[at]], kLower[bytes[at + 1]]);
  for (std::uint32_t slot = pairStart_[pair]; slot < pairStart_[pair + 1]; ++slot) {
    const std::size_t index = pairWords_[slot];
    const std::string& word = words_[index];
    if (word.size() > size - at) continue;
    std::size_t k = 2;
    while (k < word.size() && kLower[bytes[at + k]] == static_cast<unsigned char>(word[k])) ++k;
    if (k == word.size()) {
      set(read.held_.data(), index);
      read.touched_ |= wordRequirements_[index];
    }
  }
}

bool DiagnosticsWordScreen::Line::meets(std::size_t index) const {
  const auto& screen = *screen_;
  const std::uint32_t groupsEnd = screen.requirementGroups_[index + 1];
  for (std::uint32_t group = screen.requirementGroups_[index]; group < groupsEnd; ++group) {
    bool held = false;
    for (std::uint32_t part = screen.groupParts_[group]; !held && part < screen.groupParts_[group + 1]; ++part) {
      held = (held_[screen.parts_[part].slot] & screen.parts_[part].bits) != 0;
    }
    if (!held) return false;
  }
  return true;
}

}  // namespace kelmar::diagnostics
