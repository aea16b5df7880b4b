#include "ui/TextAudit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QQuickItem>
#include <QRectF>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QQuickWindow>
#include <QVariant>

#include "localization/KelmarLanguagePreference.h"
#include "support/TestSupport.h"
#include "support/WindowAtRest.h"
#include "ui/AccessibleTreeAudit.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

// The text as drawn: markup reduced to its characters.
QString shownCharacters(QQuickItem* text) {
  const QString raw = text->property("text").toString();
  const int format = text->property("textFormat").toInt();
  // Text.PlainText is 0; RichText 1, StyledText 4, MarkdownText 3, AutoText 2.
  if (format == 0) return raw;
  QTextDocument document;
  if (format == 3) document.setMarkdown(raw);
  else document.setHtml(raw);
  return document.toPlainText();
}

QString pathOf(QQuickItem* item) {
  QStringList names;
  for (QQuickItem* at = item; at; at = at->parentItem()) {
    if (!at->objectName().isEmpty()) names.prepend(at->objectName());
  }
  return names.join(QLatin1Char('/'));
}

bool shown(QQuickItem* item) {
  for (QQuickItem* at = item; at; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0.0) return false;
  }
  return true;
}

// Where the text's glyphs land, in its own coordinates.
QRectF paintedRect(QQuickItem* text) {
  const double w = text->width(), h = text->height();
  const double cw = text->property("contentWidth").toDouble();
  const double ch = text->property("contentHeight").toDouble();
  const int h_align = text->property("effectiveHorizontalAlignment").toInt();
  const int v_align = text->property("verticalAlignment").toInt();
  double x = 0, y = 0;
  if (h_align & Qt::AlignRight) x = w - cw;
  else if (h_align & Qt::AlignHCenter) x = (w - cw) / 2;
  if (v_align & Qt::AlignBottom) y = h - ch;
  else if (v_align & Qt::AlignVCenter) y = (h - ch) / 2;
  return QRectF(x, y, cw, ch);
}

// The height of one line of the text as the fonts that draw it lay it out (fallback
// fonts included: the tallest of them sets it); absent where the text sets no line box
// of its own (then Qt lays its lines out that way already) or where markup or cutting
// changes the layout.
std::optional<double> naturalLineHeight(QQuickItem* text, const QString& characters) {
  // Text.ProportionalHeight is 0, FixedHeight 1.
  const bool fixed = text->property("lineHeightMode").toInt() == 1;
  const bool squeezed = !fixed && text->property("lineHeight").toDouble() < 1.0;
  // Text.PlainText is 0; AutoText (2) lays out plain text as such.
  const int format = text->property("textFormat").toInt();
  const bool plain = format == 0 || (format == 2 && !Qt::mightBeRichText(text->property("text").toString()));
  if ((!fixed && !squeezed) || !plain || text->property("truncated").toBool()) return std::nullopt;
  QString oneLine = characters;
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QTextLayout layout(oneLine, text->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return std::nullopt;
  return line.height();
}

// Where the text's lines break inside a word, though no hyphenation point or other
// break opportunity lets them: Text.Wrap breaks a word too long for its line anywhere.
// The first such word, or empty.
QString brokenWord(QQuickItem* text, const QString& characters) {
  // Text.Wrap is 4; plain text only (Text.PlainText 0, or AutoText 2 holding no markup).
  const int format = text->property("textFormat").toInt();
  const bool plain = format == 0 || (format == 2 && !Qt::mightBeRichText(text->property("text").toString()));
  if (text->property("wrapMode").toInt() != 4 || !plain || text->property("lineCount").toInt() < 2) return {};
  const double width = text->width() - text->property("leftPadding").toDouble() - text->property("rightPadding").toDouble();
  QTextLayout layout(characters, text->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<int> ends;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ends.push_back(line.textStart() + line.textLength());
  }
  layout.endLayout();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, characters);
  for (size_t i = 0; i + 1 < ends.size(); ++i) {
    const int at = ends[i];
    if (at <= 0 || at >= characters.size()) continue;
    if (!characters.at(at - 1).isLetterOrNumber() || !characters.at(at).isLetterOrNumber()) continue;
    breaks.setPosition(at);
    if (breaks.isAtBoundary()) continue;
    int from = at, to = at;
    while (from > 0 && characters.at(from - 1).isLetterOrNumber()) --from;
    while (to < characters.size() && characters.at(to).isLetterOrNumber()) ++to;
    return characters.mid(from, at - from) + QStringLiteral(" / ") + characters.mid(at, to - at);
  }
  return {};
}

bool drawsSomething(QQuickItem* item) {
  if (!item->isVisible() || item->opacity() <= 0.0 || item->width() <= 0 || item->height() <= 0) return false;
  if (item->inherits("QQuickText")) return !item->property("text").toString().trimmed().isEmpty();
  if (item->inherits("QQuickImage")) return true;
  for (QQuickItem* child : item->childItems()) {
    if (drawsSomething(child)) return true;
  }
  return false;
}

// What an item draws that can hide a text or be hidden by one, in scene coordinates: its
// shown texts (where their glyphs land), pictures, and fills at least half opaque.
struct Drawn {
  QQuickItem* item;
  QRectF rect;
  bool text;
};

void collectDrawn(QQuickItem* item, std::vector<Drawn>& out) {
  if (!item->isVisible() || item->opacity() <= 0.0 || item->width() < 0 || item->height() < 0) return;
  if (item->inherits("QQuickText")) {
    if (!item->property("text").toString().trimmed().isEmpty())
      out.push_back({item, item->mapRectToScene(paintedRect(item)), true});
  } else if (item->inherits("QQuickImage")) {
    out.push_back({item, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())), false});
  } else if (item->inherits("QQuickRectangle")) {
    const QColor fill = item->property("color").value<QColor>();
    if (fill.alphaF() * item->opacity() >= 0.5)
      out.push_back({item, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())), false});
  }
  if (item->clip()) return;  // what it holds may run past it, but is not drawn there
  for (QQuickItem* child : item->childItems()) collectDrawn(child, out);
}

// Whether `later` is painted over `earlier`, two children of one parent.
bool paintedOver(QQuickItem* later, QQuickItem* earlier) {
  if (later->z() != earlier->z()) return later->z() > earlier->z();
  const auto children = later->parentItem()->childItems();
  return children.indexOf(later) > children.indexOf(earlier);
}

std::string span(double from, double to) { return std::to_string(int(from)) + ".." + std::to_string(int(to)); }

void audit(QQuickItem* item, const TextAuditOptions& options, std::vector<std::string>& faults) {
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  if (item->inherits("QQuickText") && shown(item)) {
    const QString characters = shownCharacters(item);
    if (!characters.trimmed().isEmpty()) {
      const QString where = pathOf(item) + QStringLiteral(" \"") + characters.left(60) + QStringLiteral("\"");
      if (item->property("truncated").toBool() && !options.mayElide.count(item->objectName())) {
        faults.push_back("cut: " + where.toStdString());
      }
      // Its lines inside its own box: a fixed line height lower than the fonts that
      // draw a line lets the glyphs run into whatever follows.
      QRectF painted = paintedRect(item);
      const double lineBox = painted.height() / std::max(1, item->property("lineCount").toInt());
      if (const auto natural = naturalLineHeight(item, characters); natural && *natural > lineBox + options.slack) {
        faults.push_back("taller than its line box (lines of " + std::to_string(int(*natural)) + " px in " +
                         std::to_string(int(lineBox)) + "): " + where.toStdString());
        painted.setHeight(painted.height() + *natural - lineBox);  // the last line runs past the box
      }
      if (const QString broken = brokenWord(item, characters); !broken.isEmpty())
        faults.push_back("broken inside a word without a hyphen (" + broken.toStdString() + "): " + where.toStdString());
      // Inside its parent, and inside each enclosing item up to the first that clips
      // (a layout that grew past its own parent carries its texts along). Vertically
      // inside the clipping items, which would cut it (a badge may hang over its card's
      // edge), up to a scrolling view's content, which runs past the view by design.
      bool vertical = true;
      for (QQuickItem* at = item->parentItem(); at && at->parentItem(); at = at->parentItem()) {
        const QRectF mapped = item->mapRectToItem(at, painted);
        const std::string which = at == item->parentItem() ? std::string("its parent") : pathOf(at).toStdString();
        if (at->width() > 0 && (mapped.left() < -options.slack || mapped.right() > at->width() + options.slack)) {
          faults.push_back("outside " + which + " (" + span(mapped.left(), mapped.right()) + " of 0.." +
                           std::to_string(int(at->width())) + "): " + where.toStdString());
          break;
        }
        if (vertical && at->clip() && at->height() > 0 &&
            (mapped.top() < -options.slack || mapped.bottom() > at->height() + options.slack)) {
          faults.push_back("cut by " + which + " vertically (" +
                           span(mapped.top(), mapped.bottom()) + " of 0.." + std::to_string(int(at->height())) +
                           "): " + where.toStdString());
          break;
        }
        if (at->clip()) break;
        if (at->parentItem() && at->parentItem()->inherits("QQuickFlickable")) vertical = false;
      }
      // Clear of its siblings that draw something: one holding the other (a backdrop,
      // a pressable area over the whole row) is by design.
      if (QQuickItem* parent = item->parentItem()) {
        const QRectF mine = item->mapRectToItem(parent, painted);
        const QRectF box = item->mapRectToItem(parent, QRectF(0, 0, item->width(), item->height()));
        bool before = true;  // a text before this one has reported the pair already
        for (QQuickItem* sibling : parent->childItems()) {
          if (sibling == item) {
            before = false;
            continue;
          }
          if ((before && sibling->inherits("QQuickText")) || !drawsSomething(sibling)) continue;
          const QRectF theirs = sibling->mapRectToItem(parent, QRectF(0, 0, sibling->width(), sibling->height()));
          if (theirs.contains(box) || box.contains(theirs)) continue;
          const QRectF overlap = mine.intersected(theirs);
          if (overlap.width() > options.slack && overlap.height() > options.slack) {
            faults.push_back("over its sibling " + pathOf(sibling).toStdString() + " (" +
                             std::to_string(int(overlap.width())) + "x" + std::to_string(int(overlap.height())) +
                             " px): " + where.toStdString());
          }
        }
      }
      // Not hidden by what is painted over it: a sibling that holds it (above it, no
      // backdrop), a cousin, or a cousin's text (each pair of texts reported once, by the
      // one painted first). Up to the card or row that holds it: two levels above its
      // parent, never past a clipping item or a scrolling view.
      {
        const QRectF mine = item->mapRectToScene(painted);
        QQuickItem* at = item;
        for (int level = 0; level < 3 && at->parentItem(); ++level) {
          QQuickItem* parent = at->parentItem();
          for (QQuickItem* other : parent->childItems()) {
            if (other == at || !paintedOver(other, at)) continue;
            // A sibling beside the text is judged above; one over the whole of it here.
            if (level == 0) {
              const QRectF box = item->mapRectToItem(parent, QRectF(0, 0, item->width(), item->height()));
              if (!other->mapRectToItem(parent, QRectF(0, 0, other->width(), other->height())).contains(box)) continue;
            }
            std::vector<Drawn> drawn;
            collectDrawn(other, drawn);
            for (const Drawn& d : drawn) {
              const QRectF overlap = mine.intersected(d.rect);
              if (overlap.width() <= options.slack || overlap.height() <= options.slack) continue;
              const std::string what = level == 0 ? "its sibling " : d.text ? "its cousin's text " : "its cousin ";
              faults.push_back("covered by " + what + pathOf(d.item).toStdString() + " (" +
                               std::to_string(int(overlap.width())) + "x" + std::to_string(int(overlap.height())) +
                               " px): " + where.toStdString());
            }
          }
          if (parent->clip() || parent->inherits("QQuickFlickable") ||
              (parent->parentItem() && parent->parentItem()->inherits("QQuickFlickable")))
            break;
          at = parent;
        }
      }
      const QString missing = missingGlyphs(characters, item->property("font").value<QFont>());
      if (!missing.isEmpty()) faults.push_back("no glyph for \"" + missing.toStdString() + "\": " + where.toStdString());
    }
  }
  for (QQuickItem* child : item->childItems()) audit(child, options, faults);
}

}  // namespace

namespace {

bool drawsGlyphZero(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return true;
    }
  }
  return false;
}

}  // namespace

QString missingGlyphs(const QString& text, const QFont& font) {
  QString missing;
  if (!drawsGlyphZero(text, font)) return missing;
  // Which characters: each alone (a whole cluster stays together by code point).
  for (const uint cp : text.toUcs4()) {
    const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    const QChar first = one.at(0);
    // Line breaks and other controls take no glyph of their own.
    if (first.isSpace() || first.category() == QChar::Other_Control || first.category() == QChar::Other_Format) continue;
    if (!missing.contains(one) && drawsGlyphZero(one, font)) missing += one;
  }
  return missing;
}

std::vector<std::string> auditTexts(QQuickItem* root, const TextAuditOptions& options) {
  std::vector<std::string> faults;
  if (root) audit(root, options, faults);
  // Scenes audited one after another show the same backdrops: painted once for them all.
  keepPicturesShownUnder(root);
  return faults;
}

std::vector<std::string> everyLanguageID() {
  std::vector<std::string> ids;
  for (const auto& language : localization::KelmarLanguagePreference::supportedLanguages()) ids.push_back(language.id);
  return ids;
}

std::string languageTestName(const std::string& language) {
  std::string name = language;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

void auditInBothAppearances(QmlHarness& harness, QQuickWindow& window, const std::string& language,
                            const std::string& scene, const TextAuditOptions& options, const std::string& picture) {
  auto& environment = ui::DesignEnvironment::instance();
  // The accessible tree does not change with the language or the appearance: read once.
  if (language == "en")
    for (const auto& fault : auditAccessibleTree(window.contentItem())) ADD_FAILURE() << scene << ": " << fault;
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    environment.setAppearance(appearance);
    // The audit reads geometry, which the appearance does not animate; a picture waits
    // for the colours to settle as well (only where one is taken: the wait costs time).
    const bool pictured = !picture.empty() && isGalleryLanguage(language);
    if (pictured) {
      EXPECT_TRUE(waitUntilAtRest(window)) << language << " " << scene << ": still moving after 2 s";
    } else {
      harness.processEventsFor(std::chrono::milliseconds(30));
    }
    const std::string name = appearance == ui::Appearance::dark ? "dark" : "light";
    for (const auto& fault : auditTexts(window.contentItem(), options)) {
      ADD_FAILURE() << language << " " << scene << " " << name << ": " << fault;
    }
    if (pictured) {
      const std::string file = picture + "-" + language + "-" + name + ".png";
      EXPECT_FALSE(grabToPng(window, binaryDir() / "ui-gallery" / file).isNull()) << file;
    }
  }
  environment.setAppearance(ui::Appearance::light);
}

}  // namespace kelmar::testing
