#include "ui/AccessibleTreeAudit.h"

#include <functional>
#include <map>
#include <set>

#include <QAccessible>
#include <QQuickItem>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kelmar::testing {
namespace {

// Names two shown controls of one screen may share, each pair at its places (an object
// name on the control's path), with its reason.
struct AllowedRepeat {
  QString name;
  QStringList places;
  const char* reason;
};
const std::vector<AllowedRepeat>& allowedRepeats() {
  static const std::vector<AllowedRepeat> allowed = {
      {QStringLiteral("Library"), {QStringLiteral("sidebarItem-compatibility"), QStringLiteral("recentGamesRow")},
       "the sidebar's item and Home's recently played link both open the Library"},
  };
  return allowed;
}

QStringList namesOnPath(QQuickItem* item) {
  QStringList names;
  for (QQuickItem* at = item; at; at = at->parentItem())
    if (!at->objectName().isEmpty()) names.prepend(at->objectName());
  return names;
}

QString pathOf(QQuickItem* item) {
  const QStringList names = namesOnPath(item);
  return names.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : names.join(QLatin1Char('/'));
}

// Whether the controls sharing `name` stand each at another place of one allowed pair.
bool allowedRepeat(const QString& name, const std::vector<QQuickItem*>& items) {
  for (const AllowedRepeat& repeat : allowedRepeats()) {
    if (repeat.name != name || items.size() != static_cast<size_t>(repeat.places.size())) continue;
    std::set<QString> placed;
    for (QQuickItem* item : items) {
      const QStringList path = namesOnPath(item);
      for (const QString& place : repeat.places)
        if (path.contains(place)) placed.insert(place);
    }
    if (placed.size() == items.size()) return true;
  }
  return false;
}

// The item's attached Accessible object (its child), or null: an item without one has
// no accessible interface of its own.
QObject* attached(QQuickItem* item) {
  for (QObject* child : item->children())
    if (child->inherits("QQuickAccessibleAttached")) return child;
  return nullptr;
}

bool controlRole(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return true;
    default:
      return false;
  }
}

// The name the bridge serves. Qt Quick gives buttons their text as a name only while a
// screen reader is attached, which no test session has; that implicit name is read here
// the same way. A heading gets none: a Text with a heading role has only the name it is
// given.
QString servedName(QQuickItem* item, QAccessibleInterface* accessible) {
  if (QString name = accessible->text(QAccessible::Name); !name.isEmpty()) return name;
  if (item->inherits("QQuickAbstractButton")) return item->property("text").toString();
  return {};
}

bool editable(QQuickItem* item, QAccessible::Role role) {
  if (role == QAccessible::EditableText) return true;
  return (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) && !item->property("readOnly").toBool();
}

}  // namespace

std::vector<std::string> auditAccessibleTree(QQuickItem* root) {
  std::vector<std::string> faults;
  const auto fault = [&](QQuickItem* item, const QString& what) {
    faults.push_back(pathOf(item).toStdString() + ": " + what.toStdString());
  };
  static const QRegularExpression doubledStop(QStringLiteral(R"((?<!\.)\.\.(?!\.))"));
  static const QRegularExpression markup(QStringLiteral(R"(\[[^\]]*\]\([^)\s]*\)|<a\s|</a>|href=)"));
  std::map<QString, std::vector<QQuickItem*>> controls;
  // `enclosing` is the name of the nearest named control around the item: a label that
  // repeats it is part of that control, not a second one. A control that draws one text
  // (a button's label) holds its words in its name, so that a person who says what they
  // see reaches it; one that draws several (a game's card) is named as its design says,
  // and one that draws its value (a combo box, a field) by what it sets.
  struct Drawn {
    QString name;
    bool labelled = false;
    QStringList texts;
  };
  std::map<QQuickItem*, Drawn> drawnBy;
  QQuickItem* control = nullptr;
  std::function<void(QQuickItem*, const QString&)> walk = [&](QQuickItem* item, const QString& enclosing) {
    if (!item->isVisible() || item->opacity() <= 0.0) return;
    QObject* accessibleObject = attached(item);
    if (accessibleObject && accessibleObject->property("ignored").toBool()) return;
    if (control && item->inherits("QQuickText")) {
      const QString drawn = item->property("text").toString().simplified();
      if (!drawn.isEmpty()) drawnBy[control].texts << drawn;
    }
    QString passedOn = enclosing;
    bool labelled = false;
    if (!accessibleObject && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
        !item->property("readOnly").toBool())
      fault(item, QStringLiteral("an editable text without a name"));
    // Qt Quick makes an interface only for an item with an attached Accessible object.
    if (QAccessibleInterface* accessible = accessibleObject ? QAccessible::queryAccessibleInterface(item) : nullptr) {
      const QAccessible::Role role = accessible->role();
      const QString name = servedName(item, accessible);
      if (role == QAccessible::Heading && name.trimmed().isEmpty()) fault(item, QStringLiteral("a heading without a name"));
      if (editable(item, role)) {
        if (name.trimmed().isEmpty()) fault(item, QStringLiteral("an editable text without a name"));
        if (item->inherits("QQuickTextField") && item->property("echoMode").toInt() != 0)
          fault(item, QStringLiteral("a password field built on TextField, whose name the AT-SPI bridge drops"));
      }
      if (markup.match(name).hasMatch()) fault(item, QStringLiteral("a name holding link markup: ") + name);
      if (doubledStop.match(name).hasMatch()) fault(item, QStringLiteral("a name with a doubled full stop: ") + name);
      if (controlRole(role) && !name.isEmpty() && item->isEnabled()) {
        if (name != enclosing) controls[name].push_back(item);
        passedOn = name;
        labelled = role != QAccessible::ComboBox && role != QAccessible::EditableText && role != QAccessible::Slider &&
                   role != QAccessible::SpinBox && role != QAccessible::ButtonDropDown;
      }
    }
    QQuickItem* const outer = control;
    if (passedOn != enclosing) {
      control = item;
      drawnBy[item].name = passedOn;
      drawnBy[item].labelled = labelled;
    }
    for (QQuickItem* child : item->childItems()) walk(child, passedOn);
    control = outer;
  };
  if (root) walk(root, QString());
  for (const auto& [item, drawn] : drawnBy) {
    if (drawn.labelled && drawn.texts.size() == 1 && !drawn.name.simplified().contains(drawn.texts.front(), Qt::CaseInsensitive))
      fault(item, QStringLiteral("a control named \"%1\" that draws \"%2\"").arg(drawn.name, drawn.texts.front()));
  }
  for (const auto& [name, items] : controls) {
    if (items.size() < 2 || allowedRepeat(name, items)) continue;
    QStringList paths;
    for (QQuickItem* item : items) paths << pathOf(item);
    faults.push_back(QStringLiteral("%1 controls named \"%2\": %3").arg(items.size()).arg(name, paths.join(QStringLiteral(", "))).toStdString());
  }
  return faults;
}

}  // namespace kelmar::testing
