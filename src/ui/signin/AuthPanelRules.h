#pragma once
// Rules of the sign-in panels that are more than a binding: the equal-width row's
// sizes and places, the legal sentence's links, and the highlighted words of a
// formatted message. Plain values; the QML lays out what they answer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/URL.h"

namespace kelmar::ui {

namespace AuthEqualWidthRow {

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

struct Layout {
  bool sideBySide = true;
  double width = 0;
  double height = 0;
  std::vector<Frame> frames;  // top-leading, in the row's own coordinates
  bool operator==(const Layout&) const = default;
};

// The children side by side at equal shares when the widest ideal width fits a share
// of the row, else stacked at full width. `heightFor(i, width)` is child i's height
// for a proposed width; no proposed width makes the row n ideal widths plus the gaps.
Layout layout(double spacing, std::optional<double> proposedWidth, const std::vector<double>& idealWidths,
              const std::function<double(std::size_t, double)>& heightFor);

}  // namespace AuthEqualWidthRow

namespace AuthLegalText {

// One stretch of the sentence; `link` is where it leads, absent for plain text.
struct Run {
  std::string text;
  std::optional<std::string> link;
  bool isLegal = false;  // a resolved "kelmar-legal" link, drawn muted and underlined
  bool operator==(const Run&) const = default;
};

// The sentence's inline links ("[words](destination)"); a sentence that does not parse
// is one plain run. "kelmar-legal:privacy" leads to the privacy page under `base`,
// every other "kelmar-legal" link to the terms page; links of other schemes stay.
std::vector<Run> runs(const std::string& sentence, const net::URL& legalSiteBase);

// The runs as Qt styled text: legal links underlined in `linkColor` ("#rrggbb").
std::string styledText(const std::vector<Run>& runs, const std::string& linkColor);

// The runs' words alone, as a screen reader reads the sentence.
std::string plainText(const std::vector<Run>& runs);

}  // namespace AuthLegalText

// Escapes text for Qt styled text.
std::string escapedStyledText(const std::string& text);

struct TextHighlight {
  std::string needle;
  std::string open;   // styled-text tags around the first occurrence
  std::string close;
};

// `text` as styled text with the first literal occurrence of each needle wrapped in its
// tags; a needle that does not occur (or is empty) leaves the text plain there.
std::string highlightedStyledText(const std::string& text, const std::vector<TextHighlight>& highlights);

}  // namespace kelmar::ui
