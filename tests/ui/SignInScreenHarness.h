#pragma once
// The signed-out screen shown in a window of its own at its smallest size, over a
// shell stand-in; the screen and its window go with this object.
#include <memory>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "SignInTestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/UiModule.h"

namespace kelmar::testing {

struct ShownSignInScreen {
  ShownSignInScreen(QmlHarness& harness, ui::AuthScreenRequests& shell, const QString& route = QStringLiteral("signedOut")) {
    QQmlComponent component(&harness.engine(), ui::moduleFileUrl(QStringLiteral("signin/KelmarAuthScreen.qml")));
    window = std::make_unique<QQuickWindow>();
    screen.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{"requests", QVariant::fromValue(static_cast<ui::AuthScreenRequests*>(&shell))}, {"route", route}})));
    if (!screen) return;
    screen->setParentItem(window->contentItem());
    screen->setSize(QSizeF(1180, 760));
    window->resize(1180, 760);
    window->show();
    harness.waitFor([&] { return window->isExposed(); });
    model = screen->property("model").value<ui::AuthScreenModel*>();
  }
  ~ShownSignInScreen() {
    screen.reset();
    window.reset();
  }

  // The first item whose objectName is `name`.
  QQuickItem* item(const QString& name) const {
    return findItem(screen.get(), [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
  }

  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<QQuickItem> screen;
  ui::AuthScreenModel* model = nullptr;
};

}  // namespace kelmar::testing
