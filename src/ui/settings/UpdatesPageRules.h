#pragma once
// The Updates page's rules: which of its four states shows, each release card's
// standing and texts, and the release notes' block structure.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

namespace kelmar::ui {

// A release against the running build.
enum class ReleaseStanding { installed, available, newer, previous };

// One release as the page shows it.
struct ReleaseCardSource {
  std::string id;
  std::string title;  // "Kelmar 1.4.0.112"
  ReleaseStanding standing = ReleaseStanding::previous;
  std::string notesMarkdown;
  std::chrono::system_clock::time_point releasedAt;
  std::optional<int64_t> sizeBytes;
  std::optional<std::string> downloadURL;
  std::optional<std::string> buildNumber;
};

// The release feed's published values.
struct ReleaseNotesSnapshot {
  std::vector<ReleaseCardSource> releases;
  bool isLoading = false;
  std::optional<std::string> errorMessage;
};

enum class UpdatesDisplayState { failed, timeline, loading, empty };

namespace UpdatesPageRules {

// The seconds a loaded feed of the same locale is shown without fetching again.
inline constexpr double kMaximumAge = 3600;

// First match wins: an error with nothing to show, releases (whatever else is
// pending), a load, nothing.
UpdatesDisplayState displayState(const ReleaseNotesSnapshot& snapshot);
std::string_view rawValue(UpdatesDisplayState state);
std::string_view rawValue(ReleaseStanding standing);

// The medium date in the language preference's locale.
std::string dateLabel(std::chrono::system_clock::time_point releasedAt, std::string_view languagePreference);
// The date, then the size in the file style when known, joined by " · ".
std::string metadataLine(const std::string& dateLabel, std::optional<int64_t> sizeBytes);

}  // namespace UpdatesPageRules

// The small Markdown dialect of release notes: headings of levels 2 and 3 (a level-1
// heading counts as level 2), bullet lists and paragraphs. Only the blocks are found
// here; the text inside each block keeps its inline marks.
namespace ReleaseNotesMarkdown {

struct Block {
  enum class Kind { heading2, heading3, paragraph, bullets };
  Kind kind = Kind::paragraph;
  QString text;       // headings and paragraphs
  QStringList items;  // bullets
  // The list goes on the bullets block before (a long list split for "Show more").
  bool continued = false;

  bool operator==(const Block& other) const = default;
};

// Never fails; an empty or blank text has no blocks. Reference definitions
// ("[id]: address" and an optional title, on a line of their own that does not go on
// a paragraph) are lines of no block; "[text][id]" in the blocks becomes a link to
// the defined address, or the text alone when no definition names the id.
std::vector<Block> blocks(const QString& markdown);
std::string_view rawValue(Block::Kind kind);

// The most of one release's notes the page lays out: the feed may carry a megabyte,
// and every block costs a text layout on the main thread.
inline constexpr qsizetype kMaximumNotesLength = 16 * 1024;  // UTF-16 units of the raw notes
inline constexpr int kMaximumNotesLines = 200;               // headings, paragraphs and bullet items
// The text shown after notes that were cut.
inline constexpr char16_t kCutMark[] = u"\u2026";

// blocks() of the notes cut at the bounds above (at a line end where one is near, else
// at the length), with a paragraph "…" after when anything was left out.
std::vector<Block> boundedBlocks(const QString& markdown);

// How much of its notes a release card lays out at once: its first blocks up to this
// many characters of shown text (one block at least), and as much again on each
// "Show more".
inline constexpr qsizetype kMaximumShownLength = 4096;  // UTF-16 units

// A run of letters without a space longer than this reads as no word: a text holding one
// breaks its lines anywhere, as a text item breaks such a run in any case, and its layout
// need not look for the words' ends in it.
inline constexpr qsizetype kLongestWord = 256;  // UTF-16 units
// Whether a block's shown text (an item's, for a list) holds a run longer than kLongestWord.
bool breaksAnywhere(const Block& block);
// The characters a block shows (each item or text up to kMaximumInlineLength).
qsizetype shownLength(const Block& block);
// `blocks` with every bullet list longer than kMaximumShownLength split into lists of
// at most that length (one item at least), the later ones `continued`.
std::vector<Block> shownPieces(std::vector<Block> blocks);
// How many of `blocks` a card shows at first and after each "Show more", ascending, the
// last one all of them; none for no blocks. A step holds at least one block after its
// headings, however long that block, and the headings before a step's end go on with
// what they head.
std::vector<int> shownSteps(const std::vector<Block>& blocks);

// What of one block's or item's text is shown, so that neither its parse nor its layout
// can hold the main thread: its first characters, then "…" where more was left out; in
// them the first format runs are parsed for inline marks, and the rest shows plain.
inline constexpr qsizetype kMaximumInlineLength = 4096;  // UTF-16 units
inline constexpr int kMaximumInlineRuns = 256;

// The inline runs of one block's or item's text, parsed by Qt's Markdown reader with
// HTML off, as rich text made here: every character escaped, and only bold, italic,
// strikethrough, code and links to https addresses kept as our own tags. Images are
// dropped; a link to any other address shows as its text alone, and so does a link
// any word of whose text, as a reader takes it in (characters that draw nothing left
// out, a dot-like character a dot, the punctuation around it and a port aside), reads as
// another web address or host than the one it opens. A link is one anchor round all its
// runs. `upperCase` draws the text upper-cased, its addresses as written. Needs the
// QGuiApplication (the reader asks for the system's fixed-pitch font).
QString inlineRichText(const QString& text, bool upperCase = false);

// A link of the notes may open: an absolute https address with no user information.
bool opensLink(const QString& url);

}  // namespace ReleaseNotesMarkdown
}  // namespace kelmar::ui
