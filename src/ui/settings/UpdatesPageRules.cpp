/*
 * Decides what the Updates page shows and cuts release notes into blocks. The page rules map a
 * feed snapshot to one state and build each card's labels. The Markdown part reads the notes line
 * by line, gathering paragraphs, bullets and reference definitions, and rewrites the references
 * into inline links only once all lines are read. Bold, code and other inline marks pass through
 * untouched.
 */
#include "ui/settings/UpdatesPageRules.h"

#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include <QRegularExpression>

#include "base/ByteCountFormatter.h"
#include "localization/LocalizedByteCounts.h"
#include "localization/LocalizedDates.h"

namespace kelmar::ui {

namespace UpdatesPageRules {

UpdatesDisplayState displayState(const ReleaseNotesSnapshot& snapshot) {
  // An error counts only while there are no releases: a failed refresh over three loaded releases
  // still shows the timeline. With no releases, an error wins over a load in progress.
  if (snapshot.errorMessage && snapshot.releases.empty()) return UpdatesDisplayState::failed;
  if (!snapshot.releases.empty()) return UpdatesDisplayState::timeline;
  if (snapshot.isLoading) return UpdatesDisplayState::loading;
  return UpdatesDisplayState::empty;
}

std::string_view rawValue(UpdatesDisplayState state) {
  switch (state) {
    case UpdatesDisplayState::failed: return "failed";
    case UpdatesDisplayState::timeline: return "timeline";
    case UpdatesDisplayState::loading: return "loading";
    case UpdatesDisplayState::empty: return "empty";
  }
  // The switch has no default, so compilers can warn when a new state lacks a name; this line
  // serves only values outside the enum.
  return "empty";
}

std::string_view rawValue(ReleaseStanding standing) {
  switch (standing) {
    case ReleaseStanding::installed: return "installed";
    case ReleaseStanding::available: return "available";
    case ReleaseStanding::newer: return "newer";
    case ReleaseStanding::previous: return "previous";
  }
  return "previous";
}

std::string dateLabel(std::chrono::system_clock::time_point releasedAt, std::string_view languagePreference) {
  return localization::LocalizedDates::mediumDate(releasedAt, languagePreference);
}

std::string metadataLine(const std::string& dateLabel, std::optional<int64_t> sizeBytes) {
  if (!sizeBytes) return dateLabel;
  return dateLabel + " \u00B7 " + localization::LocalizedByteCounts::fileStyle(*sizeBytes);
}

}  // namespace UpdatesPageRules

namespace ReleaseNotesMarkdown {
namespace {

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  // The range covers line feed, vertical tab, form feed and carriage return; the others are next
  // line, line separator and paragraph separator.
  return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

}  // namespace

namespace {

// A reference label as CommonMark matches it: case folded, inner white space as one.
QString referenceLabel(const QString& label) { return label.simplified().toCaseFolded(); }

bool isSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
// The bound must be tested first: std::ispunct is undefined for values that don't fit an unsigned
// char, and QChar holds 16 bits.
bool isAsciiPunctuation(QChar c) { return c.unicode() < 0x80 && std::ispunct(c.unicode()) != 0; }

// The end of a part closed by `close` that starts at `from`, backslash escapes skipped;
// -1 when the line ends first or an unescaped `refused` comes before.
qsizetype closing(const QString& line, qsizetype from, QChar close, QChar refused) {
  for (qsizetype i = from; i < line.size(); ++i) {
    const QChar c = line.at(i);
    // Steps over the escaped character, so "\]" does not close a label. A backslash before a
    // letter is an ordinary character.
    if (c == QLatin1Char('\\') && i + 1 < line.size() && isAsciiPunctuation(line.at(i + 1))) {
      ++i;
    } else if (c == close) {
      return i;
    } else if (c == refused) {
      return -1;
    }
  }
  return -1;
}

QString unescaped(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size() && isAsciiPunctuation(text.at(i + 1))) ++i;
    out += text.at(i);
  }
  return out;
}

// A reference definition as CommonMark reads one on a line of its own: "[label]:", a
// link target ("<...>" or a run without spaces whose parentheses balance), then at most
// a title in quotes, apostrophes or parentheses; anything else after it makes the line
// text. The label and its target.
std::optional<std::pair<QString, QString>> referenceDefinition(const QString& line) {
  if (!line.startsWith(QLatin1Char('['))) return std::nullopt;
  const qsizetype labelEnd = closing(line, 1, QLatin1Char(']'), QLatin1Char('['));
  // The opening bracket is at 0, so `labelEnd - 1` is the label's length: in "[id]: x" the bracket
  // closes at 3 and the label has 2 characters. CommonMark allows at most 999.
  if (labelEnd < 0 || labelEnd - 1 > 999 || labelEnd + 1 >= line.size() || line.at(labelEnd + 1) != QLatin1Char(':')) {
    return std::nullopt;
  }
  const QString label = line.mid(1, labelEnd - 1);
  if (label.trimmed().isEmpty()) return std::nullopt;
  qsizetype at = labelEnd + 2;
  while (at < line.size() && isSpace(line.at(at))) ++at;
  if (at >= line.size()) return std::nullopt;
  QString address;
  if (line.at(at) == QLatin1Char('<')) {
    const qsizetype end = closing(line, at + 1, QLatin1Char('>'), QLatin1Char('<'));
    // "<>" passes with an empty address; only the bare form below must have at least one
    // character.
    if (end < 0) return std::nullopt;
    address = line.mid(at + 1, end - at - 1);
    at = end + 1;
  } else {
    int depth = 0;
    const qsizetype start = at;
    // Stops at white space or a control character. A control character that isn't white space then
    // fails the title check below, so the line stays text.
    for (; at < line.size() && !isSpace(line.at(at)) && !line.at(at).isSpace() && line.at(at).unicode() >= 0x20; ++at) {
      const QChar c = line.at(at);
      if (c == QLatin1Char('\\') && at + 1 < line.size() && isAsciiPunctuation(line.at(at + 1))) {
        ++at;
      } else if (c == QLatin1Char('(')) {
        ++depth;
      } else if (c == QLatin1Char(')')) {
        // Depth may not drop below zero, nor end above it: "a(b)c" is a target, while "a)b" and
        // "a(b" make the line text.
        if (--depth < 0) return std::nullopt;
      }
    }
    if (at == start || depth != 0) return std::nullopt;
    address = line.mid(start, at - start);
  }
  // Nothing, or white space, a title, and nothing after it.
  const qsizetype beforeTitle = at;
  while (at < line.size() && line.at(at).isSpace()) ++at;
  if (at < line.size()) {
    // A title needs white space before it: `<x>"t"` is no definition, `<x> "t"` is one.
    if (at == beforeTitle) return std::nullopt;
    const QChar open = line.at(at);
    const QChar close = open == QLatin1Char('(') ? QLatin1Char(')') : open;
    if (open != QLatin1Char('"') && open != QLatin1Char('\'') && open != QLatin1Char('(')) return std::nullopt;
    // A title in parentheses may not hold an unescaped "(". Quoted titles have no such character,
    // so the null character is passed instead.
    const qsizetype end = closing(line, at + 1, close, open == QLatin1Char('(') ? open : QChar());
    if (end < 0) return std::nullopt;
    for (at = end + 1; at < line.size(); ++at) {
      if (!line.at(at).isSpace()) return std::nullopt;
    }
  }
  // The title is checked but not kept. The label is folded as resolveReferences() folds its
  // lookups, so "[My  Id]" and "[my id]" share a key.
  return std::pair{referenceLabel(label), unescaped(address)};
}

// "[text][id]" (and "[text][]") resolved against the definitions.
QString resolveReferences(const QString& text, const std::map<QString, QString>& definitions) {
  // Either part may hold escaped brackets but no bare ones, so "[text](address)" and a lone
  // "[text]" don't match and stay as written.
  static const QRegularExpression reference(QStringLiteral(R"(\[((?:[^\[\]\\]|\\.)*)\]\[((?:[^\[\]\\]|\\.)*)\])"));
  QString out;
  qsizetype at = 0;
  for (auto it = reference.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    out += text.mid(at, match.capturedStart() - at);
    at = match.capturedEnd();
    // "[Guide][]" takes its own text as the label and looks up "guide".
    const QString label = match.captured(2).isEmpty() ? match.captured(1) : match.captured(2);
    const auto found = definitions.find(referenceLabel(label));
    if (found == definitions.end()) {
      out += match.captured(1);
      continue;
    }
    QString address = found->second;
    // The link is written in the "<...>" form so that spaces and parentheses in the address can't
    // end it; a bare angle bracket still could, so both are percent-encoded.
    address.replace(QLatin1Char('<'), QLatin1String("%3C")).replace(QLatin1Char('>'), QLatin1String("%3E"));
    out += QLatin1Char('[') + match.captured(1) + QLatin1String("](<") + address + QLatin1String(">)");
  }
  out += text.mid(at);
  return out;
}

}  // namespace

// Gathers lines in `pending` until something ends the block. "## New", "- a", "- b", "Text" on
// four lines give a heading, one list of two items and a paragraph.
std::vector<Block> blocks(const QString& markdown) {
  std::vector<Block> output;
  std::map<QString, QString> definitions;
  QStringList pending;
  bool collectingBullets = false;
  // Closes the open block, if there is one, and resets the mode. It must run before anything of
  // another kind is added, or blocks would come out of order or mixed.
  auto flush = [&] {
    if (!pending.isEmpty()) {
      Block block;
      if (collectingBullets) {
        block.kind = Block::Kind::bullets;
        block.items = pending;
      } else {
        block.kind = Block::Kind::paragraph;
        block.text = pending.join(QLatin1Char(' '));
      }
      output.push_back(std::move(block));
    }
    pending.clear();
    collectingBullets = false;
  };
  auto heading = [&](Block::Kind kind, QString text) {
    flush();
    output.push_back(Block{kind, std::move(text), {}});
  };

  // Every break character ends a line of its own, so CR LF leaves an empty line between.
  qsizetype start = 0;
  // Runs one step past the end so that a last line without a break is handled like the rest.
  for (qsizetype i = 0; i <= markdown.size(); ++i) {
    if (i < markdown.size() && !isLineBreak(markdown.at(i))) continue;
    // Trimming drops indentation, so nested bullets join the same flat list. It also turns a bare
    // "## " into "##", which then reads as paragraph text.
    const QString line = markdown.mid(start, i - start).trimmed();
    start = i + 1;
    if (line.isEmpty()) {
      flush();
    } else if (auto definition = pending.isEmpty() || collectingBullets ? referenceDefinition(line) : std::nullopt) {
      // A definition starts a block (none is drawn): it cannot interrupt a paragraph, and
      // it ends a list as any line but a bullet does. The first definition of a label counts.
      flush();
      definitions.emplace(std::move(definition->first), std::move(definition->second));
    } else if (line.startsWith(QLatin1String("### "))) {
      heading(Block::Kind::heading3, line.mid(4));
    } else if (line.startsWith(QLatin1String("## "))) {
      heading(Block::Kind::heading2, line.mid(3));
    } else if (line.startsWith(QLatin1String("# "))) {
      heading(Block::Kind::heading2, line.mid(2));
    } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
      if (!collectingBullets) {
        // Ends a paragraph directly above the list; the bullets that follow skip this and join the
        // same block.
        flush();
        collectingBullets = true;
      }
      pending.append(line.mid(2));
    } else {
      // A plain line after a bullet starts a new paragraph and does not continue the item.
      if (collectingBullets) flush();
      pending.append(line);
    }
  }
  flush();
  // Waits until all lines are read because a definition may stand below the text that uses it.
  for (auto& block : output) {
    block.text = resolveReferences(block.text, definitions);
    for (QString& item : block.items) item = resolveReferences(item, definitions);
  }
  return output;
}

std::string_view rawValue(Block::Kind kind) {
  switch (kind) {
    case Block::Kind::heading2: return "heading2";
    case Block::Kind::heading3: return "heading3";
    case Block::Kind::paragraph: return "paragraph";
    case Block::Kind::bullets: return "bullets";
  }
  return "paragraph";
}

}  // namespace ReleaseNotesMarkdown
}  // namespace kelmar::ui
