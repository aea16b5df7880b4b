// Release notes come from the release feed: on the Updates page they keep bold, italic,
// strikethrough, code and https links only. An image is neither fetched nor drawn, raw
// HTML and CSS show as their characters, only an https link opens (through the
// workspace), and a huge body is cut before it is laid out. The notes travel over a
// loopback release feed and the images' addresses point at the same server. Gallery:
// <build>/ui-gallery/updates-hostile-notes-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <optional>

#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QRegularExpression>
#include <QQuickWindow>
#include <QAbstractEventDispatcher>
#include <QThread>
#include <QTimer>
#include <QTextDocument>
#include <QVariant>

#include "account/AppUpdatesClient.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "platform/Workspace.h"
#include "support/AppUpdatesService.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/LoopbackImages.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/settings/UpdatesPageRules.h"
#include "ui/settings/UpdatesScreenModel.h"

namespace kelmar::testing {
namespace {

namespace Notes = ui::ReleaseNotesMarkdown;

// Every address the window asks the browser to open.
class RecordingWorkspace final : public platform::Workspace {
 public:
  bool openURL(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
    if (completion) completion(nullptr);
  }
  std::vector<std::string> opened;
};

// A feed of one snapshot, as the gateway keeps it.
class FixedFeed final : public ui::ReleaseNotesFeed {
 public:
  ui::ReleaseNotesSnapshot published;
  ui::ReleaseNotesSnapshot snapshot() const override { return published; }
  void loadIfNeeded(const std::string&, double) override {}
  void refresh() override {}
  void markReleaseNotesSeen() override {}
};

// A notes item's text without the view's own style sheet in front.
QString ownText(QQuickItem* item) {
  QString text = item->property("text").toString();
  EXPECT_TRUE(text.startsWith(QLatin1String("<style>"))) << text.toStdString();
  text.remove(QRegularExpression(QStringLiteral("^<style>[^<]*</style>")));
  return text;
}

nlohmann::json wireRelease(const std::string& id, const std::string& notes) {
  return {{"id", id},
          {"platform", "macos"},
          {"channel", "stable"},
          {"version", "1.5.0"},
          {"buildNumber", "300"},
          {"title", "Kelmar 1.5.0"},
          {"notesMarkdown", notes},
          {"releasedAt", "2026-12-01T12:00:00Z"},
          {"isCurrent", false},
          {"isLatest", true},
          {"isCritical", false}};
}

class ReleaseNotesMarkup : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    platform::Workspace::setSharedForTesting(workspace);
    server.start();
  }
  void TearDown() override {
    server.stop();
    platform::Workspace::setSharedForTesting(nullptr);
  }

  std::string image(const std::string& name) const { return images.url(name); }

  // The feed's releases fetched from the loopback service, as the page's feed holds them.
  ui::ReleaseNotesSnapshot fetch(std::vector<nlohmann::json> releases) {
    service.setReleases(std::move(releases));
    const account::AppUpdatesClient client(*net::URL::parse(server.baseURL()),
                                           std::make_shared<account::ServiceHTTPTransport>());
    ui::ReleaseNotesSnapshot snapshot;
    for (const auto& release : client.fetchReleases("macos", "stable", "en", 10).releases) {
      ui::ReleaseCardSource card;
      card.id = release.id;
      card.title = release.title;
      card.standing = ui::ReleaseStanding::newer;
      card.notesMarkdown = release.notesMarkdown;
      card.releasedAt = release.releasedAt;
      snapshot.releases.push_back(std::move(card));
    }
    return snapshot;
  }

  // Shows the Updates page over `snapshot`; returns the notes' text items in order.
  std::vector<QQuickItem*> show(ui::ReleaseNotesSnapshot snapshot) {
    feed.published = std::move(snapshot);
    model = std::make_unique<ui::UpdatesScreenModel>(&feed, nullptr);
    QObject* page = harness.loadModuleFile(QStringLiteral("settings/UpdatesScreen.qml"),
                                           {{"model", QVariant::fromValue<QObject*>(model.get())}});
    if (!page) return {};
    qobject_cast<QQuickItem*>(page)->setImplicitHeight(1000);
    window = harness.show(page);
    harness.processEventsFor(std::chrono::milliseconds(50));
    return shownTexts();
  }

  // The first card's "Show more".
  QQuickItem* showMore() const {
    return findItem(window->contentItem(),
                    [](QQuickItem* item) { return item->objectName() == QLatin1String("releaseNotesShowMore"); });
  }

  // The notes' text items on the page, in order.
  std::vector<QQuickItem*> shownTexts() const {
    std::vector<QQuickItem*> texts;
    findItem(window->contentItem(), [&](QQuickItem* item) {
      if (item->isVisible() && item->property("textFormat").toInt() == QQuickTextRichText &&
          item->metaObject()->indexOfSignal("linkActivated(QString)") >= 0 && !item->property("text").toString().isEmpty())
        texts.push_back(item);
      return false;
    });
    std::stable_sort(texts.begin(), texts.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return texts;
  }

  static constexpr int QQuickTextRichText = 1;  // Text.RichText

  // The feed and model outlive the harness's pages that read them.
  FixedFeed feed;
  std::unique_ptr<ui::UpdatesScreenModel> model;
  QmlHarness harness;
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  LoopbackServer server;
  AppUpdatesService service{server};
  LoopbackImages images{server};
  QQuickWindow* window = nullptr;
};

TEST_F(ReleaseNotesMarkup, OnlyOurInlineTagsReachTheTextAndOnlyTheHttpsLinkOpens) {
  const struct Row {
    std::string markdown;
    std::string shown;  // the line's characters as drawn
    const char* tag;    // a tag that must be in its rich text, or nullptr
  } rows[] = {
      {"- Image ![pic](" + image("md-img.png") + ") after", "Image  after", nullptr},
      {"- Raw <img src='" + image("html-img.png") + "'> html", "Raw <img src='" + image("html-img.png") + "'> html",
       nullptr},
      {"- Styled <span style=\"font-size:40px\">big</span> text", "Styled <span style=\"font-size:40px\">big</span> text",
       nullptr},
      {"- <style>p { background: url(" + image("css.png") + ") }</style>",
       "<style>p { background: url(" + image("css.png") + ") }</style>", nullptr},
      {"- A [local file](file:///etc/passwd) link", "A local file link", nullptr},
      {"- A [plain http](http://example.com/notes) link", "A plain http link", nullptr},
      {"- A [script](javascript:alert(1)) link", "A script link", nullptr},
      {"- A [kelmar](kelmar://auth/callback#access_token=x) link", "A kelmar link", nullptr},
      {"- Read [the notes](https://example.com/notes?a=1&b=2) here", "Read the notes here",
       "<a href=\"https://example.com/notes?a=1&amp;b=2\">"},
      {"- **Bold** and *italic* and ~~gone~~ and `code`", "Bold and italic and gone and code", "<b>Bold</b>"},
  };
  std::string notes = "## What's new\n";
  for (const auto& row : rows) notes += row.markdown + "\n";
  const auto texts = show(fetch({wireRelease("r1", notes)}));
  images.settle(harness);
  EXPECT_EQ(images.requested(), std::set<std::string>{"control.png"}) << "the notes fetched an image of their own";

  // The heading, then one text per item, in order.
  ASSERT_EQ(texts.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].markdown);
    const QString rich = ownText(texts[i + 1]);
    QTextDocument drawn;
    drawn.setHtml(rich);
    EXPECT_EQ(drawn.toPlainText().simplified().toStdString(), QString::fromStdString(rows[i].shown).simplified().toStdString());
    // Nothing but our own tags: every other '<' of the notes arrives escaped.
    QString outsideOurTags = rich;
    outsideOurTags.remove(QRegularExpression(QStringLiteral(R"(</?(b|i|s|code)>|<a href="https://[^"<>]*">|</a>)")));
    EXPECT_FALSE(outsideOurTags.contains(QLatin1Char('<'))) << rich.toStdString();
    EXPECT_EQ(rich.contains(QLatin1String("<a ")), rows[i].tag && std::string(rows[i].tag).starts_with("<a"))
        << rich.toStdString();
    if (rows[i].tag) {
      EXPECT_TRUE(rich.contains(QString::fromStdString(rows[i].tag))) << rich.toStdString();
    }
  }
  const QString marks = ownText(texts.back());
  for (const char* tag : {"<b>Bold</b>", "<i>italic</i>", "<s>gone</s>", "<code>code</code>"}) {
    EXPECT_TRUE(marks.contains(QLatin1String(tag))) << tag << " in " << marks.toStdString();
  }

  // Clicks on the drawn lines: on the one drawn link it opens; across every other line,
  // where the notes named other addresses, nothing opens.
  window->requestActivate();
  for (size_t i = 0; i < std::size(rows); ++i) {
    QQuickItem* line = texts[i + 1];
    const qreal y = line->height() / 2;
    std::optional<qreal> linkX;
    for (qreal x = 1; x < line->width() && !linkX; x += 2) {
      QString link;
      QMetaObject::invokeMethod(line, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
      if (!link.isEmpty()) linkX = x + 2;
    }
    EXPECT_EQ(linkX.has_value(), rows[i].tag && std::string(rows[i].tag).starts_with("<a")) << rows[i].markdown;
    const auto click = [&](qreal x) {
      QTest::mouseClick(window, Qt::LeftButton, {}, line->mapToScene(QPointF(x, y)).toPoint());
    };
    if (linkX) {
      click(*linkX);
    } else {
      for (qreal x = 4; x < line->implicitWidth(); x += 10) click(x);
    }
  }
  EXPECT_EQ(workspace->opened, std::vector<std::string>{"https://example.com/notes?a=1&b=2"});

  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    ui::DesignEnvironment::instance().setAppearance(appearance);
    harness.processEventsFor(std::chrono::milliseconds(120));
    ASSERT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" /
                                        (appearance == ui::Appearance::dark ? "updates-hostile-notes-dark.png"
                                                                            : "updates-hostile-notes-light.png"))
                     .isNull());
  }
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  EXPECT_TRUE(harness.takeWarnings().empty());
}

TEST_F(ReleaseNotesMarkup, AHugeBodyIsCutBeforeItIsLaidOut) {
  // 256 KiB of bullets, under the feed's cap.
  std::string notes = "## Changes\n";
  for (int i = 0; notes.size() < 256 * 1024; ++i) notes += "- Fixed item number " + std::to_string(i) + " of the list\n";
  notes += "\n![late](" + image("late.png") + ")\n";
  auto texts = show(fetch({wireRelease("huge", notes)}));
  ASSERT_FALSE(texts.empty());
  // All of what is kept, "Show more" after "Show more".
  for (int step = 0; step < Notes::kMaximumNotesLines; ++step) {
    QQuickItem* more = showMore();
    ASSERT_NE(more, nullptr);
    if (!more->isVisible()) break;
    more->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    harness.processEventsFor(std::chrono::milliseconds(5));
  }
  texts = shownTexts();
  EXPECT_LE(texts.size(), size_t(Notes::kMaximumNotesLines) + 1);
  EXPECT_GE(texts.size(), size_t(Notes::kMaximumNotesLines) / 2);
  EXPECT_EQ(ownText(texts.back()), QString::fromUtf16(Notes::kCutMark));
  images.settle(harness);
  EXPECT_FALSE(images.requested("late.png"));
}

// A block shows its first characters only, and "…" where more was left out, so its
// text item never lays out more; inline marks are parsed in them, in the first format
// runs only.
TEST_F(ReleaseNotesMarkup, ABlockIsCutAtItsBoundAndMarksParsedInItsFirstRuns) {
  const auto count = [](const QString& text, const QString& part) { return text.count(part); };
  const QString x = QString(Notes::kMaximumInlineLength - 10, QLatin1Char('x'));
  const QString mark = QString::fromUtf16(Notes::kCutMark);
  QString manyMarks;
  for (int i = 0; i < Notes::kMaximumInlineRuns; ++i) manyMarks += QStringLiteral("**b** ");
  const struct Row {
    const char* name;
    QString text;
    int bold;       // <b> runs drawn
    QString shown;  // the text as drawn
  } rows[] = {
      {"marks inside the bound", x + QStringLiteral(" **in**"), 1, x + QStringLiteral(" in")},
      {"marks past the characters are left out", x + QStringLiteral("yyyyyyyyyyyy **out**"), 0,
       x + QStringLiteral("yyyyyyyyyy") + mark},
      {"a word of 10,000 letters", QString(10000, QLatin1Char('w')),  0,
       QString(Notes::kMaximumInlineLength, QLatin1Char('w')) + mark},
      {"marks past the runs show plain", manyMarks, Notes::kMaximumInlineRuns / 2, QString(manyMarks).remove(QStringLiteral("**"))},
      {"a pair of surrogates at the bound stays whole",
       QString(Notes::kMaximumInlineLength - 1, QLatin1Char('x')) + QString::fromUtf8("\U0001F600 **z**"), 0,
       QString(Notes::kMaximumInlineLength - 1, QLatin1Char('x')) + mark},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString rich = Notes::inlineRichText(row.text);
    EXPECT_EQ(count(rich, QStringLiteral("<b>")), row.bold);
    QTextDocument drawn;
    drawn.setHtml(rich);
    EXPECT_EQ(drawn.toPlainText().simplified(), row.shown.simplified());
    EXPECT_LE(drawn.toPlainText().size(), Notes::kMaximumInlineLength + 1);
  }
  EXPECT_EQ(count(Notes::inlineRichText(manyMarks + QStringLiteral("**late**")), QStringLiteral("<b>")),
            Notes::kMaximumInlineRuns / 2);
}

// A heading's links keep their addresses; a link whose text is another web address is
// text; reference links resolve against their definitions, which draw nothing.
TEST_F(ReleaseNotesMarkup, HeadingsLinksAndReferences) {
  const struct Row {
    const char* name;
    QString rich;
    const char* expected;
  } rows[] = {
      {"a level-3 heading upper-cases its text, not its link",
       Notes::inlineRichText(QStringLiteral("See [notes](https://example.com/a/Path)"), true),
       "SEE <a href=\"https://example.com/a/Path\">NOTES</a>"},
      {"a link whose text is another address is text",
       Notes::inlineRichText(QStringLiteral("[https://good.example/](https://evil.example/)")), "https://good.example/"},
      {"the same address with its host in capitals stays a link",
       Notes::inlineRichText(QStringLiteral("[HTTPS://Example.com/x](https://example.com/x)")),
       "<a href=\"https://example.com/x\">HTTPS://Example.com/x</a>"},
      {"a path in other capitals is another address",
       Notes::inlineRichText(QStringLiteral("[https://example.com/X](https://example.com/x)")), "https://example.com/X"},
      {"an address split by marks is still the link's text",
       Notes::inlineRichText(QStringLiteral("[**https**://good.example/](https://evil.example/)")),
       "<b>https</b>://good.example/"},
      {"an http text for its https target is another address",
       Notes::inlineRichText(QStringLiteral("[http://example.com/](https://example.com/)")), "http://example.com/"},
      {"a text that begins with another address is text",
       Notes::inlineRichText(QStringLiteral("[https://good.example/ (official)](https://evil.example/)")),
       "https://good.example/ (official)"},
      {"a text that begins with the address it opens stays a link",
       Notes::inlineRichText(QStringLiteral("[https://example.com/x (docs)](https://example.com/x)")),
       "<a href=\"https://example.com/x\">https://example.com/x (docs)</a>"},
      {"a host name is the address of that host",
       Notes::inlineRichText(QStringLiteral("[good.example](https://evil.example/)")), "good.example"},
      {"a host name in other capitals opens its host",
       Notes::inlineRichText(QStringLiteral("[Good.Example](https://good.example/download)")),
       "<a href=\"https://good.example/download\">Good.Example</a>"},
      {"a host and path without a scheme is that address",
       Notes::inlineRichText(QStringLiteral("[good.example/login now](https://evil.example/login)")),
       "good.example/login now"},
      {"words that are no address stay a link",
       Notes::inlineRichText(QStringLiteral("[Read version 1.5 notes](https://example.com/n)")),
       "<a href=\"https://example.com/n\">Read version 1.5 notes</a>"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.rich.toStdString(), row.expected) << row.name;

  const auto blocks = Notes::blocks(QStringLiteral(
      "See [the notes][n] and [More][N].\n\n[n]: https://example.com/n \"Title\"\n\n- [Gone][missing] item\n"
      "[other]: <https://example.com/o>\n\n[Other][] too"));
  ASSERT_EQ(blocks.size(), 3u) << "the definitions leave no block";
  EXPECT_EQ(Notes::inlineRichText(blocks[0].text).toStdString(),
            "See <a href=\"https://example.com/n\">the notes</a> and <a href=\"https://example.com/n\">More</a>.");
  ASSERT_EQ(blocks[1].items.size(), 1);
  EXPECT_EQ(Notes::inlineRichText(blocks[1].items[0]).toStdString(), "Gone item") << "an unknown id draws its text";
  EXPECT_EQ(Notes::inlineRichText(blocks[2].text).toStdString(), "<a href=\"https://example.com/o\">Other</a> too");

  // A definition is a line of its own holding one target and at most a title; any
  // other line that looks like one is text, and so is one that would go on a paragraph.
  const struct Definition {
    const char* name;
    const char* notes;
    const char* drawn;  // the last block as drawn (rich) or as written
  } definitions[] = {
      {"a target", "[a]: https://example.com/a\n\nSee [it][a].", "See <a href=\"https://example.com/a\">it</a>."},
      {"a target in angle brackets and a title in apostrophes", "[a]: <https://example.com/a> 'T'\n\n[x][a]",
       "<a href=\"https://example.com/a\">x</a>"},
      {"a title in parentheses", "[a]: https://example.com/a (Title)\n\n[x][a]", "<a href=\"https://example.com/a\">x</a>"},
      {"after a heading", "## New\n[a]: https://example.com/a\n\n[x][a]", "<a href=\"https://example.com/a\">x</a>"},
      {"words after the target are text", "[Known issue]: saves may be lost on exit", "[Known issue]: saves may be lost on exit"},
      {"anything after the title is text", "[a]: https://example.com/a \"T\" more", "[a]: https://example.com/a \"T\" more"},
      {"a title without room before it is text", "[a]: <https://example.com/a>\"T\"", "[a]: <https://example.com/a>\"T\""},
      {"an unclosed title is text", "[a]: https://example.com/a \"T", "[a]: https://example.com/a \"T"},
      {"no target is text", "[a]:", "[a]:"},
      {"mid-paragraph it is text", "First line\n[Known issue]: https://example.com/k", "First line [Known issue]: https://example.com/k"},
  };
  for (const auto& row : definitions) {
    SCOPED_TRACE(row.name);
    const auto found = Notes::blocks(QString::fromUtf8(row.notes));
    ASSERT_FALSE(found.empty());
    const Notes::Block& first = found.back();
    const QString text = first.kind == Notes::Block::Kind::bullets ? first.items.value(0) : first.text;
    if (QString::fromUtf8(row.drawn).contains(QLatin1String("<a href"))) {
      EXPECT_EQ(Notes::inlineRichText(text).toStdString(), row.drawn);
    } else {
      EXPECT_EQ(text.toStdString(), row.drawn);
    }
  }
}

// A card's notes are parsed when it is made and again only when they change; titles and
// notes lose their bidirectional controls, the notes keep their lines.
TEST_F(ReleaseNotesMarkup, CardsParseTheirNotesOnceAndShowTheDisplayForm) {
  ui::ReleaseNotesSnapshot snapshot;
  for (const char* id : {"r1", "r2"}) {
    ui::ReleaseCardSource release;
    release.id = id;
    release.title = "Kelmar \u202E1.5\n";
    release.notesMarkdown = "Safe \u202Eevil\n\nSecond";
    release.standing = ui::ReleaseStanding::newer;
    snapshot.releases.push_back(release);
  }
  feed.published = snapshot;
  ui::UpdatesScreenModel cards(&feed, nullptr);
  // A turn's parsing stops once its budget is spent, which one card's parse can take on
  // a loaded machine: the cards left are parsed in the turns after. The count is read
  // once those turns have run (and a few more, in which nothing may be parsed).
  const auto parsedOnceSettled = [&](int expected) {
    for (int turn = 0; turn < 1000 && cards.notesParsed() < expected; ++turn)
      harness.processEventsFor(std::chrono::milliseconds(5));
    harness.processEventsFor(std::chrono::milliseconds(20));
    return cards.notesParsed();
  };
  EXPECT_EQ(parsedOnceSettled(2), 2);
  cards.reload();
  cards.reload();
  EXPECT_EQ(parsedOnceSettled(2), 2) << "rebuilds that changed nothing parse nothing";
  feed.published.releases[1].notesMarkdown = "Changed";
  cards.reload();
  EXPECT_EQ(parsedOnceSettled(3), 3);

  feed.published = snapshot;
  cards.reload();
  parsedOnceSettled(4);
  const QVariantMap card = cards.cards().value(0).toMap();
  EXPECT_EQ(card.value(QStringLiteral("title")).toString(), QString::fromUtf8("Kelmar \uFFFD1.5"));
  const QVariantList blocks = card.value(QStringLiteral("blocks")).toList();
  ASSERT_EQ(blocks.size(), 2) << "the line break still splits the notes";
  EXPECT_EQ(blocks[0].toMap().value(QStringLiteral("text")).toString(), QString::fromUtf8("Safe \uFFFDevil"));
}

// A card lays out its first 4,096 characters of notes or so; "Show more", reached by
// Tab with its ring shown and pressed by Space or Return, adds as much again each time,
// leaving the blocks already shown as they were, and goes once everything shows.
TEST_F(ReleaseNotesMarkup, ShowMoreRevealsALongReleaseInBoundedStepsByKeyboard) {
  std::string notes;
  for (int i = 0; i < 6; ++i) {
    std::string paragraph = "Paragraph " + std::to_string(i) + ":";
    while (paragraph.size() < 1500) paragraph += " more words";
    // The last step's link, where the keyboard goes once the button hides.
    if (i == 5) paragraph += " [the full notes](https://example.com/notes)";
    notes += paragraph + "\n\n";
  }
  auto texts = show(fetch({wireRelease("long", notes)}));
  ASSERT_EQ(texts.size(), 2u) << "two paragraphs of 1,500 characters fit the first step, a third does not";
  EXPECT_TRUE(ownText(texts[0]).startsWith(QLatin1String("Paragraph 0:")));
  QQuickItem* more = showMore();
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->isVisible());
  const QPointer<QQuickItem> first = texts[0];

  window->requestActivate();
  std::optional<KeyboardStop> reached;
  for (int i = 0; i < 20 && !reached; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    harness.processEventsFor(std::chrono::milliseconds(5));
    if (window->activeFocusItem() == more) reached = keyboardStop(*window);
  }
  ASSERT_TRUE(reached) << "Tab does not reach Show more";
  EXPECT_EQ(reached->name, QStringLiteral("Show more"));
  EXPECT_TRUE(reached->showsRing);

  QTest::keyClick(window, Qt::Key_Space);
  harness.processEventsFor(std::chrono::milliseconds(20));
  texts = shownTexts();
  ASSERT_EQ(texts.size(), 4u) << "Space shows the next step";
  EXPECT_EQ(texts[0], first.data()) << "the blocks already shown were made again";
  EXPECT_TRUE(ownText(texts[3]).startsWith(QLatin1String("Paragraph 3:")));
  EXPECT_EQ(window->activeFocusItem(), more) << "the focus stays on Show more";

  QTest::keyClick(window, Qt::Key_Return);
  harness.processEventsFor(std::chrono::milliseconds(20));
  texts = shownTexts();
  ASSERT_EQ(texts.size(), 6u) << "Return shows the last step";
  EXPECT_TRUE(ownText(texts[5]).startsWith(QLatin1String("Paragraph 5:")));
  EXPECT_FALSE(more->isVisible()) << "nothing more to show";
  QQuickItem* focused = window->activeFocusItem();
  EXPECT_TRUE(focused && focused != more && focused != window->contentItem() && focused->isVisible())
      << "the hidden button keeps the keyboard";
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// A new feed that keeps the releases changes the cards in place: a card whose notes did
// not change is not made again, and one whose notes changed shows them.
TEST_F(ReleaseNotesMarkup, ACardWhoseNotesDidNotChangeIsNotMadeAgain) {
  auto texts = show(fetch({wireRelease("a", "First card's notes"), wireRelease("b", "Second card's notes")}));
  ASSERT_EQ(texts.size(), 2u);
  const QPointer<QQuickItem> unchanged = texts[0];
  feed.published.releases[1].notesMarkdown = "Changed notes";
  model->reload();
  harness.processEventsFor(std::chrono::milliseconds(20));
  texts = shownTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], unchanged.data()) << "the first card's notes were laid out again";
  EXPECT_EQ(ownText(texts[1]), QStringLiteral("Changed notes"));
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// The list makes every card in sight in one turn of the event loop; their notes, each a
// text of thousands of characters with its links, are laid out one card per turn after
// it, top card first, so the window answers between them. The page is made before it
// has its size, as its section's loader makes it.
TEST_F(ReleaseNotesMarkup, TheCardsInSightLayOutTheirNotesOneCardPerTurn) {
  std::string notes;
  while (notes.size() < 3000) notes += "**Fixed** a crash, see [the report](https://example.com/r) and more words. ";
  std::vector<nlohmann::json> releases;
  for (int i = 0; i < 6; ++i) releases.push_back(wireRelease("r" + std::to_string(i), notes));
  feed.published = fetch(std::move(releases));
  model = std::make_unique<ui::UpdatesScreenModel>(&feed, nullptr);
  auto* page = qobject_cast<QQuickItem*>(harness.loadModuleFile(
      QStringLiteral("settings/UpdatesScreen.qml"), {{"model", QVariant::fromValue<QObject*>(model.get())}}));
  ASSERT_NE(page, nullptr);
  QQuickWindow holder;
  page->setParentItem(holder.contentItem());
  // The cards that show notes, top to bottom.
  const auto cardsWithNotes = [&] {
    std::vector<std::pair<double, QString>> shown;
    findItem(holder.contentItem(), [&](QQuickItem* card) {
      if (!card->objectName().startsWith(QLatin1String("releaseCard-"))) return false;
      const bool hasNotes = findItem(card, [](QQuickItem* item) {
        return item->property("textFormat").toInt() == QQuickTextRichText && !item->property("text").toString().isEmpty();
      }) != nullptr;
      if (hasNotes) shown.emplace_back(card->mapToScene(QPointF()).y(), card->objectName());
      return false;
    });
    std::sort(shown.begin(), shown.end());
    QStringList names;
    for (const auto& [y, name] : shown) names << name;
    return names;
  };
  EXPECT_TRUE(cardsWithNotes().isEmpty()) << "notes laid out before the page had its width";
  page->setSize(QSizeF(900, 1400));
  holder.resize(900, 1400);
  holder.show();
  // One pass of the event loop at a time; the timer wakes a pass when nothing else would.
  QTimer wake;
  wake.start(5);
  QStringList before = cardsWithNotes();
  for (int pass = 0, quiet = 0; pass < 2000 && quiet < 40; ++pass) {
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    const QStringList now = cardsWithNotes();
    ASSERT_LE(now.size(), before.size() + 1) << "one turn laid out the notes of " << (now.size() - before.size())
                                             << " cards";
    EXPECT_EQ(now.mid(0, before.size()), before) << "a lower card's notes came before a higher card's";
    quiet = now == before && holder.isExposed() && !now.isEmpty() ? quiet + 1 : 0;
    before = now;
  }
  EXPECT_GE(before.size(), 3) << "the cards in sight show their notes in the end";
  QStringList cardsMade;
  findItem(holder.contentItem(), [&](QQuickItem* card) {
    if (card->objectName().startsWith(QLatin1String("releaseCard-")) && card->isVisible()) cardsMade << card->objectName();
    return false;
  });
  EXPECT_EQ(before.size(), cardsMade.size()) << "a card made shows no notes";
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// A card's notes in steps of at most a card's worth of characters (one block at least),
// a long list split into lists that go on one another.
TEST(ReleaseNotesBounds, NotesShowInStepsOfBoundedLength) {
  using Block = Notes::Block;
  const auto paragraph = [](qsizetype length) { return Block{Block::Kind::paragraph, QString(length, QLatin1Char('p')), {}}; };
  QStringList items;
  for (int i = 0; i < 300; ++i) items.append(QString(30, QLatin1Char('i')));
  struct Row {
    const char* name;
    std::vector<Block> blocks;
    std::vector<int> steps;
    size_t pieces;
  } rows[] = {
      {"no notes", {}, {}, 0},
      {"short notes in one step", {paragraph(10), Block{Block::Kind::bullets, {}, {"a", "b"}}, paragraph(10)}, {3}, 3},
      {"a step ends before the block that would pass the bound",
       {paragraph(1500), paragraph(1500), paragraph(1500), paragraph(1500), paragraph(1500)},
       {2, 4, 5},
       5},
      {"a block longer than the bound is a step alone", {paragraph(10000), paragraph(10)}, {1, 2}, 2},
      {"exactly the bound is one step", {paragraph(4000), paragraph(96)}, {2}, 2},
      {"a list of 9,000 characters in three", {Block{Block::Kind::bullets, {}, items}}, {1, 2, 3}, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pieces = Notes::shownPieces(row.blocks);
    ASSERT_EQ(pieces.size(), row.pieces);
    EXPECT_EQ(Notes::shownSteps(pieces), row.steps);
    qsizetype items = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].continued, pieces[i].kind == Block::Kind::bullets && row.blocks.size() < pieces.size() && i > 0);
      if (pieces[i].kind == Block::Kind::bullets) {
        EXPECT_LE(Notes::shownLength(pieces[i]), Notes::kMaximumShownLength);
        items += pieces[i].items.size();
      }
    }
    if (row.pieces == 3 && row.blocks.size() == 1) {
      EXPECT_EQ(items, 300) << "no item lost in the split";
    }
  }
}

// A text with a run of letters longer than any word breaks its lines anywhere; ordinary
// words and addresses, and a run past what the block shows, leave the words' ends.
TEST(ReleaseNotesBounds, ARunLongerThanAnyWordBreaksItsLinesAnywhere) {
  using Block = Notes::Block;
  const QString longest(Notes::kLongestWord, QLatin1Char('w'));
  const QString beyondShown = QString(Notes::kMaximumInlineLength, QLatin1Char(' ')) + longest + longest;
  const struct Row {
    const char* name;
    Block block;
    bool anywhere;
  } rows[] = {
      {"words", Block{Block::Kind::paragraph, QStringLiteral("plain words and https://example.com/a/b"), {}}, false},
      {"a run of the longest word", Block{Block::Kind::paragraph, QStringLiteral("a ") + longest + QStringLiteral(" b"), {}},
       false},
      {"one letter more", Block{Block::Kind::paragraph, longest + QLatin1Char('w'), {}}, true},
      {"a run in one item of a list", Block{Block::Kind::bullets, {}, {QStringLiteral("short"), longest + longest}}, true},
      {"a run past the shown text", Block{Block::Kind::paragraph, beyondShown, {}}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(Notes::breaksAnywhere(row.block), row.anywhere) << row.name;
}

TEST(ReleaseNotesBounds, NotesAreCutAtTheLengthOrTheLineCountWithAMarkAfter) {
  const auto lines = [](int count, const char* prefix) {
    QString text;
    for (int i = 0; i < count; ++i) text += QString::fromLatin1(prefix) + QString::number(i) + QLatin1Char('\n');
    return text;
  };
  const QString mark = QString::fromUtf16(Notes::kCutMark);
  struct Row {
    const char* name;
    QString markdown;
    size_t blocks;
    bool cut;
  } rows[] = {
      {"short notes stay whole", QStringLiteral("## New\n- a\n- b\n\nText"), 3, false},
      {"exactly the line count stays whole", lines(Notes::kMaximumNotesLines, "- item "), 1, false},
      {"one bullet more is cut", lines(Notes::kMaximumNotesLines + 1, "- item "), 2, true},
      {"headings count as lines", lines(Notes::kMaximumNotesLines + 5, "## heading "), size_t(Notes::kMaximumNotesLines) + 1,
       true},
      {"one long paragraph is cut at the length", QString(Notes::kMaximumNotesLength + 10, QLatin1Char('x')), 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto blocks = Notes::boundedBlocks(row.markdown);
    ASSERT_EQ(blocks.size(), row.blocks);
    EXPECT_EQ(blocks.back().kind == Notes::Block::Kind::paragraph && blocks.back().text == mark, row.cut);
    int shownLines = 0;
    qsizetype shownLength = 0;
    for (const auto& block : blocks) {
      shownLines += block.kind == Notes::Block::Kind::bullets ? int(block.items.size()) : 1;
      shownLength += block.text.size();
      for (const auto& item : block.items) shownLength += item.size();
    }
    EXPECT_LE(shownLines, Notes::kMaximumNotesLines + 1);
    EXPECT_LE(shownLength, Notes::kMaximumNotesLength + 1);
  }
}

}  // namespace
}  // namespace kelmar::testing
