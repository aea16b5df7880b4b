#include "ui/settings/UpdatesPageRules.h"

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
  return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

}  // namespace

namespace {

// A reference label as CommonMark matches it: case folded, inner white space as one.
QString referenceLabel(const QString& label) { return label.simplified().toCaseFolded(); }

// "[id]: address" or "[id]: <address>", with an optional title after.
std::optional<std::pair<QString, QString>> referenceDefinition(const QString& line) {
  static const QRegularExpression definition(QStringLiteral(R"(^\[((?:[^\[\]\\]|\\.)+)\]:\s*(<[^<>]*>|\S+)(?:\s+.*)?$)"));
  const auto match = definition.match(line);
  if (!match.hasMatch()) return std::nullopt;
  QString address = match.captured(2);
  if (address.startsWith(QLatin1Char('<'))) address = address.mid(1, address.size() - 2);
  return std::pair{referenceLabel(match.captured(1)), address};
}

// "[text][id]" (and "[text][]") resolved against the definitions.
QString resolveReferences(const QString& text, const std::map<QString, QString>& definitions) {
  static const QRegularExpression reference(QStringLiteral(R"(\[((?:[^\[\]\\]|\\.)*)\]\[((?:[^\[\]\\]|\\.)*)\])"));
  QString out;
  qsizetype at = 0;
  for (auto it = reference.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    out += text.mid(at, match.capturedStart() - at);
    at = match.capturedEnd();
    const QString label = match.captured(2).isEmpty() ? match.captured(1) : match.captured(2);
    const auto found = definitions.find(referenceLabel(label));
    if (found == definitions.end()) {
      out += match.captured(1);
      continue;
    }
    QString address = found->second;
    address.replace(QLatin1Char('<'), QLatin1String("%3C")).replace(QLatin1Char('>'), QLatin1String("%3E"));
    out += QLatin1Char('[') + match.captured(1) + QLatin1String("](<") + address + QLatin1String(">)");
  }
  out += text.mid(at);
  return out;
}

}  // namespace

std::vector<Block> blocks(const QString& markdown) {
  std::vector<Block> output;
  std::map<QString, QString> definitions;
  QStringList pending;
  bool collectingBullets = false;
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
  for (qsizetype i = 0; i <= markdown.size(); ++i) {
    if (i < markdown.size() && !isLineBreak(markdown.at(i))) continue;
    const QString line = markdown.mid(start, i - start).trimmed();
    start = i + 1;
    if (line.isEmpty()) {
      flush();
    } else if (auto definition = referenceDefinition(line)) {
      // The first definition of a label counts.
      definitions.emplace(std::move(definition->first), std::move(definition->second));
    } else if (line.startsWith(QLatin1String("### "))) {
      heading(Block::Kind::heading3, line.mid(4));
    } else if (line.startsWith(QLatin1String("## "))) {
      heading(Block::Kind::heading2, line.mid(3));
    } else if (line.startsWith(QLatin1String("# "))) {
      heading(Block::Kind::heading2, line.mid(2));
    } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
      if (!collectingBullets) {
        flush();
        collectingBullets = true;
      }
      pending.append(line.mid(2));
    } else {
      if (collectingBullets) flush();
      pending.append(line);
    }
  }
  flush();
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
