// The release notes' inline runs. The notes come from the release feed: the reader runs
// with HTML off and its result is rebuilt from the character formats, so no tag, style,
// image or address of the notes reaches the text item other than the ones made here.
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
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

void appendFragment(QString& out, const QTextFragment& fragment) {
  const QTextCharFormat format = fragment.charFormat();
  if (format.isImageFormat()) return;
  QString text;
  appendEscaped(text, fragment.text());
  if (text.isEmpty()) return;
  const bool link = format.isAnchor() && opensLink(format.anchorHref());
  QString open;
  QString close;
  const auto wrap = [&](bool on, const char* tag) {
    if (!on) return;
    open += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>');
    close.prepend(QLatin1String("</") + QLatin1String(tag) + QLatin1Char('>'));
  };
  if (link) {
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

}  // namespace

bool opensLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !parsed.host().isEmpty();
}

QString inlineRichText(const QString& text) {
  QTextDocument document;
  document.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                             QTextDocument::MarkdownNoHTML));
  QString out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!out.isEmpty() && block.length() > 1) out += QLatin1Char(' ');
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) appendFragment(out, fragment.fragment());
  }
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
