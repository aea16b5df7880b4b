/*
 * Converts between QML values and the plain C++ sign-in rules, and takes focus away from a text
 * input when the user clicks elsewhere. The singleton's methods keep no state: they unpack
 * variants, call the rule or configuration, and pack the answer. The focus item follows the window
 * it is placed in, filters that window's events, and looks up the item under a press to decide
 * whether editing ends.
 */
#include "ui/signin/SignInQml.h"

#include <QColor>
#include <QEvent>
#include <QMouseEvent>
#include <QQuickWindow>

#include "account/KelmarServiceConfiguration.h"
#include "localization/L10n.h"
#include "platform/Workspace.h"
#include "ui/signin/AuthPanelRules.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

// The rule asks for a child's height at a given width, but the answer is the height QML passed in,
// whatever the width. A child with no entry in `heights` counts as 0 high.
QVariantMap KelmarSignInQml::equalWidthRow(qreal spacing, qreal width, const QVariantList& idealWidths,
                                           const QVariantList& heights) const {
  std::vector<double> ideals;
  for (const QVariant& ideal : idealWidths) ideals.push_back(ideal.toDouble());
  const auto layout = AuthEqualWidthRow::layout(spacing, width, ideals, [&](std::size_t i, double) {
    return i < std::size_t(heights.size()) ? heights[qsizetype(i)].toDouble() : 0.0;
  });
  QVariantList frames;
  for (const auto& frame : layout.frames) {
    frames.append(QVariantMap{{QStringLiteral("x"), frame.x}, {QStringLiteral("y"), frame.y},
                              {QStringLiteral("width"), frame.width}});
  }
  return {{QStringLiteral("sideBySide"), layout.sideBySide},
          {QStringLiteral("height"), layout.height},
          {QStringLiteral("frames"), frames}};
}

QString KelmarSignInQml::legalText(const QString& key, const QColor& linkColor) const {
  const std::string sentence = L10n::tr(key.toStdString());
  const auto runs = AuthLegalText::runs(sentence, account::KelmarServiceConfiguration::current().legalSiteBaseURL);
  return QString::fromStdString(AuthLegalText::styledText(runs, linkColor.name().toStdString()));
}

QString KelmarSignInQml::legalName(const QString& key) const {
  const std::string sentence = L10n::tr(key.toStdString());
  const auto runs = AuthLegalText::runs(sentence, account::KelmarServiceConfiguration::current().legalSiteBaseURL);
  return QString::fromStdString(AuthLegalText::plainText(runs));
}

// An entry without a colour is drawn in #000000, as an invalid QColor names itself so. The name
// has the form #rrggbb, so transparency is lost.
QString KelmarSignInQml::highlighted(const QString& text, const QVariantList& highlights) const {
  std::vector<TextHighlight> wanted;
  for (const QVariant& entry : highlights) {
    const QVariantMap map = entry.toMap();
    std::string style = "color:" + map.value(QStringLiteral("color")).value<QColor>().name().toStdString() + ";";
    if (map.value(QStringLiteral("bold")).toBool()) style += "font-weight:600;";
    if (map.value(QStringLiteral("mono")).toBool()) style += "font-family:monospace;";
    wanted.push_back({map.value(QStringLiteral("needle")).toString().toStdString(), "<span style=\"" + style + "\">",
                      "</span>"});
  }
  return QString::fromStdString(highlightedStyledText(text.toStdString(), wanted));
}

QString KelmarSignInQml::format(const QString& key, const QVariantList& arguments) const {
  std::vector<L10n::Arg> args;
  for (const QVariant& argument : arguments) {
    // Numbers from QML arrive as int or double. Both are passed on as whole numbers to suit %d, so
    // a fraction does not survive; everything else goes in as text.
    if (argument.typeId() == QMetaType::Int || argument.typeId() == QMetaType::Double ||
        argument.typeId() == QMetaType::LongLong) {
      args.emplace_back(argument.toLongLong());
    } else {
      args.emplace_back(argument.toString().toStdString());
    }
  }
  return QString::fromStdString(L10n::format(key.toStdString(), args));
}

QString KelmarSignInQml::authEmailFrom() const {
  return QString::fromStdString(account::KelmarServiceConfiguration::current().authEmailFrom);
}

// The comparison is on the exact text, so an address that differs by a trailing slash is refused.
bool KelmarSignInQml::openLegalPage(const QString& url) const {
  const auto configuration = account::KelmarServiceConfiguration::current();
  const std::string target = url.toStdString();
  // Only the two pages the sentences resolve to are opened.
  if (target != configuration.privacyPolicyURL().absoluteString() &&
      target != configuration.termsOfServiceURL().absoluteString()) {
    return false;
  }
  return platform::Workspace::shared().openURL(target);
}

AuthFocusDismissal::AuthFocusDismissal(QQuickItem* parent) : QQuickItem(parent) {}

AuthFocusDismissal::~AuthFocusDismissal() { watch(nullptr); }

// The scene change brings the new window, or null when the item leaves its window, so the filter
// moves along with the item.
void AuthFocusDismissal::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) watch(value.window);
  QQuickItem::itemChange(change, value);
}

// The old filter is removed before the new one is set, so one window at most is filtered. The
// QPointer turns null if the window is destroyed first.
void AuthFocusDismissal::watch(QQuickWindow* window) {
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

namespace {

// Tested by class name because these Qt Quick classes are private; controls derived from them
// match as well.
bool isTextEditing(const QQuickItem* item) {
  return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

// An item without the property yields an invalid variant, which reads as false, and the walk goes
// on to its parent.
bool isInsideCredentialField(QQuickItem* item) {
  for (; item; item = item->parentItem()) {
    if (item->property("authCredentialField").toBool()) return true;
  }
  return false;
}

// The topmost visible item under the point, deepest first.
QQuickItem* itemAt(QQuickItem* root, QPointF scenePoint) {
  QQuickItem* hit = nullptr;
  for (QQuickItem* item = root; item;) {
    hit = item;
    const QPointF local = item->mapFromScene(scenePoint);
    item = item->childAt(local.x(), local.y());
  }
  return hit;
}

}  // namespace

bool AuthFocusDismissal::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::MouseButtonPress) return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  // The filter stays installed while the item is hidden, so visibility is tested at each press.
  if (press->button() != Qt::LeftButton || !isVisible()) return false;
  QQuickItem* focused = window_->activeFocusItem();
  if (!isTextEditing(focused)) return false;
  QQuickItem* hit = itemAt(window_->contentItem(), press->scenePosition());
  if (!hit || isInsideCredentialField(hit)) return false;
  focused->setFocus(false);
  // Clearing the input's focus may leave it as the active item; the window's root item then takes
  // focus over.
  if (window_->activeFocusItem() == focused) window_->contentItem()->forceActiveFocus(Qt::MouseFocusReason);
  return false;  // the click still reaches its target
}

}  // namespace kelmar::ui
