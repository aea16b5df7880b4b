// The release notes' inline runs. The notes come from the release feed: the reader runs
// with HTML off and its result is rebuilt from the character formats, so no tag, style,
// image or address of the notes reaches the text item other than the ones made here.
#include <algorithm>
#include <vector>

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QStringList>
#include <QTextFragment>
#include <QUrl>

#include "ui/settings/UpdatesPageRules.h"

namespace kelmar::ui::ReleaseNotesMarkdown {
namespace {

void appendEscaped(QString& out, const QString& text) {
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case QChar::ObjectReplacementCharacter: break;  // an image's place
      case QChar::LineSeparator:
      case QChar::ParagraphSeparator:
      case '\n':
      case '\r':
      case '\t': out += QLatin1Char(' '); break;
      default: out += c;
    }
  }
}

bool isWebAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// A host name as a reader takes one: dot-separated labels of letters, digits and
// hyphens, the last of letters only.
bool isHostName(const QString& text) {
  const QStringList labels = text.split(QLatin1Char('.'));
  if (labels.size() < 2) return false;
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return false;
    for (const QChar c : label) {
      if (!c.isLetterOrNumber() && c != QLatin1Char('-')) return false;
    }
  }
  const QString& last = labels.back();
  return last.size() >= 2 && std::all_of(last.begin(), last.end(), [](QChar c) { return c.isLetter(); });
}

// Scheme and host compared without case, the rest exactly.
bool sameAddress(const QString& a, const QString& b) {
  const QUrl x(a, QUrl::StrictMode);
  const QUrl y(b, QUrl::StrictMode);
  return x.isValid() && y.isValid() && x.scheme().compare(y.scheme(), Qt::CaseInsensitive) == 0 &&
         x.host().compare(y.host(), Qt::CaseInsensitive) == 0 && x.port() == y.port() &&
         x.userInfo(QUrl::FullyEncoded) == y.userInfo(QUrl::FullyEncoded) &&
         x.path(QUrl::FullyEncoded) == y.path(QUrl::FullyEncoded) && x.query(QUrl::FullyEncoded) == y.query(QUrl::FullyEncoded) &&
         x.fragment(QUrl::FullyEncoded) == y.fragment(QUrl::FullyEncoded) && x.hasQuery() == y.hasQuery() &&
         x.hasFragment() == y.hasFragment();
}

// Whether a link that opens `href` and shows `shown` may be drawn as a link. A text
// that begins with a web address, with or without its scheme (a host name, or a host
// and path), reads as that address, so it must be the address the link opens; a bare
// host name, a page of that host.
bool showsWhatItOpens(const QString& shown, const QString& href) {
  const QString text = shown.trimmed();
  const QString first = text.left(std::find_if(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }) - text.begin());
  if (isWebAddress(first)) return sameAddress(first, href);
  const QString host = first.section(QLatin1Char('/'), 0, 0);
  if (!isHostName(host)) return true;
  if (first == host || first == host + QLatin1Char('/')) {
    return QUrl(href, QUrl::StrictMode).host().compare(host, Qt::CaseInsensitive) == 0;
  }
  return sameAddress(QLatin1String("https://") + first, href);
}

// `linked`: the fragment belongs to a link that may open.
void appendFragment(QString& out, const QTextFragment& fragment, bool linked, bool upperCase) {
  const QTextCharFormat format = fragment.charFormat();
  if (format.isImageFormat()) return;
  QString text;
  appendEscaped(text, upperCase ? fragment.text().toUpper() : fragment.text());
  if (text.isEmpty()) return;
  QString open;
  QString close;
  const auto wrap = [&](bool on, const char* tag) {
    if (!on) return;
    open += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>');
    close.prepend(QLatin1String("</") + QLatin1String(tag) + QLatin1Char('>'));
  };
  if (linked) {
    QString href;
    appendEscaped(href, QUrl(format.anchorHref()).toString(QUrl::FullyEncoded));
    open += QLatin1String("<a href=\"") + href + QLatin1String("\">");
    close = QLatin1String("</a>");
  }
  wrap(format.fontFixedPitch(), "code");
  wrap(format.fontWeight() > QFont::Medium, "b");
  wrap(format.fontItalic(), "i");
  wrap(format.fontStrikeOut(), "s");
  out += open + text + close;
}

// One parsed block's fragments; after `runs` fragments in all, the text goes on plain.
void appendBlock(QString& out, const QTextBlock& block, int& runs, bool upperCase) {
  std::vector<QTextFragment> fragments;
  for (auto it = block.begin(); !it.atEnd(); ++it) fragments.push_back(it.fragment());
  for (size_t i = 0; i < fragments.size();) {
    const QTextCharFormat format = fragments[i].charFormat();
    // A link is the anchor fragments in a row. It opens only when they all open one
    // address (the reader makes an address inside a link's text a link of its own, so
    // "[https://a/ (b)](https://c/)" is two) and its text as a whole shows no other.
    size_t end = i + 1;
    bool linked = false;
    if (format.isAnchor()) {
      QString shown = fragments[i].text();
      bool oneAddress = true;
      for (; end < fragments.size() && fragments[end].charFormat().isAnchor(); ++end) {
        oneAddress = oneAddress && fragments[end].charFormat().anchorHref() == format.anchorHref();
        shown += fragments[end].text();
      }
      linked = oneAddress && opensLink(format.anchorHref()) && showsWhatItOpens(shown, format.anchorHref());
    }
    for (size_t k = i; k < end; ++k, ++runs) {
      if (runs < kMaximumInlineRuns) {
        appendFragment(out, fragments[k], linked, upperCase);
      } else if (!fragments[k].charFormat().isImageFormat()) {
        appendEscaped(out, upperCase ? fragments[k].text().toUpper() : fragments[k].text());
      }
    }
    i = end;
  }
}

// The characters an item or block shows: its text up to the inline bound.
qsizetype shownLength(const QString& text) { return std::min(text.size(), kMaximumInlineLength); }

bool holdsLongRun(const QString& text) {
  qsizetype run = 0;
  for (const QChar c : QStringView(text).left(shownLength(text))) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWord) return true;
  }
  return false;
}

}  // namespace

bool breaksAnywhere(const Block& block) {
  if (block.kind != Block::Kind::bullets) return holdsLongRun(block.text);
  return std::any_of(block.items.begin(), block.items.end(), holdsLongRun);
}

qsizetype shownLength(const Block& block) {
  if (block.kind != Block::Kind::bullets) return shownLength(block.text);
  qsizetype length = 0;
  for (const QString& item : block.items) length += shownLength(item);
  return length;
}

std::vector<Block> shownPieces(std::vector<Block> blocks) {
  std::vector<Block> pieces;
  pieces.reserve(blocks.size());
  for (auto& block : blocks) {
    if (block.kind != Block::Kind::bullets || shownLength(block) <= kMaximumShownLength) {
      pieces.push_back(std::move(block));
      continue;
    }
    Block piece{Block::Kind::bullets, {}, {}, block.continued};
    qsizetype length = 0;
    for (const QString& item : block.items) {
      if (!piece.items.isEmpty() && length + shownLength(item) > kMaximumShownLength) {
        pieces.push_back(std::move(piece));
        piece = Block{Block::Kind::bullets, {}, {}, true};
        length = 0;
      }
      piece.items.append(item);
      length += shownLength(item);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<int> shownSteps(const std::vector<Block>& blocks) {
  std::vector<int> steps;
  qsizetype length = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const qsizetype next = shownLength(blocks[i]);
    if (length > 0 && length + next > kMaximumShownLength) {
      steps.push_back(static_cast<int>(i));
      length = 0;
    }
    length += next;
  }
  if (!blocks.empty()) steps.push_back(static_cast<int>(blocks.size()));
  return steps;
}

bool opensLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !parsed.host().isEmpty();
}

QString inlineRichText(const QString& text, bool upperCase) {
  qsizetype parsed = std::min(text.size(), kMaximumInlineLength);
  if (parsed < text.size() && parsed > 0 && text.at(parsed - 1).isHighSurrogate()) --parsed;
  QTextDocument document;
  // The reader inserts a paragraph's runs one at a time, and outside an edit block each
  // insertion lays the paragraph out again to place the cursor: a long paragraph of many
  // runs cost the square of its length. Within one block nothing is laid out, and
  // nothing here needs a layout.
  QTextCursor batch(&document);
  batch.beginEditBlock();
  document.setMarkdown(text.left(parsed), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                           QTextDocument::MarkdownNoHTML));
  batch.endEditBlock();
  QString out;
  int runs = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!out.isEmpty() && block.length() > 1) out += QLatin1Char(' ');
    appendBlock(out, block, runs, upperCase);
  }
  // What lies beyond is not laid out: the text item's layout of one block is bounded too.
  if (parsed < text.size()) out += QString::fromUtf16(kCutMark);
  return out;
}

std::vector<Block> boundedBlocks(const QString& markdown) {
  QString notes = markdown;
  bool cut = false;
  if (notes.size() > kMaximumNotesLength) {
    qsizetype end = kMaximumNotesLength;
    if (notes.at(end - 1).isHighSurrogate()) --end;
    // A line end in the last quarter of the allowance keeps the last line whole.
    const qsizetype lineEnd = notes.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (lineEnd >= kMaximumNotesLength * 3 / 4) end = lineEnd;
    notes.truncate(end);
    cut = true;
  }
  std::vector<Block> all = blocks(notes);
  std::vector<Block> kept;
  int lines = 0;
  for (auto& block : all) {
    if (lines >= kMaximumNotesLines) {
      cut = true;
      break;
    }
    if (block.kind == Block::Kind::bullets) {
      const int room = kMaximumNotesLines - lines;
      if (block.items.size() > room) {
        block.items = block.items.mid(0, room);
        cut = true;
      }
      lines += static_cast<int>(block.items.size());
    } else {
      ++lines;
    }
    kept.push_back(std::move(block));
  }
  if (cut) kept.push_back(Block{Block::Kind::paragraph, QString::fromUtf16(kCutMark), {}});
  return kept;
}

}  // namespace kelmar::ui::ReleaseNotesMarkdown
