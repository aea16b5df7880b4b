/*
 * Lays a text out and asks Qt letter by letter which face drew it, so a fallback font shows up
 * under its script.
 */
#include "ui/DrawnFaces.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QTextLayout>

namespace kelmar::testing {

std::string DrawnFaces::describe() const {
  std::string all;
  // Map order puts 'L' before 'O', so Latin comes first; without letters the result is empty.
  for (const auto& [script, names] : faces) {
    all += script == 'L' ? "Latin " : "other ";
    for (const auto& name : names) all += name + "; ";
  }
  return all;
}

DrawnFaces drawnFaces(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  // Glyph runs exist only for laid-out lines; createLine() turns invalid once the text is used up.
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  DrawnFaces drawn;
  for (int i = 0; i < text.size(); ++i) {
    // Digits, spaces and punctuation count for neither script.
    if (!text.at(i).isLetter()) continue;
    const char script = text.at(i).script() == QChar::Script_Latin ? 'L' : 'O';
    for (const QGlyphRun& run : layout.glyphRuns(i, 1)) {
      const QRawFont face = run.rawFont();
      drawn.weights[script].insert(QFontDatabase::weight(face.familyName(), face.styleName()));
      drawn.faces[script].insert((face.familyName() + QLatin1Char(' ') + face.styleName()).toStdString());
      if (script == 'O') drawn.otherFamilies.insert(face.familyName());
    }
  }
  return drawn;
}

}  // namespace kelmar::testing
