#include "ui/design/TextLinkLayout.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QQuickItem>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QVariantMap>

namespace kelmar::ui {
namespace {

// Text.RichText, Text.AlignRight, Text.AlignHCenter, Text.AlignBottom, Text.AlignVCenter.
constexpr int kRichText = 1;
constexpr int kAlignRight = Qt::AlignRight;
constexpr int kAlignHCenter = Qt::AlignHCenter;
constexpr int kAlignBottom = Qt::AlignBottom;
constexpr int kAlignVCenter = Qt::AlignVCenter;

qreal number(const QQuickItem* item, const char* name) { return item->property(name).toReal(); }

// Where the item places what it laid out within the room it has, as it draws it.
qreal aligned(qreal laidOut, qreal room, int alignment, int far, int centre) {
  if (alignment & far) return room - laidOut;
  if (alignment & centre) return (room - laidOut) / 2;
  return 0;
}

}  // namespace

QVariantList TextLinkLayout::boxes(QQuickItem* text) const {
  QVariantList out;
  if (!text || text->property("textFormat").toInt() != kRichText) return out;
  // A rich Text lays its text out in a document of its own, its child.
  const QTextDocument* document = text->findChild<QTextDocument*>(QString(), Qt::FindDirectChildrenOnly);
  if (!document) return out;
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  const QSizeF laidOut = document->size();
  const qreal left = number(text, "leftPadding");
  const qreal top = number(text, "topPadding");
  const qreal roomWidth = text->width() - left - number(text, "rightPadding");
  const qreal roomHeight = text->height() - top - number(text, "bottomPadding");
  // The item's own mirroring of its alignment is left alone: its links are read as laid out.
  const qreal dx = left + aligned(laidOut.width(), roomWidth, text->property("horizontalAlignment").toInt(),
                                  kAlignRight, kAlignHCenter);
  const qreal dy = top + std::max<qreal>(0, aligned(laidOut.height(), roomHeight,
                                                   text->property("verticalAlignment").toInt(), kAlignBottom,
                                                   kAlignVCenter));
  int index = -1;
  QString previous;  // the address of the fragment just before, empty after one that opens none
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    if (!lines) continue;
    const QPointF origin = layout->blockBoundingRect(block).topLeft() + QPointF(dx, dy);
    previous.clear();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QString link = fragment.charFormat().anchorHref();
      if (link.isEmpty()) {
        previous.clear();
        continue;
      }
      if (link != previous) ++index;
      previous = link;
      const int start = fragment.position() - block.position();
      const int end = start + fragment.length();
      // From the line the fragment starts on to the one it ends on.
      for (int i = std::max(0, lines->lineForTextPosition(start).lineNumber()); i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        if (line.textStart() >= end) break;
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to) continue;
        // White space a line ends in is no part of its drawn words.
        int lineStart = line.textStart();
        const qreal left = line.cursorToX(&lineStart);
        const qreal right = left + line.naturalTextWidth();
        int cursor = from;
        const qreal a = std::clamp(line.cursorToX(&cursor), left, right);
        cursor = to;
        const qreal b = std::clamp(line.cursorToX(&cursor), left, right);
        if (std::abs(b - a) < 0.5) continue;
        const QRectF box(origin.x() + std::min(a, b), origin.y() + line.y(), std::abs(b - a), line.height());
        // A link in several fragments of one line (a bold word inside it) is one box.
        if (!out.isEmpty()) {
          QVariantMap last = out.back().toMap();
          if (last.value(QStringLiteral("index")).toInt() == index &&
              std::abs(last.value(QStringLiteral("y")).toReal() - box.y()) < 0.5) {
            const qreal x0 = std::min(last.value(QStringLiteral("x")).toReal(), box.x());
            const qreal x1 = std::max(last.value(QStringLiteral("x")).toReal() + last.value(QStringLiteral("width")).toReal(),
                                      box.right());
            last[QStringLiteral("x")] = x0;
            last[QStringLiteral("width")] = x1 - x0;
            out.back() = last;
            continue;
          }
        }
        out.push_back(QVariantMap{{QStringLiteral("index"), index},
                                  {QStringLiteral("link"), link},
                                  {QStringLiteral("x"), box.x()},
                                  {QStringLiteral("y"), box.y()},
                                  {QStringLiteral("width"), box.width()},
                                  {QStringLiteral("height"), box.height()}});
      }
    }
  }
  return out;
}

}  // namespace kelmar::ui
