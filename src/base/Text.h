#pragma once
// Text rules shared across the system, with the platform's Unicode meaning:
// white space and line ends are Unicode White_Space, case mapping is the root
// locale's full mapping, and equality of texts is canonical equivalence. The one home
// of the system's text helpers (trimming, case, UTF-8 and UTF-16, names compared
// without regard to case); no subsystem keeps a copy of its own.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::Text {

// Trimmed of white space and line ends at both ends.
std::string trimmed(std::string_view text);
// Empty after trimming.
bool isBlank(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Unicode case folding, for comparing names without regard to letter case.
std::string caseFolded(std::string_view text);
// Equal under Unicode canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Canonically composed (NFC); the text as it is when it already is, or when ICU fails.
std::string composed(std::string_view text);
// Characters as the user sees them (extended grapheme clusters).
size_t characterCount(std::string_view text);
// The first such character; empty for the empty text.
std::string firstCharacter(std::string_view text);
// ASCII-only lower-casing, for host names and identifiers.
std::string asciiLowercased(std::string_view text);
// Equal when ASCII letters are compared without regard to case (other bytes exactly).
bool equalIgnoringASCIICase(std::string_view a, std::string_view b);
// Trimmed of spaces and tabs only, as list syntaxes such as WINEDEBUG's define it.
std::string trimmedBlanks(std::string_view text);

// The UTF-8 sequence that begins a run of bytes, as its first byte calls for it. The
// one classifier of lead and continuation bytes: whole-text validation and every
// reader that checks UTF-8 while streaming or replaces ill-formed bytes uses it.
struct UTF8Sequence {
  // Bytes the first byte calls for (1 to 4); 0 when it cannot begin a sequence (a
  // continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF).
  std::size_t length = 0;
  // Bytes from the start that are well-formed so far, at most `length`: the longest
  // start of a sequence that could still be completed (the "maximal subpart" that one
  // U+FFFD replaces). 0 exactly when `length` is.
  std::size_t wellFormed = 0;

  // The whole sequence is there and well-formed.
  bool isComplete() const { return length > 0 && wellFormed == length; }
  // Well-formed as far as the bytes go, but they end before the sequence does: a
  // streaming reader waits for the next piece.
  bool isCutShort(std::size_t available) const { return length > 0 && wellFormed < length && wellFormed == available; }
  bool operator==(const UTF8Sequence&) const = default;
};
// Classifies the sequence at the start of `bytes`: overlong forms, surrogates and
// values beyond U+10FFFF are ill-formed at their second byte. Empty bytes give {0, 0}.
UTF8Sequence utf8Sequence(std::string_view bytes);

// Well-formed UTF-8: no stray continuation byte, overlong form, surrogate or value
// beyond U+10FFFF.
bool isValidUTF8(std::string_view text);
// Holds a C0 control character (U+0000 to U+001F, NUL and line breaks among them) or
// DEL: such a name would cut a path at a system call or break a line it is written on.
bool holdsControlCharacter(std::string_view text);
// The text with its control characters written as escapes ("\n", "\r", "\t", "\0",
// else "\x1b"), so a name from outside cannot begin a line of its own in a log line or
// an error text. Other bytes as they are.
std::string escapingControlCharacters(std::string_view text);

// UTF-16 code units of UTF-8 text (ill-formed bytes become U+FFFD).
std::u16string utf16(std::string_view text);
// UTF-8 of UTF-16 code units; absent when they are not well-formed UTF-16.
std::optional<std::string> utf8(std::u16string_view units);

// The entry of `folder` named `name` with ASCII letters compared without regard to
// case, as Windows (and the macOS file system the design targets) sees names: the
// exact spelling first, else the first entry that matches. A link counts as an entry
// whether or not it leads anywhere. Absent when there is none or the folder cannot be
// read.
std::optional<std::filesystem::path> entryIgnoringCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace kelmar::Text
