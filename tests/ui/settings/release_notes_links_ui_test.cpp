// The release notes' links: a link is drawn only where every word of its text, as a
// reader takes it in, shows what it opens, and only an https address without user
// information opens. A link with marks inside it is one anchor.
#include <gtest/gtest.h>

#include <QString>

#include "ui/settings/UpdatesPageRules.h"

namespace kelmar::ui {
namespace {

namespace Notes = ReleaseNotesMarkdown;

bool drawnAsLink(const QString& shown, const QString& href) {
  return Notes::inlineRichText(QLatin1Char('[') + shown + QStringLiteral("](") + href + QLatin1Char(')'))
      .contains(QStringLiteral("<a href="));
}

TEST(ReleaseNotesLinks, AWordThatReadsAsAHostOpensOnlyThatHost) {
  const QString evil = QStringLiteral("https://evil.example/");
  const QString good = QStringLiteral("https://good.example/");
  const struct Row {
    const char16_t* shown;
    const QString& href;
    bool link;
  } rows[] = {
      // Characters that draw nothing, inside the host.
      {u"good\u200B.example", evil, false},
      {u"good\u200C.example", evil, false},
      {u"good.\u200Dexample", evil, false},
      {u"good\u2060.example", evil, false},
      {u"\uFEFFgood.example", evil, false},
      {u"good\u00AD.example", evil, false},
      // Dots that are not U+002E.
      {u"good\u2024example", evil, false},
      {u"good\uFF0Eexample", evil, false},
      {u"good\u3002example", evil, false},
      {u"good\uFF61example", evil, false},
      // Punctuation around the host, a port, a later word.
      {u"good.example.", evil, false},
      {u"good.example, official", evil, false},
      {u"(good.example)", evil, false},
      {u"\u00ABgood.example\u00BB", evil, false},
      {u"\"good.example\"!", evil, false},
      {u"good.example:443", evil, false},
      {u"good.example:443/download", evil, false},
      {u"Visit good.example", evil, false},
      {u"Visit good.example today", evil, false},
      {u"the notes on good.example", evil, false},
      {u"hxxps://good.example/", evil, false},
      {u"Visit (https://good.example/)", evil, false},
      {u"G\u043E\u043Ed.example", evil, false},  // Cyrillic letters: a host all the same
      {u"\uFF47\uFF4F\uFF4F\uFF44.example", evil, false},  // full-width letters
      // The same words where they open the host they show.
      {u"good\u200B.example", good, true},
      {u"good\uFF0Eexample", good, true},
      {u"good.example.", good, true},
      {u"(good.example),", good, true},
      {u"good.example:443", good, true},
      {u"Visit good.example today", good, true},
      {u"Visit (https://good.example/)", good, true},
      {u"\uFF47\uFF4F\uFF4F\uFF44.example", good, true},
      // Words that are no host stay links wherever they go.
      {u"Node.js", evil, true},
      {u"notes.txt", evil, true},
      {u"version 1.2.3", evil, true},
      {u"1.2.3.4", evil, true},
      {u"v2.0 e.g. this", evil, true},
      {u"What\u2019s new in 2.0", evil, true},
      // ".md" is a country's domain: "README.md" reads as that host too.
      {u"README.md", evil, false},
      {u"README.md", QStringLiteral("https://readme.md/"), true},
  };
  for (const Row& row : rows) {
    const QString shown = QString::fromUtf16(row.shown);
    SCOPED_TRACE(shown.toStdString() + " -> " + row.href.toStdString());
    EXPECT_EQ(drawnAsLink(shown, row.href), row.link);
  }
}

TEST(ReleaseNotesLinks, OnlyAnHttpsAddressWithoutUserInformationOpens) {
  const struct Row {
    const char* url;
    bool opens;
  } rows[] = {
      {"https://good.example/notes", true},
      {"https://good.example/a@b", true},
      {"https://good.example/?to=a@b", true},
      {"https://good.example/#a@b", true},
      {"https://good.example@evil.example/", false},
      {"https://good.example:443@evil.example/", false},
      {"https://user:secret@evil.example/", false},
      {"https://@evil.example/", false},
      {"http://good.example/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Notes::opensLink(QString::fromUtf8(row.url)), row.opens);
  }
  EXPECT_FALSE(drawnAsLink(QStringLiteral("the notes"), QStringLiteral("https://good.example@evil.example/")));
}

// "[the **full** notes](...)" is three fragments of one link: one anchor round them, so
// whoever counts the text's anchors counts one link.
TEST(ReleaseNotesLinks, ALinkWithMarksInsideIsOneAnchor) {
  const QString rich = Notes::inlineRichText(
      QStringLiteral("[the **full** *release* notes](https://kelmar.example/n) and [more](https://kelmar.example/m)"));
  EXPECT_EQ(rich.count(QStringLiteral("<a href=")), 2) << rich.toStdString();
  EXPECT_EQ(rich.count(QStringLiteral("</a>")), 2) << rich.toStdString();
  EXPECT_TRUE(rich.startsWith(QStringLiteral(
      "<a href=\"https://kelmar.example/n\">the <b>full</b> <i>release</i> notes</a>")))
      << rich.toStdString();
}

}  // namespace
}  // namespace kelmar::ui
