#pragma once
// Checks every shown text of a window for the faults a translation brings out: a text
// cut where its design does not allow it; lines taller than the text's own line box (a
// fixed line height below the fallback font's); a text painted outside its parent
// (sideways, or above or below it, up to the first clipping item or scrolling view); a
// text painting over a sibling, or hidden under what is painted over it (a sibling over
// the whole of it, a cousin or a cousin's text, up to its card or row); and a character no installed font can draw (a missing
// glyph in the laid-out glyph runs, which take font fallback into account).
#include <map>
#include <string>
#include <vector>

#include <QString>

class QFont;
class QQuickItem;
class QQuickWindow;

namespace kelmar::testing {

struct TextAuditOptions {
  // Texts allowed to be cut (elided), by objectName, each with the reason.
  std::map<QString, std::string> mayElide;
  // Allowed overhang of the painted text beyond its parent, in pixels (anti-aliasing).
  double slack = 1.0;
};

// One line per fault in the visible texts under `root`, each naming the text's path of
// object names and the text itself; empty when all is well. The full-window pictures
// shown under `root` are then held for the rest of the harness's life (see
// QmlHarness::keepPictures), so the scenes a test audits next share them.
std::vector<std::string> auditTexts(QQuickItem* root, const TextAuditOptions& options = {});

// The interface languages' identifiers, in the preference's order, for a test run once
// per language; and a test name for each (gtest allows no '-').
std::vector<std::string> everyLanguageID();
std::string languageTestName(const std::string& language);

// Audits what `window` shows in the light and then the dark appearance (the appearance
// is light again afterwards), and in English its accessible tree (AccessibleTreeAudit.h),
// each fault reported as a failure under `scene`; in the gallery's languages
// (galleryLanguages in QmlHarness.h) each appearance is also pictured to
// <build>/ui-gallery/<picture>-<language>-<appearance>.png when `picture` is given.
class QmlHarness;
void auditInBothAppearances(QmlHarness& harness, QQuickWindow& window, const std::string& language,
                            const std::string& scene, const TextAuditOptions& options = {},
                            const std::string& picture = {});

// The characters of `text` that `font`, with the fallback fonts, draws as glyph 0.
QString missingGlyphs(const QString& text, const QFont& font);

}  // namespace kelmar::testing
