// The boxes TextLinkControls lays over a text's links are the runs a walk across each
// probed line, pixel by pixel, finds with the text's own linkAt: for styled and rich
// text, wrapped and centred, links that run onto the next line, touch each other, are
// one letter wide or appear twice, and a width that ends inside a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QMetaObject>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include "ui/QmlHarness.h"

namespace kelmar::testing {
namespace {

struct Box {
  QString link;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

std::string describe(const std::vector<Box>& boxes) {
  std::ostringstream out;
  for (const Box& b : boxes)
    out << b.link.toStdString() << " " << b.x << "," << b.y << " " << b.width << "x" << b.height << "\n";
  return out.str();
}

// Every pixel of every probed line asked in turn, as the boxes are defined.
std::vector<Box> walkedBoxes(QQuickItem* text) {
  const bool rich = text->property("textFormat").toInt() == 1;  // Text.RichText
  const bool fixedHeight = text->property("lineHeightMode").toInt() == 1;  // Text.FixedHeight
  const double lineHeight = fixedHeight ? text->property("lineHeight").toDouble()
                                        : QFontMetricsF(text->property("font").value<QFont>()).height() *
                                              text->property("lineHeight").toDouble();
  const double contentHeight = text->property("contentHeight").toDouble();
  const int lines = rich ? std::max(1, int(std::lround(contentHeight / std::max(1.0, lineHeight))))
                         : std::max(1, text->property("lineCount").toInt());
  const double step = contentHeight / lines / 2;
  const double height = text->height();
  const double top = height > contentHeight && (text->property("verticalAlignment").toInt() & Qt::AlignVCenter)
                         ? (height - contentHeight) / 2
                         : 0;
  const double width = text->width();
  std::vector<Box> result;
  for (int row = 0; row < 2 * lines; ++row) {
    const double y = top + row * step + step / 2;
    QString current;
    double start = 0;
    for (double x = 0; x <= width + 1; x += 1) {
      QString here;
      if (x <= width)
        QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, here), Q_ARG(qreal, x), Q_ARG(qreal, y));
      if (here == current) continue;
      if (!current.isEmpty()) {
        auto same = std::find_if(result.begin(), result.end(), [&](const Box& box) {
          return box.link == current && box.x == start && box.width == x - start && box.y + box.height >= y - 1.5 * step;
        });
        if (same != result.end()) same->height = y + step / 2 - same->y;
        else result.push_back({current, start, y - step / 2, x - start, step});
      }
      current = here;
      start = x;
    }
  }
  return result;
}

std::vector<Box> measuredBoxes(QObject* controls) {
  std::vector<Box> boxes;
  for (const QVariant& entry : controls->property("boxes").toList()) {
    const QVariantMap map = entry.toMap();
    boxes.push_back({map.value(QStringLiteral("link")).toString(), map.value(QStringLiteral("x")).toDouble(),
                     map.value(QStringLiteral("y")).toDouble(), map.value(QStringLiteral("width")).toDouble(),
                     map.value(QStringLiteral("height")).toDouble()});
  }
  return boxes;
}

bool sameBoxes(const std::vector<Box>& a, const std::vector<Box>& b) {
  const auto near = [](double p, double q) { return std::abs(p - q) < 1e-9; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const Box& p, const Box& q) {
           return p.link == q.link && near(p.x, q.x) && near(p.y, q.y) && near(p.width, q.width) &&
                  near(p.height, q.height);
         });
}

TEST(TextLinkBoxes, AreTheRunsAPixelByPixelWalkFinds) {
  struct Case {
    const char* name;
    int format;  // Text.StyledText 4, Text.RichText 1
    double width;
    int alignment;
    const char* text;
  };
  const Case cases[] = {
      {"a centred notice with two links", 4, 420, Qt::AlignHCenter,
       "Steam is not installed in this bottle yet. <a href=\"kelmar:install\">Install it now</a> or read "
       "<a href=\"https://example.com/help\">how the bottle works</a> before you start."},
      {"a link that runs onto the next line", 4, 190, Qt::AlignLeft,
       "Before you go on, <a href=\"https://example.com/terms\">read the terms of the service in full</a>, please."},
      {"links that touch, and a width ending inside a pixel", 4, 250.5, Qt::AlignRight,
       "<a href=\"one\">First</a><a href=\"two\">Second</a> and <b><a href=\"three\">bold third</a></b>"},
      {"a one-letter link and the same link twice", 4, 300, Qt::AlignLeft,
       "Pick <a href=\"a\">a</a> or <a href=\"b\">bee</a>, then <a href=\"a\">a</a> again."},
      {"rich text, wrapped", 1, 230, Qt::AlignHCenter,
       "<p>Read the <a href=\"https://example.com/privacy\">privacy notice</a> and the "
       "<a href=\"https://example.com/terms\">terms</a> of the store.</p>"},
      {"small print", 4, 360, Qt::AlignLeft,
       "<small>Read <a href=\"https://example.com/x\">it</a> here</small> or <a href=\"y\">there</a>"},
  };
  QmlHarness harness;
  auto page = harness.createPage(QStringLiteral(R"QML(
    Text {
        objectName: "linked"
        x: 10; y: 10
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        TextLinkControls { objectName: "controls" }
    })QML"),
                                 480, 320, QStringLiteral("design/TextLinkBoxesProbe.qml"));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(harness.show(page.get()), nullptr);
  auto* text = page->findChild<QQuickItem*>(QStringLiteral("linked"));
  auto* controls = page->findChild<QObject*>(QStringLiteral("controls"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(controls, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controls->setProperty("boxes", QVariantList());
    text->setProperty("textFormat", c.format);
    text->setProperty("horizontalAlignment", c.alignment);
    text->setWidth(c.width);
    text->setProperty("text", QString::fromUtf8(c.text));
    ASSERT_TRUE(harness.waitFor([&] { return !measuredBoxes(controls).empty(); }));
    const std::vector<Box> walked = walkedBoxes(text);
    ASSERT_FALSE(walked.empty());
    // A later change of the text's lines measures again; the boxes settle on the walk's.
    EXPECT_TRUE(harness.waitFor([&] { return sameBoxes(measuredBoxes(controls), walked); }))
        << "measured:\n" << describe(measuredBoxes(controls)) << "walked:\n" << describe(walked);
  }
}

}  // namespace
}  // namespace kelmar::testing
