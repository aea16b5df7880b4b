#pragma once
// Checks every shown text of a window for the three faults a translation brings out:
// a text cut where its design does not allow it, a text painted outside its parent, and
// a character no installed font can draw (a missing glyph in the laid-out glyph runs,
// which take font fallback into account).
#include <map>
#include <string>
#include <vector>

#include <QString>

class QFont;
class QQuickItem;

namespace kelmar::testing {

struct TextAuditOptions {
  // Texts allowed to be cut (elided), by objectName, each with the reason.
  std::map<QString, std::string> mayElide;
  // Allowed overhang of the painted text beyond its parent, in pixels (anti-aliasing).
  double slack = 1.0;
};

// One line per fault in the visible texts under `root`, each naming the text's path of
// object names and the text itself; empty when all is well.
std::vector<std::string> auditTexts(QQuickItem* root, const TextAuditOptions& options = {});

// The characters of `text` that `font`, with the fallback fonts, draws as glyph 0.
QString missingGlyphs(const QString& text, const QFont& font);

}  // namespace kelmar::testing
