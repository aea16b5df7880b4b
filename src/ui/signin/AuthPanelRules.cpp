/*
 * Sizes a row of equal-width children, splits a sentence into text and link runs, and turns plain
 * strings into Qt styled text. A sentence goes through runs() first; its result feeds styledText()
 * for drawing and plainText() for its words alone, so the two agree. Text stays raw until the
 * styled string is built, where escapedStyledText() escapes each stretch once. No state is kept
 * between calls.
 */
#include "ui/signin/AuthPanelRules.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "account/KelmarServiceConfiguration.h"

namespace kelmar::ui {

namespace AuthEqualWidthRow {

Layout layout(double spacing, std::optional<double> proposedWidth, const std::vector<double>& idealWidths,
              const std::function<double(std::size_t, double)>& heightFor) {
  const std::size_t n = idealWidths.size();
  // The test for n > 0 matters because n is unsigned: n - 1 on an empty row would wrap to a huge
  // count of gaps.
  const double gaps = spacing * double(n > 0 ? n - 1 : 0);
  const double widest = n == 0 ? 0 : *std::max_element(idealWidths.begin(), idealWidths.end());
  Layout out;
  out.width = proposedWidth ? *proposedWidth : double(n) * widest + gaps;
  // With spacing 10, a proposed width of 210 and ideal widths 80 and 100, the gaps take 10 and
  // each share is 100, so the widest child just fits and the frames start at 0 and 110. At a width
  // of 200 the share is 95 and the children stack.
  const double share = (out.width - gaps) / double(n >= 2 ? n : 1);
  out.sideBySide = widest <= share;
  double y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (out.sideBySide) {
      const double height = heightFor(i, share);
      out.frames.push_back({double(i) * (share + spacing), 0, share, height});
      out.height = std::max(out.height, height);
    } else {
      const double height = heightFor(i, out.width);
      out.frames.push_back({0, y, out.width, height});
      y += height + spacing;
      out.height += height;
    }
  }
  // The stacked heights are summed without spacing, so the n - 1 gaps are added once here. Taking
  // y instead would count a gap after the last child.
  if (!out.sideBySide) out.height += gaps;
  return out;
}

}  // namespace AuthEqualWidthRow

namespace AuthLegalText {
namespace {

// "[text](destination)" at `at`, or nothing.
std::optional<std::pair<Run, std::size_t>> inlineLink(const std::string& s, std::size_t at) {
  if (s[at] != '[') return std::nullopt;
  const std::size_t close = s.find(']', at + 1);
  if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != '(') return std::nullopt;
  const std::size_t end = s.find(')', close + 2);
  if (end == std::string::npos) return std::nullopt;
  const std::string text = s.substr(at + 1, close - at - 1);
  const std::string destination = s.substr(close + 2, end - close - 2);
  // The closing bracket found is the first one, so "[a [b](c)" gives the text "a [b" at its first
  // bracket. Refusing it leaves that bracket plain, and runs() finds the link "[b](c)" when it
  // gets there.
  if (text.find('[') != std::string::npos || destination.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  return std::pair{Run{text, destination, false}, end + 1};
}

}  // namespace

std::vector<Run> runs(const std::string& sentence, const net::URL& legalSiteBase) {
  std::vector<Run> out;
  std::string plain;
  std::size_t i = 0;
  while (i < sentence.size()) {
    if (auto link = inlineLink(sentence, i)) {
      // The exchange hands over the collected plain text and empties the buffer, so the text after
      // the link starts a new run.
      if (!plain.empty()) out.push_back({std::exchange(plain, {}), std::nullopt, false});
      out.push_back(link->first);
      i = link->second;
    } else {
      plain += sentence[i++];
    }
  }
  if (!plain.empty()) out.push_back({plain, std::nullopt, false});

  // The configuration's own page rules, over the given base.
  account::KelmarServiceConfiguration pages = account::KelmarServiceConfiguration::current();
  pages.legalSiteBaseURL = legalSiteBase;
  for (Run& run : out) {
    if (!run.link) continue;
    const auto target = net::URL::parse(*run.link);
    // A destination that does not parse as a URL stays a link with its text unchanged and is not
    // marked legal.
    if (!target || target->scheme() != "kelmar-legal") continue;
    run.link = (*run.link == "kelmar-legal:privacy" ? pages.privacyPolicyURL() : pages.termsOfServiceURL()).absoluteString();
    run.isLegal = true;
  }
  return out;
}

std::string styledText(const std::vector<Run>& runs, const std::string& linkColor) {
  std::string out;
  for (const Run& run : runs) {
    if (!run.link) {
      out += escapedStyledText(run.text);
    } else if (run.isLegal) {
      out += "<a href=\"" + escapedStyledText(*run.link) + "\"><font color=\"" + linkColor + "\"><u>" +
             escapedStyledText(run.text) + "</u></font></a>";
    } else {
      out += "<a href=\"" + escapedStyledText(*run.link) + "\">" + escapedStyledText(run.text) + "</a>";
    }
  }
  return out;
}

std::string plainText(const std::vector<Run>& runs) {
  std::string out;
  for (const Run& run : runs) out += run.text;
  return out;
}

}  // namespace AuthLegalText

std::string escapedStyledText(const std::string& text) {
  std::string out;
  // Each input character is looked at once, so the "&" of an entity just written is not escaped
  // again. Bytes of multi-byte UTF-8 characters match no case and pass through.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

std::string highlightedStyledText(const std::string& text, const std::vector<TextHighlight>& highlights) {
  struct Span {
    std::size_t at;
    std::size_t length;
    const TextHighlight* highlight;
  };
  std::vector<Span> spans;
  for (const TextHighlight& highlight : highlights) {
    if (highlight.needle.empty()) continue;
    const std::size_t at = text.find(highlight.needle);
    if (at == std::string::npos) continue;
    // Spans are half-open, and the earlier highlight in the list wins. In "sign in now", "sign in"
    // covers 0 to 7 and "in now" 5 to 11; as 5 < 7 and 0 < 11, the second is dropped, with no
    // search for a later occurrence.
    const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
      return at < s.at + s.length && s.at < at + highlight.needle.size();
    });
    if (!overlaps) spans.push_back({at, highlight.needle.size(), &highlight});
  }
  // Spans were collected in highlight order. The loop below needs them in text order, or span.at -
  // from would wrap below zero.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
  std::string out;
  std::size_t from = 0;
  for (const Span& span : spans) {
    out += escapedStyledText(text.substr(from, span.at - from));
    out += span.highlight->open + escapedStyledText(text.substr(span.at, span.length)) + span.highlight->close;
    from = span.at + span.length;
  }
  out += escapedStyledText(text.substr(from));
  return out;
}

}  // namespace kelmar::ui
