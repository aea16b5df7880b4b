#pragma once
// A quick test of the words a line must hold before an expression can match it: every
// word of a fixed set is looked for at once, in one pass over the line, ignoring ASCII
// case. An expression that needs "a word of each of these groups" is then tried only on
// the lines that hold one, which never changes an answer and spares nearly every line.
// Built once, then only read: one screen serves any number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::diagnostics {

class DiagnosticsWordScreen {
 public:
  // At most this many distinct words, each of at least three characters.
  static constexpr std::size_t kWordLimit = 512;

  // Groups of ASCII words, each non-empty; a line meets the requirement when it holds
  // (ignoring ASCII case) at least one word of every group. No groups: always met.
  using Requirement = std::vector<std::vector<std::string>>;

  explicit DiagnosticsWordScreen(std::vector<Requirement> requirements);

  // Which words one line holds.
  class Line {
   public:
    // Whether the line may meet requirement `index`: false only when it holds no word
    // of one of its groups. A line with a byte outside ASCII may meet every one, as a
    // case-insensitive expression reads some of those characters as ASCII letters (the
    // Kelvin sign as "k", the long s as "s").
    bool mayMeet(std::size_t index) const {
      if (everything_) return true;
      // A requirement none of whose words the line holds fails at its first group (one
      // of no groups has its bit from the start): most are told so here.
      if (index < 64 && !((touched_ >> index) & 1U)) return false;
      return meets(index);
    }

   private:
    friend class DiagnosticsWordScreen;
    bool meets(std::size_t index) const;
    const DiagnosticsWordScreen* screen_ = nullptr;
    bool everything_ = false;
    std::uint64_t touched_ = 0;  // a bit per requirement (the first 64) a held word is of, or of no groups
    std::array<std::uint64_t, kWordLimit / 64> held_{};  // a bit per word
  };

  Line read(std::string_view line) const;
  std::size_t size() const { return requirementGroups_.size() - 1; }

 private:
  [[gnu::noinline]] void readWordsAt(const unsigned char* bytes, std::size_t size, std::size_t at, Line& read) const;

  std::vector<std::string> words_;                        // lower-case, distinct
  std::vector<std::uint64_t> wordRequirements_;          // per word, a bit per requirement (the first 64) naming it
  std::uint64_t groupless_ = 0;                           // a bit per requirement (the first 64) of no groups
  // Each requirement's groups, each group as the words of the line's bits it asks for:
  // requirement r's groups are [requirementGroups_[r], requirementGroups_[r + 1]), group
  // g's parts [groupParts_[g], groupParts_[g + 1]), a part a slot of held_ and its bits.
  struct Part {
    std::uint32_t slot = 0;
    std::uint64_t bits = 0;
  };
  std::vector<std::uint32_t> requirementGroups_;
  std::vector<std::uint32_t> groupParts_;
  std::vector<Part> parts_;
  std::vector<unsigned char> firstTriples_;               // a byte per hash of first three bytes
  std::vector<std::uint32_t> pairStart_;                  // per pair, where its words start in
  std::vector<std::uint32_t> pairWords_;                  // the word indices ordered by pair
};

}  // namespace kelmar::diagnostics
