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
#include <unicode/uchar.h>

#include "ui/settings/ReleaseNotesTopLevelDomains.h"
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

char32_t codePointAt(const QString& text, qsizetype at, qsizetype& length) {
  length = 1;
  if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
    length = 2;
    return QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
  }
  return text.at(at).unicode();
}

// The text as a reader takes it in: a format character (a zero-width space or joiner,
// U+2060, the byte-order mark) shows nothing, and a dot-like character reads as a dot.
QString asRead(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype at = 0, length = 1; at < text.size(); at += length) {
    const char32_t c = codePointAt(text, at, length);
    if (u_charType(UChar32(c)) == U_FORMAT_CHAR) continue;
    if (c == 0x2024 || c == 0xFF0E || c == 0x3002 || c == 0xFF61) {
      out += QLatin1Char('.');
    } else {
      out += QStringView(text).mid(at, length);
    }
  }
  return out;
}

QStringList words(const QString& text) {
  QStringList out;
  qsizetype begin = -1;
  for (qsizetype at = 0, length = 1; at < text.size(); at += length) {
    const bool space = u_isUWhiteSpace(UChar32(codePointAt(text, at, length)));
    if (space && begin >= 0) {
      out.append(text.mid(begin, at - begin));
      begin = -1;
    } else if (!space && begin < 0) {
      begin = at;
    }
  }
  if (begin >= 0) out.append(text.mid(begin));
  return out;
}

bool isHostCharacter(char32_t c) { return c == '-' || c == '.' || u_isalnum(UChar32(c)); }

// The word without the punctuation around it: "(kelmar.example)," is "kelmar.example".
// A closing slash is kept: it is part of an address.
QString trimmedWord(const QString& word) {
  qsizetype begin = 0;
  qsizetype end = word.size();
  for (qsizetype length = 1; begin < end; begin += length) {
    if (u_isalnum(UChar32(codePointAt(word, begin, length)))) break;
  }
  while (end > begin) {
    const qsizetype length =
        word.at(end - 1).isLowSurrogate() && end - 2 >= begin && word.at(end - 2).isHighSurrogate() ? 2 : 1;
    qsizetype decoded = 1;
    const char32_t c = codePointAt(word, end - length, decoded);
    if (u_isalnum(UChar32(c)) || c == '/') break;
    end -= length;
  }
  return word.mid(begin, end - begin);
}

// A host name's ASCII form in lower case: dot-separated labels of letters, digits and
// hyphens whose last is a top-level domain. Empty for anything else ("Node.js", a
// version "1.2.3").
QString hostName(const QString& text) {
  const QStringList labels = text.split(QLatin1Char('.'));
  if (labels.size() < 2) return {};
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return {};
  }
  const QString ascii = QString::fromLatin1(QUrl::toAce(text)).toLower();
  if (ascii.isEmpty()) return {};
  const QString last = ascii.section(QLatin1Char('.'), -1);
  return ReleaseNotesTopLevelDomains::isTopLevelDomain(last.toStdString()) ? ascii : QString();
}

QString hostOf(const QString& href) {
  return QString::fromLatin1(QUrl::toAce(QUrl(href, QUrl::StrictMode).host())).toLower();
}

// The letters, digits, hyphens and dots from `at` on.
QString hostRun(const QString& word, qsizetype at) {
  qsizetype end = at;
  for (qsizetype length = 1; end < word.size(); end += length) {
    if (!isHostCharacter(codePointAt(word, end, length))) break;
  }
  return word.mid(at, end - at);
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

// Whether one word of a link's text shows what the link opens: a word that reads as a
// web address is that address; one that begins with a host name (a host, a host and
// port, "(kelmar.example),") names the host the link opens, and with a path after it
// the whole address; a host after a "//" inside a word ("hxxps://kelmar.example")
// reads as one as well.
bool wordShowsWhatItOpens(const QString& word, const QString& href) {
  const QString trimmed = trimmedWord(word);
  const bool address = isWebAddress(word);
  const bool trimmedAddress = isWebAddress(trimmed);
  if (address || trimmedAddress) {
    return (address && sameAddress(word, href)) || (trimmedAddress && sameAddress(trimmed, href));
  }
  const QString run = hostRun(trimmed, 0);
  if (const QString host = hostName(trimmedWord(run)); !host.isEmpty()) {
    if (host != hostOf(href)) return false;
    const QString rest = trimmed.mid(run.size());
    if (rest.size() <= 1 || !rest.startsWith(QLatin1Char('/'))) return true;
    return sameAddress(QLatin1String("https://") + trimmed, href);
  }
  for (qsizetype at = trimmed.indexOf(QLatin1String("//")); at >= 0; at = trimmed.indexOf(QLatin1String("//"), at + 2)) {
    const QString host = hostName(trimmedWord(hostRun(trimmed, at + 2)));
    if (!host.isEmpty() && host != hostOf(href)) return false;
  }
  return true;
}

// Whether a link that opens `href` and shows `shown` may be drawn as a link: every word
// of its text, as a reader takes it in, shows what the link opens.
bool showsWhatItOpens(const QString& shown, const QString& href) {
  const QStringList all = words(asRead(shown));
  return std::all_of(all.begin(), all.end(), [&](const QString& word) { return wordShowsWhatItOpens(word, href); });
}

// One fragment's text in its marks (a link's anchor goes round all its fragments).
QString fragmentText(const QTextFragment& fragment, bool upperCase) {
  const QTextCharFormat format = fragment.charFormat();
  if (format.isImageFormat()) return {};
  QString text;
  appendEscaped(text, upperCase ? fragment.text().toUpper() : fragment.text());
  if (text.isEmpty()) return {};
  QString open;
  QString close;
  const auto wrap = [&](bool on, const char* tag) {
    if (!on) return;
    open += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>');
    close.prepend(QLatin1String("</") + QLatin1String(tag) + QLatin1Char('>'));
  };
  wrap(format.fontFixedPitch(), "code");
  wrap(format.fontWeight() > QFont::Medium, "b");
  wrap(format.fontItalic(), "i");
  wrap(format.fontStrikeOut(), "s");
  return open + text + close;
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
    // One anchor round the whole link ("[the **full** notes](...)" is three fragments),
    // so that whoever reads the text's links finds each once.
    bool anchorOpen = false;
    for (size_t k = i; k < end; ++k, ++runs) {
      if (runs < kMaximumInlineRuns) {
        const QString text = fragmentText(fragments[k], upperCase);
        if (text.isEmpty()) continue;
        if (linked && !anchorOpen) {
          QString href;
          appendEscaped(href, QUrl(format.anchorHref()).toString(QUrl::FullyEncoded));
          out += QLatin1String("<a href=\"") + href + QLatin1String("\">");
          anchorOpen = true;
        }
        out += text;
      } else {
        if (anchorOpen) out += QLatin1String("</a>");
        anchorOpen = false;
        if (!fragments[k].charFormat().isImageFormat())
          appendEscaped(out, upperCase ? fragments[k].text().toUpper() : fragments[k].text());
      }
    }
    if (anchorOpen) out += QLatin1String("</a>");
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
  const auto isHeading = [&](size_t i) {
    return blocks[i].kind == Block::Kind::heading2 || blocks[i].kind == Block::Kind::heading3;
  };
  std::vector<int> steps;
  size_t start = 0;
  qsizetype length = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const qsizetype next = shownLength(blocks[i]);
    if (i > start && length + next > kMaximumShownLength) {
      // The headings just before the cut go on with what they head; a step of headings
      // alone takes the next block too, however long it is.
      size_t cut = i;
      while (cut > start && isHeading(cut - 1)) --cut;
      if (cut > start) {
        steps.push_back(static_cast<int>(cut));
        start = cut;
        length = 0;
        for (size_t k = cut; k < i; ++k) length += shownLength(blocks[k]);
      }
    }
    length += next;
  }
  if (!blocks.empty()) steps.push_back(static_cast<int>(blocks.size()));
  return steps;
}

bool opensLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // User information before the host ("https://kelmar.example@other.example/") reads as
  // a host it does not open; even an empty one ("https://@...") is refused.
  const qsizetype authority = url.indexOf(QLatin1String("://")) + 3;
  qsizetype authorityEnd = authority;
  while (authorityEnd < url.size() && !QStringView(u"/?#\\").contains(url.at(authorityEnd))) ++authorityEnd;
  return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !parsed.host().isEmpty() && parsed.userInfo().isEmpty() &&
         !QStringView(url).mid(authority, authorityEnd - authority).contains(QLatin1Char('@'));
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
