#pragma once
// The application's main thread: the Qt event loop of the QCoreApplication.
#include <QObject>

#include "async/MainThread.h"

namespace kelmar::async {

class QtMainThread final : public MainThread {
 public:
  // `context` must live on the GUI thread (the application object serves).
  explicit QtMainThread(QObject* context);
  void post(std::function<void()> fn) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool isCurrent() const override;

 private:
  QObject* context_;
};

}  // namespace kelmar::async
