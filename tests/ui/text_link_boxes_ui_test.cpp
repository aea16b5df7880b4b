// The boxes TextLinkControls lays over a rich text's links are where the text's own
// linkAt finds each link, pixel by pixel, along every line: for wrapped, centred,
// right-aligned and padded text, line spacing, links that run onto the next line,
// touch each other, are one letter wide or appear twice, and a width that ends inside
// a pixel, and a release note's link with a bold word inside. A text without links gets
// no boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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
#include "ui/settings/UpdatesPageRules.h"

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

QString linkAt(QQuickItem* text, double x, double y) {
  QString here;
  QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, here), Q_ARG(qreal, x), Q_ARG(qreal, y));
  return here;
}

// Each box lies on its link's words: the text's own linkAt names the box's link at its
// middle and a pixel inside either end of it.
std::string boxesOffTheirWords(QQuickItem* text, const std::vector<Box>& boxes) {
  std::ostringstream out;
  for (const Box& b : boxes) {
    const double y = b.y + b.height / 2;
    for (const double x : {b.x + 1, b.x + b.width / 2, b.x + b.width - 1}) {
      const QString found = linkAt(text, x, y);
      if (found != b.link) out << b.link.toStdString() << " box at " << x << "," << y << " finds '" << found.toStdString() << "'\n";
    }
  }
  return out.str();
}

// Every pixel along the middle of a line, from its first link's box to its last one's,
// where linkAt finds a link lies in a box of that link (within a pixel of its edges).
// (Past the end of a line's words linkAt still names the last character's link.)
std::string linkPixelsOutsideTheBoxes(QQuickItem* text, const std::vector<Box>& boxes) {
  std::ostringstream out;
  for (const Box& line : boxes) {
    const double y = line.y + line.height / 2;
    double from = line.x;
    double to = line.x + line.width;
    for (const Box& b : boxes) {
      if (y < b.y || y > b.y + b.height) continue;
      from = std::min(from, b.x);
      to = std::max(to, b.x + b.width);
    }
    (void)text;
    for (double x = std::floor(from); x <= to; x += 1) {
      const QString here = linkAt(text, x, y);
      if (here.isEmpty()) continue;
      const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
        return b.link == here && x >= b.x - 1 && x <= b.x + b.width + 1 && y >= b.y && y <= b.y + b.height;
      });
      if (!inside) out << here.toStdString() << " at " << x << "," << y << " lies in no box of it\n";
    }
  }
  return out.str();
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

TEST(TextLinkBoxes, LieOnTheWordsTheTextsOwnLinkAtFinds) {
  struct Case {
    const char* name;
    double width;
    int alignment;
    QString text;
    int links;       // links the text holds, each with a box of its own
    bool twoLines;   // a link runs onto the next line, with a box there too
  };
  const Case cases[] = {
      {"a centred notice with two links", 420, Qt::AlignHCenter,
       "Steam is not installed in this bottle yet. <a href=\"kelmar:install\">Install it now</a> or read "
       "<a href=\"https://example.com/help\">how the bottle works</a> before you start.",
       2, false},
      {"a link that runs onto the next line", 190, Qt::AlignLeft,
       "Before you go on, <a href=\"https://example.com/terms\">read the terms of the service in full</a>, please.", 1,
       true},
      {"links that touch, and a width ending inside a pixel", 250.5, Qt::AlignRight,
       "<a href=\"one\">First</a><a href=\"two\">Second</a> and <b><a href=\"three\">bold third</a></b>", 3, false},
      {"a one-letter link and the same link twice", 300, Qt::AlignLeft,
       "Pick <a href=\"a\">a</a> or <a href=\"b\">bee</a>, then <a href=\"a\">a</a> again.", 3, false},
      {"a paragraph, wrapped and centred", 230, Qt::AlignHCenter,
       "<p>Read the <a href=\"https://example.com/privacy\">privacy notice</a> and the "
       "<a href=\"https://example.com/terms\">terms</a> of the store.</p>",
       2, false},
      {"small print", 360, Qt::AlignLeft,
       "<small>Read <a href=\"https://example.com/x\">it</a> here</small> or <a href=\"y\">there</a>", 2, false},
      {"anchors of one address with only tags between them are one link", 360, Qt::AlignLeft,
       "<a href=\"a\">one </a><b><a href=\"a\">two</a></b><i><a href=\"a\"> three</a></i> and <a href=\"c\">four</a>, "
       "<a href=\"c\">five</a>",
       3, false},
      // A release note's link with marks inside is one link, and the one after it has
      // its control on its own words.
      {"a note's link with a bold word inside, and one after it", 300, Qt::AlignLeft,
       ui::ReleaseNotesMarkdown::inlineRichText(QStringLiteral(
           "Read [the **full** *release* notes](https://kelmar.example/n) first, then [more](https://kelmar.example/m).")),
       2, false},
  };
  QmlHarness harness;
  auto page = harness.createPage(QStringLiteral(R"QML(
    Text {
        objectName: "linked"
        x: 10; y: 10
        leftPadding: 7; topPadding: 5
        wrapMode: Text.WordWrap
        textFormat: Text.RichText
        font.pixelSize: 14
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.3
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
    text->setProperty("horizontalAlignment", c.alignment);
    text->setWidth(c.width);
    text->setProperty("text", c.text);
    ASSERT_TRUE(harness.waitFor([&] {
      std::set<int> seen;
      for (const QVariant& entry : controls->property("boxes").toList())
        seen.insert(entry.toMap().value(QStringLiteral("index")).toInt());
      return int(seen.size()) == c.links;
    })) << describe(measuredBoxes(controls));
    const std::vector<Box> boxes = measuredBoxes(controls);
    EXPECT_EQ(boxesOffTheirWords(text, boxes), "") << describe(boxes);
    EXPECT_EQ(linkPixelsOutsideTheBoxes(text, boxes), "") << describe(boxes);
    if (c.twoLines) {
      EXPECT_GT(boxes.size(), size_t(c.links)) << "a box on each line: " << describe(boxes);
    }
    // Each link's control lies on its first box, so its ring does.
    int stops = 0;
    std::vector<QQuickItem*> pressables;
    findItem(text, [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String("textLink")) pressables.push_back(item);
      return false;
    });
    // The links' own controls stand on their first boxes.
    for (QQuickItem* link : pressables) {
      const QVariantList own = link->property("boxes").toList();
      ASSERT_FALSE(own.isEmpty());
      const QVariantMap first = own.front().toMap();
      EXPECT_DOUBLE_EQ(link->x(), first.value(QStringLiteral("x")).toDouble());
      EXPECT_DOUBLE_EQ(link->y(), first.value(QStringLiteral("y")).toDouble());
      EXPECT_GT(link->width(), 0);
      ++stops;
    }
    EXPECT_EQ(stops, c.links);
  }

  // A text without a link has no boxes, and a change of width moves the boxes with the
  // words.
  text->setProperty("text", QStringLiteral("Nothing to open here at all."));
  EXPECT_TRUE(harness.waitFor([&] { return measuredBoxes(controls).empty(); }));
  text->setProperty("horizontalAlignment", int(Qt::AlignHCenter));
  text->setProperty("text", QStringLiteral("Read <a href=\"https://example.com/t\">the terms</a> first."));
  ASSERT_TRUE(harness.waitFor([&] { return measuredBoxes(controls).size() == 1; })) << describe(measuredBoxes(controls)) << controls->property("found").toList().size() << " found, for " << controls->property("measuredFor").toString().toStdString();
  const double narrow = measuredBoxes(controls).front().x;
  text->setWidth(460);
  ASSERT_TRUE(harness.waitFor([&] { return measuredBoxes(controls).front().x > narrow + 20; }))
      << describe(measuredBoxes(controls));
  EXPECT_EQ(boxesOffTheirWords(text, measuredBoxes(controls)), "");
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
