#pragma once
// Pages of QML components on the offscreen platform, for tests that measure and click
// them: each page is `body` inside a white page, shown in a window of its own; the
// pages live as long as the object.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "ui/QmlHarness.h"

namespace kelmar::testing {

class ComponentPages {
 public:
  explicit ComponentPages(QmlHarness& harness) : harness_(harness) {}

  // The page's root item, or nullptr (after failing the test) when it cannot be made.
  QQuickItem* show(const QString& body, int width, int height, const QString& probeName) {
    auto page = harness_.createPage(body, width, height, probeName);
    if (!page) return nullptr;
    QObject* object = page.get();
    pages_.push_back(std::move(page));
    window = harness_.show(object);
    harness_.processEventsFor(std::chrono::milliseconds(30));
    return qobject_cast<QQuickItem*>(object);
  }

  // The item of the latest page with that object name.
  QQuickItem* find(const char* name) {
    auto* item = pages_.back()->findChild<QQuickItem*>(QString::fromLatin1(name));
    EXPECT_NE(item, nullptr) << "no item " << name;
    return item;
  }

  QQuickWindow* window = nullptr;

 private:
  QmlHarness& harness_;
  std::vector<std::unique_ptr<QObject>> pages_;
};

}  // namespace kelmar::testing
